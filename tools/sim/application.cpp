#include "tools/sim/application.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "config/FileUtils.h"

namespace tarn::sim {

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
