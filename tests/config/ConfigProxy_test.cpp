// The shared record and the proxies over it: one load per process, saves only through modified
// accessors, exactly one write when the last handle goes.
#include "config/ConfigProxy.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigUtils.h"
#include "config/FileUtils.h"
#include "core/fs.h"
#include "core/utils.h"
#include "tests/config/config_test_support.h"

namespace tq {
namespace {

using tarn::core::LogLevel;
using testing::LogCapture;
using testing::TempHome;

std::size_t saves_in(const std::vector<std::string>& lines) {
  return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("ConfigProxy: Saving to config file from thread ", 0) == 0;
  });
}

std::size_t files_written_in(const std::vector<std::string>& lines) {
  return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("Utils::save_config_in file(", 0) == 0;
  });
}

TEST(ConfigProxy, TheFileIsReadOnceAndEveryProxySharesTheRecord) {
  TempHome home;
  testing::write_text(home.config_path(), testing::config_text_with("streamdeck_port", "\"5000\""));
  auto first = ConfigUtils::read();
  EXPECT_TRUE(ConfigProxy::s_loaded);
  EXPECT_EQ(first->m_config.streamdeck_port, 5000);

  testing::write_text(home.config_path(), testing::config_text_with("streamdeck_port", "\"6000\""));
  first->m_config.streamdeck_ip = "10.0.0.9";
  auto second = ConfigUtils::read();
  EXPECT_NE(first, second);
  EXPECT_EQ(&first->m_config, &second->m_config);
  EXPECT_EQ(second->m_config.streamdeck_port, 5000);
  EXPECT_EQ(second->m_config.streamdeck_ip, "10.0.0.9");
}

TEST(ConfigProxy, ReadingAndDirectChangesWriteNothing) {
  TempHome home;
  {
    auto proxy = ConfigUtils::read();
    EXPECT_EQ(proxy->m_config.streamdeck_port, 4475);
    EXPECT_EQ(proxy->m_config.streamdeck_ip, "localhost");
    auto accessor = proxy->get_ndi_input_settings_proxy();
    EXPECT_EQ(accessor->get<int>("absent", 7), 7);
    proxy->get_aja_input_settings_map()["k"] = "v";
    proxy->m_config.streamdeck_port = 1;
    EXPECT_FALSE(proxy->m_dirty);
  }
  EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{});
}

TEST(ConfigProxy, AModifiedAccessorSavesOnceWhenTheLastHandleGoes) {
  TempHome home;
  ASSERT_TRUE(
      tarn::fs::create_directories(tarn::core::utils::get_app_data_sandbox_free("TarnVistrel")));
  LogCapture log(home.home(), LogLevel::Debug);
  {
    auto proxy = ConfigUtils::read();
    auto accessor = proxy->get_image_input_settings_proxy();
    accessor->set<int>("width", 1920);
    EXPECT_FALSE(proxy->m_dirty);  // only the accessor's destruction marks the proxy
    accessor.reset();
    EXPECT_TRUE(proxy->m_dirty);
    EXPECT_FALSE(tarn::fs::exists(home.config_path()));
  }
  EXPECT_NE(testing::read_text(home.config_path()).find("\"width\": \"1920\""), std::string::npos);
  {
    // The proxy goes first; the accessor keeps it, and the save comes with the accessor.
    auto proxy = ConfigUtils::read();
    auto accessor = proxy->get_scope_settings_proxy(0);
    proxy.reset();
    accessor->set<float>("zoom", 2.0f);
    accessor.reset();
  }
  const auto lines = log.lines();
  EXPECT_EQ(saves_in(lines), 2u);
  EXPECT_EQ(files_written_in(lines), 4u);  // each save: the file and the one sandbox copy
  EXPECT_NE(testing::read_text(home.config_path()).find("\"zoom\": \"2\""), std::string::npos);
}

TEST(ConfigProxy, SyncSavesWhenDirtyOrForcedAndLeavesTheProxyClean) {
  TempHome home;
  LogCapture log(home.home(), LogLevel::Debug);
  auto proxy = ConfigUtils::read();
  proxy->sync(false);
  EXPECT_FALSE(tarn::fs::exists(home.config_path()));
  proxy->sync(true);
  EXPECT_TRUE(tarn::fs::exists(home.config_path()));

  proxy->get_fake_input_settings_proxy()->set<bool>("on", true);
  EXPECT_TRUE(proxy->m_dirty);
  proxy->sync(false);
  EXPECT_FALSE(proxy->m_dirty);
  proxy.reset();  // clean: no third save
  EXPECT_EQ(saves_in(log.lines()), 2u);
}

