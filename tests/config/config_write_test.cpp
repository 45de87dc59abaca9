// Writing the configuration file: the exact text, a faithful round trip of every field, the
// sandbox copies, and failures that leave the previous file as it was.
#include <grp.h>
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
#include <utility>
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

constexpr uid_t kNobody = 65534;

// Saves `config` to the configuration path from a child process that runs as an ordinary user:
// as root (who may write anything) the child first becomes nobody, to whom the home folder and
// the given paths inside it are handed. The child's log lines go to home/test.log.
void save_as_ordinary_user(const TempHome& home, const TqConfig& config,
                           const std::vector<std::string>& owned_paths) {
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    for (const std::string& path : owned_paths) {
      ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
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
    ConfigProxy::save_config_in(config, home.config_path());
    log.lines();  // flushes the log file
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

// The home folder and the folders down to the application's, which the ordinary user must reach.
std::vector<std::string> folders_of(const TempHome& home) {
  return {home.home(), home.home() + "/Library", home.home() + "/Library/Application Support"};
}

// A file made read-only is not replaced, although its folder would take a new file.
TEST(ConfigWrite, ReadOnlyFileIsLeftAsItIs) {
  TempHome home;
  const std::string previous = "{}\n";
  testing::write_text(home.config_path(), previous);
  ASSERT_EQ(::chmod(home.config_path().c_str(), 0444), 0);
  std::vector<std::string> owned = folders_of(home);
  owned.push_back(home.app_dir());
  owned.push_back(home.config_path());

  save_as_ordinary_user(home, TqConfig(), owned);

  EXPECT_EQ(testing::read_text(home.config_path()), previous);
  EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{"config_1_10.json"});
  EXPECT_NE(testing::read_text(home.home() + "/test.log")
                .find("Utils::save_config_in exception " + home.config_path() +
                      ": cannot open file (Permission denied)"),
            std::string::npos);
}

// A writable file is saved wherever it lies: through a temporary file and a rename where the
// folder takes one (the file is then a new one), in place where it does not (the same file).
TEST(ConfigWrite, WritableFileIsSavedEvenWhereItsFolderIsNot) {
  for (const bool folder_writable : {true, false}) {
    SCOPED_TRACE(folder_writable ? "writable folder" : "folder not writable");
    TempHome home;
    testing::write_text(home.config_path(), "{}\n");
    ASSERT_EQ(::chmod(home.config_path().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(home.app_dir().c_str(), folder_writable ? 0755 : 0555), 0);
    struct stat before {};
    ASSERT_EQ(::stat(home.config_path().c_str(), &before), 0);
    std::vector<std::string> owned = folders_of(home);
    owned.push_back(home.config_path());
    if (folder_writable) owned.push_back(home.app_dir());
    TqConfig config;
    config.streamdeck_port = 5000;

    save_as_ordinary_user(home, config, owned);

    EXPECT_EQ(testing::read_text(home.config_path()),
              testing::config_text_with("streamdeck_port", "\"5000\""));
    struct stat after {};
    ASSERT_EQ(::stat(home.config_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, !folder_writable);
    EXPECT_EQ(after.st_mode & 0777, 0644u);
    EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{"config_1_10.json"});
    EXPECT_EQ(testing::read_text(home.home() + "/test.log").find("Utils::save_config_in exception"),
              std::string::npos);
    ASSERT_EQ(::chmod(home.app_dir().c_str(), 0755), 0);  // so that the folder can be removed
  }
}

// A file that others share is saved in place, so that it stays theirs: a file with a second hard
// link, and a file of another user and group that the saver may write as a member of that group
// (the folder is group-writable too, so a temporary file and a rename would have been possible,
// but would have handed the file to the saver). Owner, group, inode and link count are unchanged,
// and the other name shows the new content.
TEST(ConfigWrite, SharedFileIsSavedInPlaceKeepingOwnerGroupAndLinks) {
  constexpr uid_t kOwner = 1001, kSaver = 1002;
  constexpr gid_t kGroup = 2000, kSaverGroup = 1002;
  struct Row {
    const char* name;
    bool other_owner;  // saved by kSaver, a member of kGroup, from a child process
    bool hard_link;
  } rows[] = {
      {"second hard link", false, true},
      {"file of another user, written through its group", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.other_owner && ::geteuid() != 0) {
      GTEST_SKIP() << "the case of another user's file needs root, to set up two users";
    }
    TempHome home;
    testing::write_text(home.config_path(), "{}\n");
    ASSERT_EQ(::chmod(home.config_path().c_str(), 0664), 0);
    const std::string other_name = home.app_dir() + "/other-name.json";
    if (row.hard_link) {
      ASSERT_EQ(::link(home.config_path().c_str(), other_name.c_str()), 0);
    }
    if (row.other_owner) {
      for (const std::string& folder : folders_of(home)) {
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
      }
      ASSERT_EQ(::chown(home.app_dir().c_str(), kOwner, kGroup), 0);
      ASSERT_EQ(::chmod(home.app_dir().c_str(), 0775), 0);
      ASSERT_EQ(::chown(home.config_path().c_str(), kOwner, kGroup), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(home.config_path().c_str(), &before), 0);
    TqConfig config;
    config.streamdeck_port = 5000;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const gid_t groups[] = {kGroup};
      if (row.other_owner &&
          (::setgroups(1, groups) != 0 || ::setresgid(kSaverGroup, kSaverGroup, kSaverGroup) != 0 ||
           ::setresuid(kSaver, kSaver, kSaver) != 0)) {
        ::_exit(2);
      }
      ConfigProxy::save_config_in(config, home.config_path());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const std::string saved = testing::config_text_with("streamdeck_port", "\"5000\"");
    EXPECT_EQ(testing::read_text(home.config_path()), saved);
    struct stat after {};
    ASSERT_EQ(::stat(home.config_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    if (row.hard_link) {
      EXPECT_EQ(testing::read_text(other_name), saved);
    }
    std::vector<std::string> names = {"config_1_10.json"};
    if (row.hard_link) names.push_back("other-name.json");
    EXPECT_EQ(testing::list_dir(home.app_dir()), names);
  }
}

// A configuration path that is a dangling link stays a link, and its target is created, as
// opening the path for writing would; relative links count from their own folder.
TEST(ConfigWrite, DanglingLinkKeepsTheLinkAndCreatesItsTarget) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (in home) -> target text
    std::string created;                                     // in home
  };
  const Row rows[] = {
      {"absolute", {{"config", "HOME/made.json"}}, "made.json"},
      {"relative", {{"config", "../../../made.json"}}, "made.json"},
      {"chain", {{"config", "HOME/second"}, {"second", "sub/made.json"}}, "sub/made.json"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    ASSERT_TRUE(tarn::fs::create_directories(home.home() + "/sub"));
    for (const auto& [link, target] : row.links) {
      std::string text = target;
      if (text.rfind("HOME/", 0) == 0) text = home.home() + text.substr(4);
      const std::string at = link == "config" ? home.config_path() : home.home() + "/" + link;
      ASSERT_EQ(::symlink(text.c_str(), at.c_str()), 0) << at;
    }

    ConfigProxy::save_config_in(TqConfig(), home.config_path());
    struct stat info {};
    ASSERT_EQ(::lstat(home.config_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(testing::read_text(home.home() + "/" + row.created), testing::default_config_text());
    EXPECT_EQ(testing::read_text(home.config_path()), testing::default_config_text());
    EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{"config_1_10.json"});
  }
}

// A loop of links cannot be opened, so it is not written either: one error line, the links stay.
TEST(ConfigWrite, LoopOfLinksLogsOneErrorAndStays) {
  TempHome home;
  const std::string other = home.home() + "/other";
  ASSERT_EQ(::symlink(other.c_str(), home.config_path().c_str()), 0);
  ASSERT_EQ(::symlink(home.config_path().c_str(), other.c_str()), 0);
  LogCapture log(home.app_dir(), LogLevel::Default);
  ConfigProxy::save_config_in(TqConfig(), home.config_path());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);  // the error, then the logger's own shutdown line
  EXPECT_EQ(lines[0], "Utils::save_config_in exception " + home.config_path() +
                          ": cannot open file (Too many levels of symbolic links)");
  struct stat info {};
  ASSERT_EQ(::lstat(home.config_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(testing::list_dir(home.app_dir()),
            (std::vector<std::string>{"config_1_10.json", "test.log"}));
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
