#include "core/platform/clock.h"

#include <windows.h>

namespace tarn {
namespace core {
namespace platform {

uint64_t uptime_raw_ns() {
  // The counter's frequency is fixed at boot and never changes: read it once.
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart)
                                                           : uint64_t{0};
  }();
  LARGE_INTEGER now;
  if (frequency == 0 || !QueryPerformanceCounter(&now)) {
    return GetTickCount64() * 1000000ull;  // never on Windows XP and later; 1 ms steps at worst
  }
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  // Whole seconds and the remainder apart, so that ticks * 10^9 cannot overflow.
  return ticks / frequency * 1000000000ull + ticks % frequency * 1000000000ull / frequency;
}

bool local_time(std::time_t when, std::tm* parts) { return localtime_s(parts, &when) == 0; }

bool utc_time(std::time_t when, std::tm* parts) { return gmtime_s(parts, &when) == 0; }

}  // namespace platform
}  // namespace core
}  // namespace tarn
