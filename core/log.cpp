#include "core/log.h"

#include <spdlog/sinks/dup_filter_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <boost/filesystem/exception.hpp>
#include <chrono>
#include <cstring>
#include <mutex>

#include "core/fs.h"

namespace tarn {
namespace core {
namespace {

constexpr const char* kLoggerName = "console";
constexpr const char* kPattern = "[%H:%M:%S.%e] [%t] %v";
constexpr std::chrono::seconds kDuplicateWindow{5};
constexpr std::size_t kMaxFileSize = 50 * 1024 * 1024;
constexpr std::size_t kMaxFiles = 5;

const char* const kLevelTexts[] = {"Default", "Debug", "Trace"};

// The process logger; empty while not started. Readers take no lock: it is set before other
// threads log and cleared after they stop.
std::shared_ptr<spdlog::logger> s_logger;

}  // namespace

bool LogLevel_is_valid(LogLevel value) {
  const auto v = static_cast<int32_t>(value);
  return v >= 0 && v <= 2;
}

const char* LogLevel_to_str(LogLevel value) {
  return LogLevel_is_valid(value) ? kLevelTexts[static_cast<int32_t>(value)] : "";
}

const char* LogLevel_desc(LogLevel value) {
  return LogLevel_is_valid(value) ? kLevelTexts[static_cast<int32_t>(value)] : "Unknown";
}

bool LogLevel_from_str(const char* text, LogLevel& out) {
  if (text == nullptr) return false;
  for (int32_t v = 0; v <= 2; ++v) {
    if (std::strcmp(text, kLevelTexts[v]) == 0) {
      out = static_cast<LogLevel>(v);
      return true;
    }
  }
  return false;
}

void start_logger(const fbstring& path, LogLevel level) {
  if (s_logger) return;

  const fbstring parent = fs::parent_path(path);
  try {
    if (!fs::exists(parent)) fs::create_directories(parent);
  } catch (const boost::filesystem::filesystem_error&) {
    // The folder cannot be examined; opening the file below reports the failure.
  }

  static std::mutex start_lock;
  std::lock_guard<std::mutex> lock(start_lock);
  // Another thread may have finished a start while this one waited for the lock.
  if (s_logger) return;

  s_logger = spdlog::get(kLoggerName);
  if (s_logger) return;

  auto filter = std::make_shared<spdlog::sinks::dup_filter_sink_mt>(kDuplicateWindow);
  auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileSize, kMaxFiles,
                                                                     /*rotate_on_open=*/false);
  // The system's colour sink: ANSI sequences on POSIX terminals, the console's own colours on
  // Windows (no colour at all into a pipe, on either).
  auto console =
      std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
  filter->add_sink(console);
  filter->add_sink(file);

  auto logger = std::make_shared<spdlog::logger>(kLoggerName, filter);
  logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
  if (level != LogLevel::Default) {
    const auto threshold = level == LogLevel::Debug ? spdlog::level::debug : spdlog::level::trace;
    spdlog::set_level(threshold);
    // Our logger is not in spdlog's registry, so the global setting does not reach it.
    logger->set_level(threshold);
  }
  s_logger = std::move(logger);
}

std::shared_ptr<spdlog::logger> log() {
  if (s_logger) return s_logger;
  return std::make_shared<spdlog::logger>("null_logger",
                                          std::make_shared<spdlog::sinks::null_sink_st>());
}

void shutdown_logger() {
  if (s_logger) {
    s_logger->info("Shutting down the logger.");
    s_logger.reset();
  }
  spdlog::drop_all();
}

bool is_logger_started() { return static_cast<bool>(s_logger); }

}  // namespace core
}  // namespace tarn
