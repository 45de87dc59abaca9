#include "core/platform/clock.h"

#include <time.h>

namespace tarn {
namespace core {
namespace platform {

uint64_t uptime_raw_ns() {
  // CLOCK_UPTIME_RAW stops while the machine sleeps (CLOCK_MONOTONIC_RAW would count the sleep).
  return clock_gettime_nsec_np(CLOCK_UPTIME_RAW);
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
