// The process-wide logger: one spdlog logger writing to standard output and a size-rotated file,
// installed by a host program with start_logger. Until then, and again after shutdown_logger,
// log() hands out loggers that discard everything. Logging is thread-safe; start the logger
// before other threads log and shut it down after they stop (log() itself takes no lock).
#pragma once

#include <spdlog/logger.h>

#include <cstdint>
#include <memory>

#include "core/conv.h"

namespace tarn {
namespace core {

/// Requested verbosity, stored in the application configuration as its identifier text.
enum class LogLevel : int32_t {
  Default = 0,  ///< spdlog's default threshold (info) stays
  Debug = 1,    ///< debug and above
  Trace = 2,    ///< everything
};

/// True for Default, Debug and Trace (0 to 2).
bool LogLevel_is_valid(LogLevel value);

/// "Default", "Debug" or "Trace"; "" for any other value. Never null; static text.
const char* LogLevel_to_str(LogLevel value);

/// The same text as LogLevel_to_str; "Unknown" for any other value. Never null; static text.
const char* LogLevel_desc(LogLevel value);

/// Compares `text` byte for byte with "Default", "Debug" and "Trace". On a match stores the value
/// in `out` and returns true; otherwise returns false and leaves `out` unchanged. A null `text`
/// matches nothing.
bool LogLevel_from_str(const char* text, LogLevel& out);

/// Installs the process logger, named "console", unless it is already started (then nothing
/// changes: not the file, not the threshold). Creates the missing folders above `path`. Lines go
/// first to standard output (coloured only on a terminal), then to the file `path` (appended to;
/// rotated at 50 MiB, 5 older files kept), as "[HH:MM:SS.mmm] [thread id] message" in local time.
/// A message equal to the previous one within 5 s is dropped; the next message that passes is
/// preceded by an info line "Skipped N duplicate messages..". Threshold: info for Default, debug
/// for Debug, trace for Trace and for any other value; the threshold is also applied to every
/// logger in spdlog's registry. If a logger named "console" is registered with spdlog, it is
/// adopted as it is.
/// Throws spdlog::spdlog_ex when the file cannot be opened; the logger then stays not started.
void start_logger(const fbstring& path, LogLevel level);

/// The process logger when started, otherwise a new logger named "null_logger" that discards
/// everything (it is not stored). Never empty.
std::shared_ptr<spdlog::logger> log();

/// When started, logs "Shutting down the logger." at info and forgets the process logger (handles
/// still held keep it alive; the file closes with the last one). In every case drops all loggers
/// from spdlog's registry. Harmless when not started or called twice.
void shutdown_logger();

/// True while the process logger is installed.
bool is_logger_started();

}  // namespace core
}  // namespace tarn
