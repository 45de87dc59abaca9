// The CPU queries' logic that needs the POSIX uname structure (Linux and macOS).
#include "core/platform/cpu_info.h"

#include <sys/utsname.h>

#include <cstring>
#include <string>

namespace tarn {
namespace core {
namespace platform {
namespace detail {

bool machine_arch_from(uname_call call_uname, sysctl_call call, std::string* out) {
  utsname names{};
  if (call_uname(&names) == 0) {
    const std::string machine(names.machine, strnlen(names.machine, sizeof names.machine));
    if (!machine.empty()) {
      *out = machine;
      return true;
    }
  }
  return sysctl_text(call, "hw.machine", out);
}
}  // namespace detail
}  // namespace platform
}  // namespace core
}  // namespace tarn
