// The raw monotonic uptime clock (CLOCK_MONOTONIC_RAW on Linux, CLOCK_UPTIME_RAW on macOS, the
// performance counter on Windows) and the re-entrant calendar conversions (localtime_r and
// gmtime_r; localtime_s and gmtime_s on Windows). Stateless; safe to call from any thread.
#pragma once

#include <cstdint>
#include <ctime>

namespace tarn {
namespace core {
namespace platform {

/// Nanoseconds of the monotonic clock that no time adjustment slews or steps; it does not
/// advance while the machine sleeps on Linux and macOS. On Windows it is
/// QueryPerformanceCounter's count (a resolution of a microsecond or better, counting sleep).
uint64_t uptime_raw_ns();

/// `when` in the local time zone / in UTC, into `*parts`. False when the system cannot convert it.
bool local_time(std::time_t when, std::tm* parts);
bool utc_time(std::time_t when, std::tm* parts);

}  // namespace platform
}  // namespace core
}  // namespace tarn
