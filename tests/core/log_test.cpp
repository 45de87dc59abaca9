#include "core/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/fs.h"

namespace {

using tarn::fbstring;
using tarn::core::LogLevel;
namespace core = tarn::core;
namespace fs = tarn::fs;

const char* const kShutdownLine = "Shutting down the logger.";

std::string read_file(const fbstring& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The messages of `text`, after checking that every line has the fixed prefix with the id of the
// calling thread.
std::vector<std::string> messages(const std::string& text) {
  static const std::regex line_re(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[(\d+)\] (.*))");
  const std::string tid = std::to_string(::syscall(SYS_gettid));
  std::vector<std::string> out;
  for (const std::string& line : split_lines(text)) {
    std::smatch m;
    if (!std::regex_match(line, m, line_re)) {
      ADD_FAILURE() << "unexpected line: " << line;
      continue;
    }
    EXPECT_EQ(m[1].str(), tid) << line;
    out.push_back(m[2].str());
  }
  return out;
}

// A fresh temporary folder; the logger is shut down and the folder removed afterwards.
class Logger : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::get_temp_dir() + "/tarn_log_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
  }
  void TearDown() override {
    core::shutdown_logger();
    boost::filesystem::remove_all(m_root);
  }

  fbstring path(const fbstring& name) const { return m_root + "/" + name; }

  fbstring m_root;
};

TEST_F(Logger, LineHasLocalTimeThreadIdAndMessageOnConsoleAndInFile) {
  // A zone with a half-hour offset, so local time cannot pass for UTC.
  ASSERT_EQ(setenv("TZ", "<+0530>-05:30", 1), 0);
  tzset();

  const fbstring file = path("app.log");
  testing::internal::CaptureStdout();
  core::start_logger(file, LogLevel::Default);
  const std::time_t now = std::time(nullptr);
  core::log()->info("hello");
  core::shutdown_logger();
  const std::string console = testing::internal::GetCapturedStdout();
  std::tm local{};
  localtime_r(&now, &local);
  unsetenv("TZ");
  tzset();

  const std::string written = read_file(file);
  EXPECT_EQ(console, written);
  EXPECT_EQ(messages(written), (std::vector<std::string>{"hello", kShutdownLine}));

  int h = 0, m = 0, s = 0;
  ASSERT_EQ(std::sscanf(written.c_str(), "[%d:%d:%d.", &h, &m, &s), 3) << written;
  const int logged = h * 3600 + m * 60 + s;
  const int expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const int diff = (logged - expected + 86400) % 86400;
  EXPECT_TRUE(diff <= 2 || diff >= 86400 - 2) << written;
}

TEST_F(Logger, RepeatedMessageIsWrittenOnceThenCounted) {
  const fbstring file = path("app.log");
  core::start_logger(file, LogLevel::Default);
  for (int i = 0; i < 10; ++i) core::log()->info("hello");
  core::log()->info("other");
  core::log()->info("other");
  core::log()->info("hello");
  core::shutdown_logger();

  EXPECT_EQ(messages(read_file(file)),
            (std::vector<std::string>{"hello", "Skipped 9 duplicate messages..", "other",
                                      "Skipped 1 duplicate messages..", "hello", kShutdownLine}));
}

