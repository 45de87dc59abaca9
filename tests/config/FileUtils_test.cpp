#include "config/FileUtils.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using tarn::fbstring;
using tarn::testing::TempDir;
using tq::FileUtils;
namespace stdfs = std::filesystem;

void touch(const std::string& path) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path) << "{}";
}

// Each test runs in its own process, so HOME and the cached values start clean in every test.
void set_home(const char* home) {
  if (home == nullptr) {
    ::unsetenv("HOME");
  } else {
    ::setenv("HOME", home, 1);
  }
}

TEST(FileUtils, LocationsForAGivenHome) {
  set_home("/Users/u");
  const std::string app = "/Users/u/Library/Application Support/TarnVistrel";
  const std::pair<fbstring, std::string> rows[] = {
      {FileUtils::get_tq_app_dir(), app},
      {FileUtils::get_tarn_vistrel_config_path(), app + "/config_1_10.json"},
      {FileUtils::get_tarn_vistrel_config_path(1, 0), app + "/config.json"},
      {FileUtils::get_tarn_vistrel_config_path(1, 4), app + "/config.json"},
      {FileUtils::get_tarn_vistrel_config_path(1, 5), app + "/config_1_5.json"},
      {FileUtils::get_tarn_vistrel_config_path(2, 0), app + "/config_2_0.json"},
      {FileUtils::get_tarn_vistrel_config_path(0, 4), app + "/config_0_4.json"},
      {FileUtils::get_tarn_vistrel_imgui_ini_path(), app + "/ui_1_10.ini"},
      {FileUtils::tarn_vistrel_imgui_ini_path(1, 4), app + "/ui.ini"},
      {FileUtils::tarn_vistrel_imgui_ini_path(1, 5), app + "/ui_1_5.ini"},
      {FileUtils::tarn_vistrel_imgui_ini_path(2, 0), app + "/ui_2_0.ini"},
      {FileUtils::get_tarn_vistrel_log_path(), app + "/TarnVistrel_1_10.log"},
      {FileUtils::get_tarn_vistrel_ofx_log_path(), app + "/ofx_1_10.log"},
      {FileUtils::get_tarn_vistrel_assim_log_path(), app + "/assim_1_10.log"},
      {FileUtils::get_tarn_vistrel_imgui_log_path(), app + "/ui.log"},
      {FileUtils::get_layouts_dir(), app + "/layouts"},
      {FileUtils::get_snapshots_dir(), app + "/snapshots"},
      {FileUtils::get_lut_dir(), app + "/luts"},
      {FileUtils::get_overlays_dir(), app + "/overlays"},
      {FileUtils::get_file_path("x.db"), app + "/x.db"},
      {FileUtils::get_file_path("/x.db"), app + "/x.db"},
      {FileUtils::get_reset_request_path(), app + "/.reset_request"},
  };
  for (const auto& [actual, expected] : rows) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(actual, expected);
  }
}

TEST(FileUtils, EarlierVersionSearchTakesTheNewestExistingFile) {
  struct Row {
    std::vector<std::string> present;
    const char* found;  // "" for none
  };
  const Row config_rows[] = {
      {{}, ""},
      {{"config.json"}, "config.json"},
      {{"config_1_7.json", "config.json"}, "config_1_7.json"},
      {{"config_1_5.json", "config_1_9.json", "config.json"}, "config_1_9.json"},
      {{"config_1_10.json"}, ""},
      {{"config_1_4.json", "config_1_0.json", "config_2_0.json", "config_1_11.json"}, ""},
      {{"ui_1_9.ini", "ui.ini"}, ""},
  };
  const Row ui_rows[] = {
      {{}, ""},
      {{"ui.ini"}, "ui.ini"},
      {{"ui_1_6.ini", "ui.ini", "ui_1_10.ini"}, "ui_1_6.ini"},
      {{"ui_1_10.ini", "ui_1_4.ini", "config.json"}, ""},
  };
  struct Search {
    const char* name;
    const Row* begin;
    const Row* end;
    fbstring (*find)();
  };
  const Search searches[] = {
      {"config", std::begin(config_rows), std::end(config_rows),
       FileUtils::find_previous_tarn_vistrel_config_path},
      {"ui", std::begin(ui_rows), std::end(ui_rows),
       FileUtils::find_previous_tarn_vistrel_imgui_ini_path},
  };
  for (const Search& search : searches) {
    for (const Row* row = search.begin; row != search.end; ++row) {
      TempDir home;
      set_home(home.path().c_str());
      const std::string app = home.path() + "/Library/Application Support/TarnVistrel";
      std::string trace = search.name;
      for (const std::string& name : row->present) {
        touch(app + "/" + name);
        trace += " " + name;
      }
      SCOPED_TRACE(trace);
      EXPECT_EQ(search.find(), *row->found ? app + "/" + row->found : "");
    }
  }
}

