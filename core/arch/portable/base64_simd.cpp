// Targets without the x86 vector loops: each loop processes nothing and the scalar codec does
// all the work. They are not chosen here (no processor feature is reported), but stay correct
// if called.
#include "core/arch/base64_simd.h"

namespace tarn {
namespace core {
namespace base64 {
namespace simd {

char* encode_ssse3(const unsigned char*&, std::size_t&, char* o) { return o; }
char* encode_avx2(const unsigned char*&, std::size_t&, char* o) { return o; }
void decode_ssse3(const unsigned char*&, const unsigned char*, unsigned char*&) {}
void decode_avx2(const unsigned char*&, const unsigned char*, unsigned char*&) {}

}  // namespace simd
}  // namespace base64
}  // namespace core
}  // namespace tarn
