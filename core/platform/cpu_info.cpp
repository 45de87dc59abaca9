#include "core/platform/cpu_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace tarn {
namespace core {
namespace platform {
namespace detail {

bool sysctl_number(sysctl_call call, const char* name, std::uint64_t* out) {
  unsigned char bytes[8] = {};
  std::size_t size = sizeof bytes;
  if (call(name, bytes, &size) != 0) return false;
  if (size == 4) {
    std::uint32_t v;
    std::memcpy(&v, bytes, 4);
    *out = v;
    return true;
  }
  if (size == 8) {
    std::memcpy(out, bytes, 8);
    return true;
  }
  return false;
}

bool sysctl_count(sysctl_call call, const char* name, std::uint32_t* out) {
  std::uint64_t v = 0;
  if (!sysctl_number(call, name, &v) || v == 0 || v > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  *out = static_cast<std::uint32_t>(v);
  return true;
}

bool sysctl_text(sysctl_call call, const char* name, std::string* out) {
  for (int round = 0; round < 4; ++round) {
    std::size_t size = 0;
    if (call(name, nullptr, &size) != 0 || size == 0) return false;
    std::vector<char> buffer(size + 1, '\0');  // one spare byte: the value may lack its zero
    std::size_t got = size;
    if (call(name, buffer.data(), &got) != 0) {
      if (errno == ENOMEM) continue;  // it grew between the two calls
      return false;
    }
    buffer[std::min(got, size)] = '\0';
    std::string text(buffer.data());
    if (text.empty()) return false;
    *out = std::move(text);
    return true;
  }
  return false;
}

bool sysctl_text(sysctl_call call, const char* name, char* out, std::size_t size) {
  std::string text;
  if (size == 0 || !sysctl_text(call, name, &text)) return false;
  std::snprintf(out, size, "%s", text.c_str());
  return true;
}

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
