// The bundle's static Linux executable (x86_64, run natively) through dials and the touch strip:
// the same session as the native plugin's test, from an installed copy of the bundle started the
// way a Linux host starts it, in English and in a second language whose texts come from the
// bundle's own language file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "config/tq_enums.h"
#include "tests/support/dial_session.h"
#include "tests/support/installed_bundle.h"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

json read_json(const stdfs::path& path) { return json::parse(std::ifstream(path), nullptr, false); }

TEST(LinuxHostDials, BundledExecutableDeliversPushAndTapAndShowsTheDialsStateInTheHostsLanguage) {
  const stdfs::path bundle = TARN_BUNDLE_DIR;
  ASSERT_TRUE(stdfs::is_regular_file(bundle / "manifest.json"))
      << bundle << " is missing: build the bundle (make package)";
  const auto& row = tq::EnumTable<tq::StreamDeckAction>::rows[3];
  const std::string name = row.display;
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    const json texts = read_json(bundle / (std::string(language) + ".json"));
    ASSERT_TRUE(texts.is_object() && texts.contains("Localization")) << language << ".json";
    const json& localization = texts["Localization"];
    const std::string title = localization.value(name, "");
    const std::string offline = localization.value("Offline", "");
    ASSERT_FALSE(title.empty() || offline.empty()) << localization.dump();
    if (std::string(language) != "en") {
      // Otherwise the test could not tell the language file's texts from the English ones.
      ASSERT_NE(offline, "Offline");
    }

    const tarn::testing::InstalledBundle installed(bundle, "package-dials");
    tarn::testing::DialSetup setup;
    setup.program = installed.executable.string();
    setup.working_folder = installed.folder.string();
    setup.home = installed.home;
    setup.language = language;
    setup.action = static_cast<int>(row.value);
    setup.title = title;
    setup.image = row.id;
    setup.offline = offline;
    EXPECT_EQ(tarn::testing::run_dial_session(setup), "");
    // The images the dial is told to show are in the bundle.
    for (const std::string suffix : {".svg", "-offline.svg"}) {
      EXPECT_TRUE(stdfs::is_regular_file(installed.folder / "images/actions" / (row.id + suffix)))
          << row.id << suffix;
    }
  }
}

}  // namespace
