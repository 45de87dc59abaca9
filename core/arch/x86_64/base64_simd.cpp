// The SSSE3 and AVX2 loops of the Base64 codec, for x86_64 targets only.
#include "core/arch/base64_simd.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

// Only these functions are built for the vector instructions; they run only after the processor
// has been asked, so the rest of the program keeps the baseline instruction set.
#define TARN_SSSE3 __attribute__((target("ssse3")))
#define TARN_AVX2 __attribute__((target("avx2")))

namespace tarn {
namespace core {
namespace base64 {
namespace simd {
namespace {

// Encoding, per 3 input bytes a b c: shuffle them to b a c b in each 32-bit lane, so that two
// masked 16-bit multiplies move the four 6-bit fields into four bytes; then add to each field the
// distance from its value to its character, picked by a table lookup on the value's range.
// Decoding, per character: a lookup on the low nibble and one on the high nibble give bit sets
// whose AND is zero only for the 64 alphabet characters; a lookup on the high nibble (with "/"
// moved to a row of its own) gives the distance back to the 6-bit value; two multiply-adds pack
// four values into 3 bytes per lane, and a shuffle drops the spare bytes.

TARN_SSSE3 inline __m128i encode_fields_128(__m128i in) {
  in = _mm_shuffle_epi8(in, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m128i first_third =
      _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
  const __m128i second_fourth =
      _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
  return _mm_or_si128(first_third, second_fourth);
}

TARN_SSSE3 inline __m128i encode_chars_128(__m128i fields) {
  // Row 0: "A".."Z", row 1: "a".."z", rows 2-11: "0".."9", row 12: "+", row 13: "/".
  const __m128i offsets =
      _mm_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0);
  __m128i row = _mm_subs_epu8(fields, _mm_set1_epi8(51));
  row = _mm_sub_epi8(row, _mm_cmpgt_epi8(fields, _mm_set1_epi8(25)));
  return _mm_add_epi8(fields, _mm_shuffle_epi8(offsets, row));
}

}  // namespace

// Each step reads 16 bytes and encodes the first 12 of them.
TARN_SSSE3 char* encode_ssse3(const unsigned char*& s, std::size_t& n, char* o) {
  for (; n >= 16; n -= 12, s += 12, o += 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), encode_chars_128(encode_fields_128(in)));
  }
  return o;
}

TARN_AVX2 char* encode_avx2(const unsigned char*& s, std::size_t& n, char* o) {
  const __m256i shuffle = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                           1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets =
      _mm256_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0,  //
                       'A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0);
  // Each step reads 28 bytes and encodes the first 24, 12 per 128-bit lane.
  for (; n >= 28; n -= 24, s += 24, o += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
    __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    in = _mm256_shuffle_epi8(in, shuffle);
    const __m256i fields =
        _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                                           _mm256_set1_epi32(0x04000040)),
                        _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                                           _mm256_set1_epi32(0x01000010)));
    __m256i row = _mm256_subs_epu8(fields, _mm256_set1_epi8(51));
    row = _mm256_sub_epi8(row, _mm256_cmpgt_epi8(fields, _mm256_set1_epi8(25)));
    const __m256i chars = _mm256_add_epi8(fields, _mm256_shuffle_epi8(offsets, row));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), chars);
  }
  return encode_ssse3(s, n, o);
}

// Bit sets by low nibble and by high nibble: the AND of a character's two sets is zero only for
// "A".."Z", "a".."z", "0".."9", "+" and "/".
#define TARN_BASE64_LOW_SETS \
  0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A
#define TARN_BASE64_HIGH_SETS \
  0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
// Character -> value distance by high nibble; row 1 is "/" (high nibble 2, moved down by one).
#define TARN_BASE64_ROLLS 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0
// Three bytes of each 32-bit lane, most significant first.
#define TARN_BASE64_PACK 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

// Each step decodes 16 characters into 12 bytes.
TARN_SSSE3 void decode_ssse3(const unsigned char*& s, const unsigned char* end, unsigned char*& o) {
  const __m128i low_sets = _mm_setr_epi8(TARN_BASE64_LOW_SETS);
  const __m128i high_sets = _mm_setr_epi8(TARN_BASE64_HIGH_SETS);
  const __m128i rolls = _mm_setr_epi8(TARN_BASE64_ROLLS);
  const __m128i pack = _mm_setr_epi8(TARN_BASE64_PACK);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  for (; end - s >= 16; s += 16, o += 12) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
    const __m128i sets = _mm_and_si128(_mm_shuffle_epi8(low_sets, _mm_and_si128(in, nibble)),
                                       _mm_shuffle_epi8(high_sets, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(sets, _mm_setzero_si128())) != 0xFFFF) break;
    const __m128i slash = _mm_cmpeq_epi8(in, _mm_set1_epi8('/'));
    const __m128i values = _mm_add_epi8(in, _mm_shuffle_epi8(rolls, _mm_add_epi8(high, slash)));
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i lanes = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    const __m128i bytes = _mm_shuffle_epi8(lanes, pack);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
    const std::uint32_t last =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
    std::memcpy(o + 8, &last, 4);
  }
}

// Each step decodes 32 characters into 24 bytes; a block with a fault goes to the SSSE3 loop,
// which narrows it down to 16 characters before the scalar codec takes over.
TARN_AVX2 void decode_avx2(const unsigned char*& s, const unsigned char* end, unsigned char*& o) {
  const __m256i low_sets = _mm256_setr_epi8(TARN_BASE64_LOW_SETS, TARN_BASE64_LOW_SETS);
  const __m256i high_sets = _mm256_setr_epi8(TARN_BASE64_HIGH_SETS, TARN_BASE64_HIGH_SETS);
  const __m256i rolls = _mm256_setr_epi8(TARN_BASE64_ROLLS, TARN_BASE64_ROLLS);
  const __m256i pack = _mm256_setr_epi8(TARN_BASE64_PACK, TARN_BASE64_PACK);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  for (; end - s >= 32; s += 32, o += 24) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i sets =
        _mm256_and_si256(_mm256_shuffle_epi8(low_sets, _mm256_and_si256(in, nibble)),
                         _mm256_shuffle_epi8(high_sets, high));
    if (!_mm256_testz_si256(sets, sets)) break;
    const __m256i slash = _mm256_cmpeq_epi8(in, _mm256_set1_epi8('/'));
    const __m256i values =
        _mm256_add_epi8(in, _mm256_shuffle_epi8(rolls, _mm256_add_epi8(high, slash)));
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i lanes = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    // 12 bytes at the bottom of each lane; gather the six useful 32-bit words at the bottom.
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, pack),
                                                      _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(bytes, 1));
  }
  decode_ssse3(s, end, o);
}

#undef TARN_BASE64_LOW_SETS
#undef TARN_BASE64_HIGH_SETS
#undef TARN_BASE64_ROLLS
#undef TARN_BASE64_PACK

}  // namespace simd
}  // namespace base64
}  // namespace core
}  // namespace tarn
