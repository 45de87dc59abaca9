// Reads the configuration under the HOME it is given and Base64-encodes a text, through the
// installed headers and libraries only. Prints what it found; exit status 0 when all is as
// expected.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/ConfigUtils.h"
#include "config/FileUtils.h"
#include "core/base64.h"
#include "core/fs.h"
#include "core/string_utils.h"

// The configuration code leaves translation to the program that uses it.
namespace tq {
const char* locale_pgettext(const char* /*context*/, const char* text) { return text; }
}  // namespace tq

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer HOME\n");
    return 2;
  }
  setenv("HOME", argv[1], 1);

  const tarn::fbstring path = tq::FileUtils::get_tarn_vistrel_config_path();
  tarn::fs::create_directories(tarn::fs::parent_path(path));
  if (!tarn::core::string_utils::save_file(
          "{\n    \"streamdeck_ip\": \"10.1.2.3\",\n    \"streamdeck_port\": \"5123\"\n}\n", path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }

  const auto config = tq::ConfigUtils::read();
  const std::string text = "TarnVistrel";
  const tarn::fbstring encoded = tarn::core::base64::encode(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

  std::printf("%s:%d %s\n", config->m_config.streamdeck_ip.c_str(),
              config->m_config.streamdeck_port, encoded.c_str());
  const bool ok = config->m_config.streamdeck_ip == "10.1.2.3" &&
                  config->m_config.streamdeck_port == 5123 && encoded == "VGFyblZpc3RyZWw=";
  return ok ? 0 : 1;
}
