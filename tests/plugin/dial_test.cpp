// Dials and the touch strip through the real plugin executable: what a push, a release, a turn
// and a tap deliver, what the dial's display shows while the application is away and after it
// starts, in the host's language.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "config/tq_enums.h"
#include "tests/support/dial_session.h"
#include "tests/support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;

TEST(PluginDials, PushAndTapDeliverOnceAndTheDisplayFollowsTheLinkInTheHostsLanguage) {
  const auto& row = tq::EnumTable<tq::StreamDeckAction>::rows[3];
  const std::string name = row.display;
  struct Case {
    const char* language;
    nlohmann::json localization;  // the language file's "Localization" block
    std::string title;
    std::string offline;
  } cases[] = {
      {"en", nlohmann::json::object(), name, "Offline"},
      {"de", {{name, "Alles anhalten"}, {"Offline", "Getrennt"}}, "Alles anhalten", "Getrennt"},
      // A language without a file: the English texts.
      {"ko", nullptr, name, "Offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    tarn::testing::TempDir root("plugin-dials");
    const stdfs::path bundle =
        stdfs::path(root.path()) / "Plugins" / "com.brightwick.tarnvistrel.sdPlugin";
    stdfs::create_directories(bundle / "bin");
    stdfs::create_directories(stdfs::path(root.path()) / "home");
    stdfs::copy_file(TARN_PLUGIN_EXECUTABLE, bundle / "bin" / "tarnvistrel-streamdeck");
    if (!c.localization.is_null()) {
      std::ofstream(bundle / (std::string(c.language) + ".json"))
          << nlohmann::json({{"Localization", c.localization}}).dump();
    }
    tarn::testing::DialSetup setup;
    setup.program = (bundle / "bin" / "tarnvistrel-streamdeck").string();
    setup.home = root.path() + "/home";
    setup.language = c.language;
    setup.action = static_cast<int>(row.value);
    setup.title = c.title;
    setup.image = row.id;
    setup.offline = c.offline;
    EXPECT_EQ(tarn::testing::run_dial_session(setup), "");
  }
}

}  // namespace
