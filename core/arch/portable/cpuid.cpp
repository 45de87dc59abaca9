// Targets without the x86 identification instruction: no leaf exists, no feature is present.
#include "core/arch/cpuid.h"

#include <cstring>

namespace tarn {
namespace core {
namespace arch {

void cpuid(std::uint32_t, std::uint32_t, std::uint32_t regs[4]) { std::memset(regs, 0, 16); }

std::uint64_t xcr0() { return 0; }

}  // namespace arch
}  // namespace core
}  // namespace tarn
