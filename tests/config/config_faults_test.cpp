// Reading configuration files that are unusable or unusually large: never a crash or a hang,
// defaults for whatever cannot be read, and the settings of a large but valid file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "config/ConfigProxy.h"
#include "core/fs.h"
#include "tests/config/config_test_support.h"

namespace tq {
namespace {

using testing::TempHome;

constexpr std::size_t kLarge = 10u << 20;  // 10 MiB

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

TEST(ConfigFaults, UnusableFilesGiveTheDefaults) {
  struct Row {
    const char* name;
    // Puts the unusable file at `path` in its folder.
    void (*make)(const std::string& path);
  };
  const Row rows[] = {
      {"folder", [](const std::string& path) { ASSERT_TRUE(tarn::fs::create_directory(path)); }},
      {"link to itself",
       [](const std::string& path) { ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0); }},
      {"link loop of two",
       [](const std::string& path) {
         const std::string other = path + ".other";
         ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
         ASSERT_EQ(::symlink(path.c_str(), other.c_str()), 0);
       }},
      {"dangling link",
       [](const std::string& path) {
         ASSERT_EQ(::symlink((path + ".missing").c_str(), path.c_str()), 0);
       }},
      {"empty", [](const std::string& path) { testing::write_text(path, ""); }},
      {"binary", [](const std::string& path) { testing::write_text(path, random_bytes(4096, 1)); }},
      {"binary after a valid start",
       [](const std::string& path) {
         testing::write_text(path, "{\"streamdeck_port\": \"5000\", " + random_bytes(4096, 2));
       }},
      {"10 MiB of binary",
       [](const std::string& path) { testing::write_text(path, random_bytes(kLarge, 3)); }},
  };
  TempHome home;  // one per process: the application's paths are cached on first use
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(tarn::fs::remove_all(home.app_dir()));
    ASSERT_TRUE(tarn::fs::create_directories(home.app_dir()));
    row.make(home.config_path());
    const TqConfig config = ConfigProxy::read_tarn_vistrel_config();
    testing::expect_same_record(config, TqConfig());
  }
}

// A 10 MiB file that is valid JSON is read like any other: its settings, not the defaults.
TEST(ConfigFaults, LargeValidFileIsRead) {
  TempHome home;
  testing::write_text(
      home.config_path(),
      testing::config_text_with("streamdeck_ip", ("\"" + std::string(kLarge, 'a') + "\"").c_str(),
                                testing::config_text_with("streamdeck_port", "\"5000\"")));
  const TqConfig config = ConfigProxy::read_tarn_vistrel_config();
  EXPECT_EQ(config.streamdeck_port, 5000);
  EXPECT_EQ(config.streamdeck_ip, std::string(kLarge, 'a'));
}

}  // namespace
}  // namespace tq