// Every cached operation, with its value under HOME=/first.
std::vector<std::pair<std::function<fbstring()>, std::string>> cached_rows() {
  const std::string app = "/first/Library/Application Support/TarnVistrel";
  return {
      {FileUtils::get_tq_app_dir, app},
      {[] { return FileUtils::get_tarn_vistrel_config_path(); }, app + "/config_1_10.json"},
      {FileUtils::get_tarn_vistrel_imgui_ini_path, app + "/ui_1_10.ini"},
      {FileUtils::get_tarn_vistrel_log_path, app + "/TarnVistrel_1_10.log"},
      {FileUtils::get_tarn_vistrel_ofx_log_path, app + "/ofx_1_10.log"},
      {FileUtils::get_tarn_vistrel_assim_log_path, app + "/assim_1_10.log"},
      {FileUtils::get_tarn_vistrel_imgui_log_path, app + "/ui.log"},
      {FileUtils::get_layouts_dir, app + "/layouts"},
      {FileUtils::get_snapshots_dir, app + "/snapshots"},
      {FileUtils::get_lut_dir, app + "/luts"},
      {FileUtils::get_overlays_dir, app + "/overlays"},
      // Not cached itself, but built on the cached application folder.
      {FileUtils::get_reset_request_path, app + "/.reset_request"},
  };
}

TEST(FileUtils, CachedValuesSurviveAHomeChange) {
  set_home("/first");
  const auto rows = cached_rows();
  for (const auto& row : rows) row.first();
  set_home("/second");
  for (const auto& [op, expected] : rows) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(op(), expected);
  }
  // The uncached forms follow the environment.
  EXPECT_EQ(FileUtils::get_tarn_vistrel_config_path(1, 10),
            "/second/Library/Application Support/TarnVistrel/config_1_10.json");
  EXPECT_EQ(FileUtils::tarn_vistrel_imgui_ini_path(1, 10),
            "/second/Library/Application Support/TarnVistrel/ui_1_10.ini");
}

TEST(FileUtils, ConcurrentFirstCallsShareOneValue) {
  set_home("/first");
  const auto rows = cached_rows();
  std::vector<std::vector<fbstring>> seen(4);
  std::vector<std::thread> threads;
  for (auto& out : seen) {
    threads.emplace_back([&rows, &out] {
      for (const auto& row : rows) out.push_back(row.first());
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& out : seen) {
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(out[i], rows[i].second);
  }
}

// With neither HOME nor a user-database entry there is no application folder: every location is
// "", so nothing is read or written relative to the working folder or at the filesystem root,
// even when files that a relative path would find are there.
TEST(FileUtils, NoHomeGivesNoLocations) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a database entry";
  TempDir work;
  for (const char* name : {"TarnVistrel/config.json", "TarnVistrel/ui.ini",
                           "Library/Application Support/TarnVistrel/config.json",
                           "Library/Application Support/TarnVistrel/ui_1_9.ini"}) {
    touch(work.path() + "/" + name);
  }
  const stdfs::path previous_folder = stdfs::current_path();
  stdfs::current_path(work.path());
  uid_t unknown = 54321;
  while (::getpwuid(unknown) != nullptr) ++unknown;
  set_home(nullptr);
  // Only the real user id changes, so this process keeps its rights and can switch back.
  ASSERT_EQ(::setresuid(unknown, 0, 0), 0);
  const std::pair<const char*, fbstring> rows[] = {
      {"app dir", FileUtils::get_tq_app_dir()},
      {"config", FileUtils::get_tarn_vistrel_config_path()},
      {"config 1.4", FileUtils::get_tarn_vistrel_config_path(1, 4)},
      {"previous config", FileUtils::find_previous_tarn_vistrel_config_path()},
      {"ui", FileUtils::get_tarn_vistrel_imgui_ini_path()},
      {"ui 1.9", FileUtils::tarn_vistrel_imgui_ini_path(1, 9)},
      {"previous ui", FileUtils::find_previous_tarn_vistrel_imgui_ini_path()},
      {"log", FileUtils::get_tarn_vistrel_log_path()},
      {"ofx log", FileUtils::get_tarn_vistrel_ofx_log_path()},
      {"assim log", FileUtils::get_tarn_vistrel_assim_log_path()},
      {"ui log", FileUtils::get_tarn_vistrel_imgui_log_path()},
      {"layouts", FileUtils::get_layouts_dir()},
      {"snapshots", FileUtils::get_snapshots_dir()},
      {"luts", FileUtils::get_lut_dir()},
      {"overlays", FileUtils::get_overlays_dir()},
      {"file", FileUtils::get_file_path("x.db")},
      {"reset request", FileUtils::get_reset_request_path()},
  };
  ASSERT_EQ(::setresuid(0, 0, 0), 0);
  stdfs::current_path(previous_folder);
  for (const auto& [label, actual] : rows) {
    SCOPED_TRACE(label);
    EXPECT_EQ(actual, "");
  }
}

}  // namespace
