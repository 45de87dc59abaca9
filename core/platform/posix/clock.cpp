// The calendar conversions of the POSIX systems (Linux and macOS): the re-entrant C library calls.
#include "core/platform/clock.h"

#include <time.h>

namespace tarn {
namespace core {
namespace platform {

bool local_time(std::time_t when, std::tm* parts) { return ::localtime_r(&when, parts) != nullptr; }

bool utc_time(std::time_t when, std::tm* parts) { return ::gmtime_r(&when, parts) != nullptr; }

}  // namespace platform
}  // namespace core
}  // namespace tarn
