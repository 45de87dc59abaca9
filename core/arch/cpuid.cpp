#include "core/arch/cpuid.h"

namespace tarn {
namespace core {
namespace arch {

x86_features x86_features_from(cpuid_read read_cpuid, xcr0_read read_xcr0) {
  x86_features f;
  std::uint32_t regs[4] = {};
  read_cpuid(0, 0, regs);
  const std::uint32_t max_leaf = regs[0];
  if (max_leaf < 1) return f;
  read_cpuid(1, 0, regs);
  const std::uint32_t ecx1 = regs[2];
  const auto bit = [](std::uint32_t word, int n) { return ((word >> n) & 1u) != 0; };
  f.ssse3 = bit(ecx1, 9);
  f.sse4_1 = bit(ecx1, 19);
  f.aes = bit(ecx1, 25);

  // XGETBV exists only when the system turned on the extended-state instructions (OSXSAVE).
  const std::uint64_t xcr = bit(ecx1, 27) ? read_xcr0() : 0;
  const bool os_avx = (xcr & 0x6u) == 0x6u;                 // SSE and AVX upper halves
  const bool os_avx512 = os_avx && (xcr & 0xE0u) == 0xE0u;  // opmask, ZMM0-15 upper, ZMM16-31
  if (max_leaf < 7 || !bit(ecx1, 28) || !os_avx) return f;
  read_cpuid(7, 0, regs);
  f.avx2 = bit(regs[1], 5);
  f.avx512f = f.avx2 && os_avx512 && bit(regs[1], 16);
  f.vaes = f.avx2 && bit(regs[2], 9);
  return f;
}

const x86_features& x86() {
  static const x86_features features = x86_features_from(cpuid, xcr0);
  return features;
}

}  // namespace arch
}  // namespace core
}  // namespace tarn
