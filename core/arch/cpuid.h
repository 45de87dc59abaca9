// The processor identification instruction and the instruction-set features the fast paths of
// the library (AES, Base64) choose by. The instruction exists on x86_64 only; on every other
// target the reads answer zeros, so every feature is absent and the portable paths run.
// Stateless apart from a cache filled once; safe to call from any thread.
#pragma once

#include <cstdint>

namespace tarn {
namespace core {
namespace arch {

/// Executes the processor identification instruction for `leaf` and `subleaf` and stores EAX,
/// EBX, ECX and EDX in `regs`. Zeros when the leaf lies beyond the highest one of its range
/// (basic or extended), and always zeros where the instruction does not exist.
void cpuid(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t regs[4]);

/// XCR0, the set of register states the operating system saves on a context switch. 0 when the
/// system has not enabled the extended-state instructions (leaf 1, ECX bit 27), and where the
/// instruction does not exist.
std::uint64_t xcr0();

/// The features the fast paths need. A vector feature counts only when the operating system
/// also saves its registers (AVX: XCR0 bits 1-2; AVX-512: XCR0 bits 1-2 and 5-7).
struct x86_features {
  bool ssse3 = false;    ///< leaf 1 ECX bit 9
  bool sse4_1 = false;   ///< leaf 1 ECX bit 19
  bool aes = false;      ///< leaf 1 ECX bit 25 (AES-NI)
  bool avx2 = false;     ///< leaf 7 EBX bit 5, with leaf 1's AVX (ECX bit 28) and OS support
  bool avx512f = false;  ///< leaf 7 EBX bit 16, with AVX2 and OS support for the 512-bit state
  bool vaes = false;     ///< leaf 7 ECX bit 9, with AVX2
};

/// The reads `x86_features_from` takes, so that a test can describe another processor.
using cpuid_read = void (*)(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t regs[4]);
using xcr0_read = std::uint64_t (*)();

/// Decodes the features from the given reads. Leaf 7 is read only when leaf 0 reports it.
x86_features x86_features_from(cpuid_read read_cpuid, xcr0_read read_xcr0);

/// The features of this processor (`x86_features_from(cpuid, xcr0)`), decoded on the first call.
const x86_features& x86();

}  // namespace arch
}  // namespace core
}  // namespace tarn