TEST_F(Logger, ThresholdFollowsTheLevel) {
  struct Row {
    int32_t level;
    std::vector<std::string> written;
    bool sets_global;
  };
  const std::vector<std::string> all = {"trace", "debug", "info", "warn", "error", "critical"};
  const Row rows[] = {
      {0, {"info", "warn", "error", "critical"}, false},
      {1, {"debug", "info", "warn", "error", "critical"}, true},
      {2, all, true},
      {7, all, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("level " + std::to_string(row.level));
    auto other = spdlog::create<spdlog::sinks::null_sink_mt>("other");
    const fbstring file = path("level" + std::to_string(row.level) + ".log");
    core::start_logger(file, static_cast<LogLevel>(row.level));
    auto logger = core::log();
    logger->trace("trace");
    logger->debug("debug");
    logger->info("info");
    logger->warn("warn");
    logger->error("error");
    logger->critical("critical");
    const auto threshold = logger->level();
    logger.reset();
    core::shutdown_logger();

    auto expected = row.written;
    expected.push_back(kShutdownLine);
    EXPECT_EQ(messages(read_file(file)), expected);
    if (row.sets_global) {
      EXPECT_EQ(other->level(), threshold) << "registered loggers follow";
    }
  }
}

TEST_F(Logger, DiscardsUntilStartedAndAfterShutdown) {
  testing::internal::CaptureStdout();
  auto early = core::log();
  ASSERT_TRUE(early);
  EXPECT_EQ(early->name(), "null_logger");
  early->critical("before");
  EXPECT_FALSE(core::is_logger_started());

  const fbstring file = path("app.log");
  core::start_logger(file, LogLevel::Trace);
  EXPECT_TRUE(core::is_logger_started());
  EXPECT_EQ(core::log()->name(), "console");
  early->critical("early handle");
  core::log()->info("during");
  core::shutdown_logger();
  EXPECT_FALSE(core::is_logger_started());
  EXPECT_EQ(core::log()->name(), "null_logger");
  core::log()->critical("after");
  const std::string console = testing::internal::GetCapturedStdout();

  EXPECT_EQ(messages(console), (std::vector<std::string>{"during", kShutdownLine}));
  EXPECT_EQ(read_file(file), console);
}

TEST_F(Logger, SecondStartChangesNothing) {
  const fbstring first = path("first.log");
  core::start_logger(first, LogLevel::Default);
  auto logger = core::log();
  core::start_logger(path("second/app.log"), LogLevel::Trace);
  EXPECT_EQ(core::log(), logger);
  EXPECT_FALSE(fs::exists(path("second")));
  core::log()->debug("debug");
  core::log()->info("info");
  EXPECT_EQ(logger->level(), spdlog::level::info);
  logger.reset();  // the file closes with the last handle
  core::shutdown_logger();

  EXPECT_EQ(messages(read_file(first)), (std::vector<std::string>{"info", kShutdownLine}));
}

TEST_F(Logger, StartCreatesMissingFoldersAndARestartAppends) {
  const fbstring file = path("a/b/c/app.log");
  core::start_logger(file, LogLevel::Default);
  EXPECT_TRUE(core::is_logger_started());
  EXPECT_TRUE(fs::exists(file));
  core::log()->info("first run");
  core::shutdown_logger();

  core::start_logger(file, LogLevel::Default);
  core::log()->info("second run");
  core::shutdown_logger();

  EXPECT_EQ(messages(read_file(file)),
            (std::vector<std::string>{"first run", kShutdownLine, "second run", kShutdownLine}));
}

TEST_F(Logger, UnopenableFileThrowsAndLeavesTheLoggerStopped) {
  std::ofstream(path("file")) << "x";
  EXPECT_THROW(core::start_logger(path("file/sub/app.log"), LogLevel::Trace), spdlog::spdlog_ex);
  EXPECT_FALSE(core::is_logger_started());
  EXPECT_EQ(core::log()->name(), "null_logger");

  core::start_logger(path("app.log"), LogLevel::Default);
  EXPECT_TRUE(core::is_logger_started());
}

TEST_F(Logger, RegisteredConsoleLoggerIsAdoptedAsItIs) {
  std::ostringstream out;
  auto registered = std::make_shared<spdlog::logger>(
      "console", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  registered->set_pattern("%v");
  spdlog::register_logger(registered);

  core::start_logger(path("app.log"), LogLevel::Trace);
  EXPECT_EQ(core::log(), registered);
  EXPECT_EQ(registered->level(), spdlog::level::info);
  EXPECT_FALSE(fs::exists(path("app.log")));
  core::shutdown_logger();

  EXPECT_EQ(out.str(), std::string(kShutdownLine) + "\n");
  EXPECT_EQ(spdlog::get("console"), nullptr);
}

TEST_F(Logger, ShutdownWhenNotStartedWritesNothingAndDropsRegisteredLoggers) {
  spdlog::create<spdlog::sinks::null_sink_mt>("other");
  testing::internal::CaptureStdout();
  core::shutdown_logger();
  core::shutdown_logger();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(spdlog::get("other"), nullptr);
  EXPECT_FALSE(core::is_logger_started());
}

TEST_F(Logger, FileRotatesAt50MiBKeepingFiveOlderFiles) {
  constexpr std::uintmax_t kMax = 50 * 1024 * 1024;
  const fbstring file = path("app.log");
  for (int i = 1; i <= 5; ++i) {
    std::ofstream(path("app." + std::to_string(i) + ".log")) << i;
  }
  std::ofstream(file).close();
  boost::filesystem::resize_file(file, kMax - 4);

  core::start_logger(file, LogLevel::Default);
  EXPECT_EQ(boost::filesystem::file_size(file), kMax - 4) << "no rotation when opened";
  core::log()->info("hello");
  core::shutdown_logger();

  EXPECT_EQ(messages(read_file(file)), (std::vector<std::string>{"hello", kShutdownLine}));
  EXPECT_EQ(boost::filesystem::file_size(path("app.1.log")), kMax - 4);
  for (int i = 2; i <= 5; ++i) {
    EXPECT_EQ(read_file(path("app." + std::to_string(i) + ".log")), std::to_string(i - 1));
  }
  EXPECT_FALSE(fs::exists(path("app.6.log")));
}

TEST(LogLevel, TextForms) {
  struct Row {
    int32_t value;
    bool valid;
    const char* text;
    const char* desc;
  };
  const Row rows[] = {
      {0, true, "Default", "Default"}, {1, true, "Debug", "Debug"}, {2, true, "Trace", "Trace"},
      {3, false, "", "Unknown"},       {7, false, "", "Unknown"},   {-1, false, "", "Unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const auto level = static_cast<LogLevel>(row.value);
    EXPECT_EQ(core::LogLevel_is_valid(level), row.valid);
    EXPECT_STREQ(core::LogLevel_to_str(level), row.text);
    EXPECT_STREQ(core::LogLevel_desc(level), row.desc);
    if (row.valid) {
      LogLevel parsed = static_cast<LogLevel>(99);
      EXPECT_TRUE(core::LogLevel_from_str(row.text, parsed));
      EXPECT_EQ(parsed, level);
    }
  }

  for (const char* text : {"debug", "DEBUG", "Debug ", " Trace", "1", "", "Unknown"}) {
    SCOPED_TRACE(text);
    LogLevel out = LogLevel::Trace;
    EXPECT_FALSE(core::LogLevel_from_str(text, out));
    EXPECT_EQ(out, LogLevel::Trace);
  }
  LogLevel out = LogLevel::Debug;
  EXPECT_FALSE(core::LogLevel_from_str(nullptr, out));
  EXPECT_EQ(out, LogLevel::Debug);
}

}  // namespace