TEST(ConfigProxy, AccessorsNeedASharedOwner) {
  TempHome home;
  TqConfig record;
  ConfigProxy proxy(record);
  EXPECT_THROW(proxy.get_syphon_input_settings_proxy(), std::bad_weak_ptr);
  EXPECT_THROW(proxy.get_scope_settings_proxy(3), std::bad_weak_ptr);
  EXPECT_TRUE(record.scope_settings.empty());
}

TEST(ConfigProxy, ScopeAccessorAddsAnEmptyScope) {
  TempHome home;
  auto proxy = ConfigUtils::read();
  { auto accessor = proxy->get_scope_settings_proxy(5); }
  ASSERT_EQ(proxy->m_config.scope_settings.count(5), 1u);
  EXPECT_TRUE(proxy->m_config.scope_settings.at(5).empty());
  EXPECT_FALSE(proxy->m_dirty);
}

// Adding scopes rehashes the scope map, which moves every scope's settings: an accessor taken
// before must still reach its own scope (a stale pointer is a use after free under ASan).
TEST(ConfigProxy, ScopeAccessorOutlivesAddedAndRemovedScopes) {
  TempHome home;
  auto proxy = ConfigUtils::read();
  ScopeSettings& scopes = proxy->m_config.scope_settings;
  auto first = proxy->get_scope_settings_proxy(0);
  first->set<int>("before", 1);
  std::vector<std::unique_ptr<ConfigMapProxy>> others;
  for (int scope = 1; scope <= 300; ++scope) {
    others.push_back(proxy->get_scope_settings_proxy(scope));
  }
  ASSERT_EQ(scopes.size(), 301u);

  first->set<int>("after", 2);
  others.front()->set<int>("one", 1);
  EXPECT_EQ(first->get<int>("before", 0), 1);
  EXPECT_EQ(first->get<int>("after", 0), 2);
  EXPECT_EQ(scopes.at(0), (SettingsMap{{"before", "1"}, {"after", "2"}}));
  EXPECT_EQ(scopes.at(1), (SettingsMap{{"one", "1"}}));

  // Its scope removed: reading gives the default and adds nothing; writing adds the scope again.
  scopes.erase(0);
  EXPECT_EQ(first->get<int>("before", 7), 7);
  EXPECT_EQ(first->get<tarn::fbstring>("before", "none"), "none");
  EXPECT_EQ(scopes.count(0), 0u);
  first->set<int>("again", 3);
  EXPECT_EQ(scopes.at(0), (SettingsMap{{"again", "3"}}));

  scopes.clear();
  others.back()->set<bool>("last", true);
  EXPECT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes.at(300), (SettingsMap{{"last", "1"}}));
}

TEST(ConfigProxy, EachMapOperationServesItsOwnField) {
  TempHome home;
  auto proxy = ConfigUtils::read();
  TqConfig& record = proxy->m_config;
#define TQ_TEST_MAP_OPERATIONS(unused, key)                        \
  {                                                                \
    SCOPED_TRACE(#key);                                            \
    EXPECT_EQ(&proxy->get_##key##_map(), &record.key);             \
    proxy->get_##key##_proxy()->set<tarn::fbstring>("name", #key); \
    EXPECT_EQ(record.key.at("name"), #key);                        \
    EXPECT_EQ(record.key.size(), 1u);                              \
  }
  TQ_CONFIG_INPUT_MAPS(TQ_TEST_MAP_OPERATIONS, unused)
#undef TQ_TEST_MAP_OPERATIONS
  proxy->m_dirty = false;  // nothing to save in this test
}

TEST(ConfigProxy, DatabasePathFollowsTheOverride) {
  TempHome home;
  EXPECT_EQ(FileUtils::get_database_path("x.db"), home.app_dir() + "/x.db");
  ConfigUtils::read()->m_config.db_override = "/Volumes/Data";
  EXPECT_EQ(FileUtils::get_database_path("x.db"), "/Volumes/Data/x.db");
  EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{});
}

// With no home folder there is no application folder: the database must not land relative to
// the working folder.
TEST(ConfigProxy, DatabasePathWithoutAHomeFolderIsEmpty) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a database entry";
  uid_t unknown = 54321;
  while (::getpwuid(unknown) != nullptr) ++unknown;
  ::unsetenv("HOME");
  // Only the real user id changes, so this process keeps its rights and can switch back.
  ASSERT_EQ(::setresuid(unknown, 0, 0), 0);
  const fbstring path = FileUtils::get_database_path("x.db");
  ASSERT_EQ(::setresuid(0, 0, 0), 0);
  EXPECT_EQ(path, "");
}

}  // namespace
}  // namespace tq
