// The identification instruction on x86_64, read directly (not through the compiler's
// __builtin_cpu_supports, whose run-time support not every toolchain links).
#include "core/arch/cpuid.h"

#include <cpuid.h>

namespace tarn {
namespace core {
namespace arch {

void cpuid(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t regs[4]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid_count compares the leaf with the highest one of its range first.
  if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) a = b = c = d = 0;
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

std::uint64_t xcr0() {
  std::uint32_t regs[4];
  cpuid(1, 0, regs);
  if (((regs[2] >> 27) & 1u) == 0) return 0;  // XGETBV would fault
  std::uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (std::uint64_t{hi} << 32) | lo;
}

}  // namespace arch
}  // namespace core
}  // namespace tarn
