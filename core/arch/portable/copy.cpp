// The copies of core/cpu.h named after x86 instructions, on targets without them: the same bytes
// are copied (whole 128-byte blocks; whole four-byte units) with the library's memcpy.
#include <cstdint>
#include <cstring>

#include "core/cpu.h"

namespace tarn {
namespace core {

void memcpy_sse2(void* dst, const void* src, std::size_t len) {
  const std::size_t whole = len - len % 128;
  if (whole != 0) std::memcpy(dst, src, whole);
}

void memcpy_movsd(void* dst, const void* src, std::size_t len) {
  const std::size_t whole = len - len % 4;
  if (whole != 0) std::memcpy(dst, src, whole);
}

}  // namespace core
}  // namespace tarn
