#include "core/platform/clock.h"

#include <time.h>

namespace tarn {
namespace core {
namespace platform {

uint64_t uptime_raw_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
