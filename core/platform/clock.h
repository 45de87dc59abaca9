// The raw monotonic uptime clock: CLOCK_MONOTONIC_RAW on Linux, CLOCK_UPTIME_RAW on macOS.
// Stateless; safe to call from any thread.
#pragma once

#include <cstdint>

namespace tarn {
namespace core {
namespace platform {

/// Nanoseconds of the monotonic clock that no time adjustment slews or steps; it does not
/// advance while the machine sleeps.
uint64_t uptime_raw_ns();

}  // namespace platform
}  // namespace core
}  // namespace tarn
