// Writing the configuration file: the exact text, a faithful round trip of every field, the
// sandbox copies, and failures that leave the previous file as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "config/ConfigProxy.h"
#include "core/fs.h"
#include "core/utils.h"
#include "tests/config/config_test_support.h"

namespace tq {
namespace {

using tarn::core::LogLevel;
using testing::LogCapture;
using testing::TempHome;

TEST(ConfigWrite, DefaultRecordIsTheReferenceFileAndReadsBack) {
  TempHome home;
  ConfigProxy::save_config_in(TqConfig(), home.config_path());
  EXPECT_EQ(testing::read_text(home.config_path()), testing::default_config_text());
  testing::expect_same_record(ConfigProxy::read_tarn_vistrel_config(), TqConfig());
}

TEST(ConfigWrite, LogLinesNameEverySetting) {
  TempHome home;
  LogCapture log(home.home(), LogLevel::Trace);
  ConfigProxy::save_config_in(TqConfig(), home.config_path());
  ConfigProxy::read_tarn_vistrel_config();
  const auto lines = log.lines();

  const auto count_starting = [&](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Utils::save_config_in file(" + home.config_path() + ")");
  EXPECT_EQ(count_starting("Saved "), 169);
  EXPECT_EQ(count_starting("Loaded "), 169);
  for (const char* line :
       {"Saved dark_theme = true", "Saved streamdeck_port = 4475",
        "Saved trace_morph_speed = 0.100000001", "Saved aces_mode = AcesCc",
        "Saved window_geometry = ", "Saved scope_settings", "Saved null_input_settings",
        "Loaded streamdeck_ip = localhost", "Loaded grid_color = 2024450710",
        "Loaded log_level = Default", "Loaded window_state = ", "Loaded image_input_settings"}) {
    EXPECT_TRUE(has(line)) << line;
  }
}

// A value unlike the default for every kind of field; `n` (the field's position) keeps the
// values of one kind apart.
void change(bool& v, int) { v = !v; }
void change(std::int32_t& v, int n) {
  v = n % 2 ? std::numeric_limits<std::int32_t>::min() + n : -v - n - 1;
}
void change(Colour& v, int n) { v = 0x80000000u + static_cast<Colour>(n) * 0x01010101u + (v & 1u); }
// The next float up needs all nine digits to come back.
void change(float& v, int n) { v = std::nextafter(v + static_cast<float>(n), 1e30f); }
void change(tarn::fbstring& v, int n) {
  v = "/Volumes/Data \"q\" \\ \t\n\x01\x7f \xC3\xA9\xE2\x82\xAC " + std::to_string(n);
}
void change(tarn::core::LogLevel& v, int) { v = tarn::core::LogLevel::Trace; }
template <class E, class = std::enable_if_t<std::is_enum_v<E>>>
void change(E& v, int) {
  for (const auto& row : EnumTable<E>::rows) {
    if (row.value != v) {
      v = row.value;
      return;
    }
  }
}
void change(ByteBuffer& v, int n) { v = {0, 255, static_cast<std::uint8_t>(n), 0x80, '/'}; }
void change(SettingsMap& v, int n) {
  v = {{"a", std::to_string(n)}, {"a.b", "x/y\"z"}, {"\xC3\xA9", ""}};
}
void change(ScopeSettings& v, int) { v = {{0, {{"a", "0"}}}, {2, {{"b.c", "2"}, {"d", ""}}}}; }

TEST(ConfigWrite, EveryChangedFieldSurvivesWriteAndRead) {
  TempHome home;
  TqConfig changed;
  int n = 0;
#define TQ_TEST_CHANGE_FIELD(type, key, value) change(changed.key, ++n);
  TQ_CONFIG_SETTINGS(TQ_TEST_CHANGE_FIELD)
#undef TQ_TEST_CHANGE_FIELD
  ASSERT_GT(changed.grid_color, 2147483647u);
  ASSERT_FALSE(changed.dark_theme);

  ConfigProxy::save_config_in(changed, home.config_path());
  const std::string text = testing::read_text(home.config_path());
  EXPECT_NE(text.find("\"screengrab_directory\": \"\\/Volumes\\/Data \\\"q\\\" \\\\ \\t\\n\\u0001"),
            std::string::npos);
  EXPECT_NE(text.find("\"a.b\": \"x\\/y\\\"z\""), std::string::npos);

  const TqConfig read = ConfigProxy::read_tarn_vistrel_config();
  TqConfig expected = changed;
  expected.dark_theme = true;
  // Scopes come back numbered by their place in the file, which follows the map's order.
  expected.scope_settings.clear();
  std::int32_t scope = 0;
  for (const auto& [number, map] : changed.scope_settings) expected.scope_settings[scope++] = map;
  testing::expect_same_record(read, expected);
}

TEST(ConfigWrite, EmptyScopeIsAnEmptyElementAndSkippedOnReading) {
  TempHome home;
  TqConfig config;
  config.scope_settings[7] = {};
  ConfigProxy::save_config_in(config, home.config_path());
  EXPECT_NE(testing::read_text(home.config_path())
                .find("    \"scope_settings\": [\n        \"\"\n    ],\n"),
            std::string::npos);

  config.scope_settings[3] = {{"a", "1"}};
  ConfigProxy::save_config_in(config, home.config_path());
  EXPECT_EQ(ConfigProxy::read_tarn_vistrel_config().scope_settings,
            (ScopeSettings{{0, {{"a", "1"}}}}));
}

TEST(ConfigWrite, SandboxCopiesGoOnlyWhereTheirFolderExists) {
  TempHome home;
  const std::string free_dir = tarn::core::utils::get_app_data_sandbox_free("TarnVistrel");
  const std::string full_dir = tarn::core::utils::get_app_data_sandbox_full("TarnVistrel");
  TqConfig config;
  config.streamdeck_port = 5000;

  ConfigProxy::save_tarn_vistrel_config(config);
  EXPECT_TRUE(tarn::fs::exists(home.config_path()));
  EXPECT_FALSE(tarn::fs::exists(free_dir));
  EXPECT_FALSE(tarn::fs::exists(full_dir));

  ASSERT_TRUE(tarn::fs::create_directories(free_dir));
  ASSERT_TRUE(tarn::fs::create_directories(full_dir));
  ConfigProxy::save_tarn_vistrel_config(config);
  const std::string text = testing::read_text(home.config_path());
  EXPECT_NE(text.find("\"streamdeck_port\": \"5000\""), std::string::npos);
  EXPECT_EQ(testing::read_text(tarn::fs::combine(free_dir, "config.json")), text);
  EXPECT_EQ(testing::read_text(tarn::fs::combine(full_dir, "config.json")), text);
}

TEST(ConfigWrite, UnwritablePlacesLogOneErrorAndWriteNothing) {
  TempHome home;
  ASSERT_EQ(::chdir(home.home().c_str()), 0);  // a bare file name would land here
  struct Row {
    std::string path;
    std::string error;
  };
  const Row rows[] = {
      {home.home() + "/missing/config.json",
       "Utils::save_config_in exception " + home.home() + "/missing/config.json: cannot open file"},
      {"", "Utils::save_config_in exception <unspecified file>: cannot open file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    LogCapture log(home.app_dir(), LogLevel::Default);
    ConfigProxy::save_config_in(TqConfig(), row.path);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);  // the error, then the logger's own shutdown line
    EXPECT_EQ(lines[0].rfind(row.error, 0), 0u) << lines[0];
    EXPECT_EQ(testing::list_dir(home.home()), std::vector<std::string>{"Library"});
  }
}

TEST(ConfigWrite, ReplacingKeepsLinksAndPermissions) {
  TempHome home;
  const std::string target = home.home() + "/kept.json";
  testing::write_text(target, "{}");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(target.c_str(), home.config_path().c_str()), 0);

  ConfigProxy::save_config_in(TqConfig(), home.config_path());
  struct stat info {};
  ASSERT_EQ(::lstat(home.config_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::read_text(target), testing::default_config_text());
  EXPECT_EQ(testing::list_dir(home.home()), (std::vector<std::string>{"Library", "kept.json"}));
}

// A file made read-only is not replaced, although its folder would take a new file. The
// administrator may write any file, so as root the save runs as an ordinary user in a child.
TEST(ConfigWrite, ReadOnlyFileIsLeftAsItIs) {
  TempHome home;
  const std::string previous = "{}\n";
  testing::write_text(home.config_path(), previous);
  ASSERT_EQ(::chmod(home.config_path().c_str(), 0444), 0);
  constexpr uid_t kNobody = 65534;
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    for (const std::string& path :
         {home.home(), home.home() + "/Library", home.home() + "/Library/Application Support",
          home.app_dir(), home.config_path()}) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
    }
  }

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (as_root && (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                    ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(2);
    }
    LogCapture log(home.home(), LogLevel::Default);
    ConfigProxy::save_config_in(TqConfig(), home.config_path());
    log.lines();  // flushes the log file
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(testing::read_text(home.config_path()), previous);
  EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{"config_1_10.json"});
  EXPECT_NE(testing::read_text(home.home() + "/test.log")
                .find("Utils::save_config_in exception " + home.config_path() +
                      ": cannot open file (Permission denied)"),
            std::string::npos);
}

// The disk fills up part-way: a child process may write only 1 KiB per file (the limit signal
// ignored, so writes fail with EFBIG instead of killing it).
TEST(ConfigWrite, FailingPartWayLeavesThePreviousFileAndNoTemporary) {
  TempHome home;
  const std::string previous = testing::default_config_text();
  testing::write_text(home.config_path(), previous);
  TqConfig changed;
  changed.streamdeck_port = 5000;

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ConfigProxy::save_config_in(changed, home.config_path());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the save must return normally";
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(testing::read_text(home.config_path()), previous);
  EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{"config_1_10.json"});
}

}  // namespace
}  // namespace tq
