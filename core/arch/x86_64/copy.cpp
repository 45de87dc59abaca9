// The SSE2 streaming copy and the doubleword string move of core/cpu.h, for x86_64 targets.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "core/cpu.h"

namespace tarn {
namespace core {

// Copies forward in whole units and leaves any remainder uncopied: 128-byte blocks here, so a
// length of 300 moves 256 bytes, and 4-byte units in the string move, so 10 moves 8.
void memcpy_sse2(void* dst, const void* src, std::size_t len) {
  const std::uint64_t blocks = static_cast<std::uint64_t>(len) / 128;
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  // One OR tests both addresses, since the aligned loads and streaming stores fault off a 16-byte
  // boundary; steps of 128 keep the answer true for every block.
  const bool aligned =
      ((reinterpret_cast<std::uintptr_t>(d) | reinterpret_cast<std::uintptr_t>(s)) & 15u) == 0;
  for (std::uint64_t k = 0; k < blocks; ++k, d += 128, s += 128) {
    // Fetches the two 64-byte halves of the block two steps ahead; a prefetch past the end of the
    // source does not fault.
    _mm_prefetch(s + 256, _MM_HINT_NTA);
    _mm_prefetch(s + 320, _MM_HINT_NTA);
    const __m128i* in = reinterpret_cast<const __m128i*>(s);
    __m128i* out = reinterpret_cast<__m128i*>(d);
    if (aligned) {
      __m128i x0 = _mm_load_si128(in + 0), x1 = _mm_load_si128(in + 1);
      __m128i x2 = _mm_load_si128(in + 2), x3 = _mm_load_si128(in + 3);
      __m128i x4 = _mm_load_si128(in + 4), x5 = _mm_load_si128(in + 5);
      __m128i x6 = _mm_load_si128(in + 6), x7 = _mm_load_si128(in + 7);
      _mm_stream_si128(out + 0, x0);
      _mm_stream_si128(out + 1, x1);
      _mm_stream_si128(out + 2, x2);
      _mm_stream_si128(out + 3, x3);
      _mm_stream_si128(out + 4, x4);
      _mm_stream_si128(out + 5, x5);
      _mm_stream_si128(out + 6, x6);
      _mm_stream_si128(out + 7, x7);
    } else {
      for (int w = 0; w < 8; ++w) _mm_storeu_si128(out + w, _mm_loadu_si128(in + w));
    }
  }
  // Streaming stores are weakly ordered: make them visible before anyone reads the copy.
  _mm_sfence();
}

void memcpy_movsd(void* dst, const void* src, std::size_t len) {
  std::size_t count = len / 4;
  void* d = dst;
  const void* s = src;
  // The instruction advances both pointers and counts down to zero, hence the read-write operands;
  // "memory" tells the compiler that the buffers are accessed.
  __asm__ __volatile__("rep movsl" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
}

}  // namespace core
}  // namespace tarn
