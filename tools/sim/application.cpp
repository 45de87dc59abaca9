#include "tools/sim/application.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "config/ConfigUtils.h"
#include "config/FileUtils.h"

namespace tq {

// The configuration code asks its program for translations; the simulator shows its texts as
// they are.
const char* locale_pgettext(const char* /*context*/, const char* text) { return text; }

}  // namespace tq

namespace tarn::sim {

ConfiguredAddress read_app_config_in_home(const std::string& home) {
  setenv("HOME", home.c_str(), 1);
  ConfiguredAddress address;
  address.file = tq::FileUtils::get_tarn_vistrel_config_path();
  std::error_code ec;
  if (!std::filesystem::exists(address.file, ec)) {
    address.file = tq::FileUtils::find_previous_tarn_vistrel_config_path();
  }
  const std::shared_ptr<tq::ConfigProxy> config = tq::ConfigUtils::read();
  address.host = config->m_config.streamdeck_ip;
  address.port = config->m_config.streamdeck_port;
  return address;
}

void write_app_config(const std::string& path, const std::string& host, int port) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const nlohmann::json config = {{"streamdeck_ip", host},
                                 {"streamdeck_port", std::to_string(port)}};
  std::ofstream(path) << config.dump(4) << "\n";
}

std::string write_app_config_in_home(const std::string& home, const std::string& host, int port) {
  setenv("HOME", home.c_str(), 1);
  const std::string path = tq::FileUtils::get_tarn_vistrel_config_path();
  write_app_config(path, host, port);
  return path;
}

}  // namespace tarn::sim
