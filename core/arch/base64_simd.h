// The vector loops of the Base64 codec (core/base64.h). On x86_64 they use SSSE3 and AVX2 and
// run only after core/arch/cpuid.h said the processor has them; on other targets they process
// nothing and the scalar codec does all the work. Stateless; safe to call from any thread.
//
// Each loop handles whole blocks of plain alphabet only and advances its arguments past them,
// leaving everything else (the last partial block, padding, the first bad character) to the
// scalar codec, which starts at the block where the loop stopped. A loop never reads past the
// input nor writes a byte the scalar codec would not write.
#pragma once

#include <cstddef>

namespace tarn {
namespace core {
namespace base64 {
namespace simd {

/// Encodes 12 input bytes into 16 characters per step while at least 16 bytes remain.
char* encode_ssse3(const unsigned char*& s, std::size_t& n, char* o);
/// Encodes 24 bytes into 32 characters per step while at least 28 remain, then as encode_ssse3.
char* encode_avx2(const unsigned char*& s, std::size_t& n, char* o);
/// Decodes 16 characters into 12 bytes per step.
void decode_ssse3(const unsigned char*& s, const unsigned char* end, unsigned char*& o);
/// Decodes 32 characters into 24 bytes per step, then as decode_ssse3.
void decode_avx2(const unsigned char*& s, const unsigned char* end, unsigned char*& o);

}  // namespace simd
}  // namespace base64
}  // namespace core
}  // namespace tarn
