#include "core/platform/clock.h"

#include <time.h>

namespace tarn {
namespace core {
namespace platform {

uint64_t uptime_raw_ns() {
  // CLOCK_UPTIME_RAW stops while the machine sleeps (CLOCK_MONOTONIC_RAW would count the sleep).
  return clock_gettime_nsec_np(CLOCK_UPTIME_RAW);
}

bool local_time(std::time_t when, std::tm* parts) { return ::localtime_r(&when, parts) != nullptr; }

bool utc_time(std::time_t when, std::tm* parts) { return ::gmtime_r(&when, parts) != nullptr; }

}  // namespace platform
}  // namespace core
}  // namespace tarn
