#include "tests/config/config_test_support.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config/FileUtils.h"
#include "core/fs.h"
#include "core/log.h"

namespace tq::testing {

TempHome::TempHome() {
  char pattern[] = "/tmp/tq-config-home-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
  m_home = made != nullptr ? made : "/tmp";
  if (const char* previous = std::getenv("HOME")) {
    m_had_home = true;
    m_previous_home = previous;
  }
  ::setenv("HOME", m_home.c_str(), 1);
  EXPECT_TRUE(tarn::fs::create_directories(app_dir()));
}

TempHome::~TempHome() {
  tarn::fs::remove_all(m_home);
  if (m_had_home) {
    ::setenv("HOME", m_previous_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

std::string TempHome::app_dir() const {
  return m_home + "/Library/Application Support/TarnVistrel";
}

std::string TempHome::config_path() const { return app_dir() + "/config_1_10.json"; }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

LogCapture::LogCapture(const std::string& folder, tarn::core::LogLevel level)
    : m_path(folder + "/test.log") {
  tarn::fs::remove(m_path);  // the logger appends to an existing file
  tarn::core::start_logger(m_path, level);
}

LogCapture::~LogCapture() { tarn::core::shutdown_logger(); }

std::vector<std::string> LogCapture::lines() {
  tarn::core::shutdown_logger();
  std::vector<std::string> messages;
  std::istringstream in(read_text(m_path));
  for (std::string line; std::getline(in, line);) {
    // "[HH:MM:SS.mmm] [thread id] message"
    const auto second = line.find("] ", line.find("] ") + 2);
    messages.push_back(second == std::string::npos ? line : line.substr(second + 2));
  }
  return messages;
}

std::string default_config_text() {
  const std::string text = read_text(TQ_CONFIG_TEST_DATA "/default_config.json");
  EXPECT_FALSE(text.empty()) << "missing reference file";
  return text;
}

std::string config_text_with(const std::string& key, const char* json, std::string text) {
  const std::string start = "\n    \"" + key + "\": ";
  const auto begin = text.find(start);
  if (begin == std::string::npos) {
    ADD_FAILURE() << "no member " << key;
    return text;
  }
  const auto end = text.find('\n', begin + 1);
  const bool last = text[end - 1] != ',';
  if (json != nullptr) {
    text.replace(begin, end - begin, start + json + (last ? "" : ","));
  } else {
    text.erase(begin, end - begin);
    if (last) text.erase(begin - 1, 1);  // the comma of the member before
  }
  return text;
}

void expect_same_record(const TqConfig& actual, const TqConfig& expected) {
#define TQ_TEST_EXPECT_SAME_FIELD(type, key, value) \
  EXPECT_EQ(actual.key, expected.key) << "field " #key;
  TQ_CONFIG_SETTINGS(TQ_TEST_EXPECT_SAME_FIELD)
#undef TQ_TEST_EXPECT_SAME_FIELD
}

}  // namespace tq::testing
