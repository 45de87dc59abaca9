#include "core/base64.h"

#include <array>
#include <cstring>
#include <stdexcept>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define TARN_BASE64_X86 1
#include <immintrin.h>
// Only the functions that use the vector instructions are built for them; they run only after
// the CPU has been asked, so the rest of the program keeps the baseline instruction set.
#define TARN_SSSE3 __attribute__((target("ssse3")))
#define TARN_AVX2 __attribute__((target("avx2")))
#else
#define TARN_BASE64_X86 0
#endif

namespace tarn::core::base64 {

namespace {

// The codecs work from this constant rather than from `base64_chars`, so they are usable from
// other static initialisers too.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof kAlphabet == 65, "the alphabet has 64 characters");

constexpr std::uint8_t kInvalid = 255;
constexpr std::uint8_t kPad = 254;

// Character -> 6-bit value, kPad for "=", kInvalid for everything else. Both markers have the
// top bits set, so one test of four OR-ed values tells whether a whole group is plain alphabet.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  table['='] = kPad;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

// The scalar codec. Each half continues from wherever a vector loop stopped, which is always a
// group boundary, so the rules for the end of the input live only here.
char* encode_scalar(const unsigned char* s, std::size_t srclen, char* o) {
  for (; srclen >= 3; srclen -= 3, s += 3) {
    *o++ = kAlphabet[s[0] >> 2];
    *o++ = kAlphabet[((s[0] & 3) << 4) | (s[1] >> 4)];
    *o++ = kAlphabet[((s[1] & 15) << 2) | (s[2] >> 6)];
    *o++ = kAlphabet[s[2] & 63];
  }
  if (srclen > 0) {
    const unsigned b1 = srclen == 2 ? s[1] : 0;
    *o++ = kAlphabet[s[0] >> 2];
    *o++ = kAlphabet[((s[0] & 3) << 4) | (b1 >> 4)];
    *o++ = srclen == 2 ? kAlphabet[(b1 & 15) << 2] : '=';
    *o++ = '=';
  }
  return o;
}

// Decodes group by group and stops at the first character that cannot continue the input. The
// bytes of an unfinished group are written as soon as their bits are complete.
int decode_scalar(const unsigned char* s, const unsigned char* const end, unsigned char*& o) {
  for (;;) {
    while (end - s >= 4) {
      const unsigned a = kDecode[s[0]], b = kDecode[s[1]], c = kDecode[s[2]], d = kDecode[s[3]];
      if ((a | b | c | d) >= 64) break;
      const unsigned bits = (a << 18) | (b << 12) | (c << 6) | d;
      o[0] = static_cast<unsigned char>(bits >> 16);
      o[1] = static_cast<unsigned char>(bits >> 8);
      o[2] = static_cast<unsigned char>(bits);
      o += 3;
      s += 4;
    }

    // First character of a group: the end of the input here is the only clean ending.
    if (s == end) return 1;
    unsigned q = kDecode[*s++];
    if (q >= 64) return 0;
    unsigned carry = q << 2;

    if (s == end) return 0;
    q = kDecode[*s++];
    if (q >= 64) return 0;
    *o++ = static_cast<unsigned char>(carry | (q >> 4));
    carry = (q << 4) & 0xFF;

    if (s == end) return 0;
    q = kDecode[*s++];
    // "==" must close the input exactly.
    if (q == kPad) return (end - s == 1 && kDecode[*s] == kPad) ? 1 : 0;
    if (q >= 64) return 0;
    *o++ = static_cast<unsigned char>(carry | (q >> 2));
    carry = (q << 6) & 0xFF;

    if (s == end) return 0;
    q = kDecode[*s++];
    if (q == kPad) return s == end ? 1 : 0;
    if (q >= 64) return 0;
    *o++ = static_cast<unsigned char>(carry | q);
  }
}

#if TARN_BASE64_X86

// The vector codecs handle whole blocks of plain alphabet only and leave everything else (the
// last partial block, padding, the first bad character) to the scalar codec, starting at the
// block where they stopped. They never read past the input nor write a byte the scalar codec
// would not write, so every codec leaves the same bytes in the caller's buffer.
//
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

#endif  // TARN_BASE64_X86

enum class Codec { kPlain, kSsse3, kAvx2 };

// The best codec this CPU runs, found once.
Codec best_codec() {
  static const Codec best = [] {
#if TARN_BASE64_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Codec::kAvx2;
    if (__builtin_cpu_supports("ssse3")) return Codec::kSsse3;
#endif
    return Codec::kPlain;
  }();
  return best;
}

// A forced codec that this CPU cannot run gives way to the best one it can; when several codecs
// are forced, AVX2 wins over plain, and plain over SSSE3.
Codec choose_codec(int flags) {
  const Codec best = best_codec();
  if ((flags & kForceAvx2) != 0) return best;
  if ((flags & kForcePlain) != 0) return Codec::kPlain;
  if ((flags & kForceSsse3) != 0) return best == Codec::kPlain ? Codec::kPlain : Codec::kSsse3;
  return best;
}

}  // namespace

const fbstring base64_chars = kAlphabet;

void base64_encode(const char* src, std::size_t srclen, char* out, std::size_t* outlen, int flags) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  char* o = out;
#if TARN_BASE64_X86
  switch (choose_codec(flags)) {
    case Codec::kAvx2:
      o = encode_avx2(s, srclen, o);
      break;
    case Codec::kSsse3:
      o = encode_ssse3(s, srclen, o);
      break;
    case Codec::kPlain:
      break;
  }
#else
  (void)flags;
#endif
  o = encode_scalar(s, srclen, o);
  *outlen = static_cast<std::size_t>(o - out);
}

int base64_decode(const char* src, std::size_t srclen, char* out, std::size_t* outlen, int flags) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  const unsigned char* const end = s + srclen;
  auto* o = reinterpret_cast<unsigned char*>(out);
#if TARN_BASE64_X86
  switch (choose_codec(flags)) {
    case Codec::kAvx2:
      decode_avx2(s, end, o);
      break;
    case Codec::kSsse3:
      decode_ssse3(s, end, o);
      break;
    case Codec::kPlain:
      break;
  }
#else
  (void)flags;
#endif
  const int result = decode_scalar(s, end, o);
  *outlen = static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out));
  return result;
}

fbstring encode(const std::uint8_t* bytes, std::size_t length) {
  fbstring text;
  if (length / 3 >= text.max_size() / 4) throw std::length_error("FBString exceeded max size.");
  const std::size_t size = length / 3 * 4 + (length % 3 != 0 ? 4 : 0);
  if (size == 0) return text;
  text.assign(size, ' ');
  std::size_t written = 0;
  base64_encode(reinterpret_cast<const char*>(bytes), length, text.data(), &written, kForceSsse3);
  text.resize(written);
  return text;
}

fbvector<std::uint8_t> decode(std::string_view text) {
  if (text.size() < 2) return {};
  fbvector<std::uint8_t> bytes;
  // floor(3n / 4) without overflowing 3n.
  const std::size_t most = text.size() / 4 * 3 + text.size() % 4 * 3 / 4;
  if (most > bytes.max_size()) throw std::length_error("FBVector exceeded max size.");
  bytes.resize(most);
  std::size_t written = 0;
  // Invalid or unpadded text still yields the bytes decoded before the fault; callers want those.
  base64_decode(text.data(), text.size(), reinterpret_cast<char*>(bytes.data()), &written,
                kForceSsse3);
  bytes.resize(written);
  return bytes;
}

fbstring encode_old(const std::uint8_t* bytes, std::size_t length) {
  fbstring text;
  if (length / 3 >= text.max_size() / 4) throw std::length_error("FBString exceeded max size.");
  text.reserve(length / 3 * 4 + 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
    text += kAlphabet[b0 >> 2];
    text += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    text += kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    text += kAlphabet[b2 & 63];
  }
  const std::size_t k = length - i;
  if (k > 0) {
    const unsigned b0 = bytes[i], b1 = k == 2 ? bytes[i + 1] : 0;
    text += kAlphabet[b0 >> 2];
    text += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    if (k == 2) text += kAlphabet[(b1 & 15) << 2];
    text.append(3 - k, '=');
  }
  return text;
}

fbvector<std::uint8_t> decode_old(std::string_view text) {
  fbvector<std::uint8_t> bytes;
  unsigned group[4];
  std::size_t count = 0;
  for (const char ch : text) {
    const unsigned value = kDecode[static_cast<unsigned char>(ch)];
    if (value >= 64) break;  // "=" or a character outside the alphabet ends the text
    group[count++] = value;
    if (count == 4) {
      bytes.push_back(static_cast<std::uint8_t>((group[0] << 2) | ((group[1] & 0x30) >> 4)));
      bytes.push_back(static_cast<std::uint8_t>(((group[1] & 15) << 4) | ((group[2] & 0x3C) >> 2)));
      bytes.push_back(static_cast<std::uint8_t>(((group[2] & 3) << 6) | group[3]));
      count = 0;
    }
  }
  if (count >= 2) {
    for (std::size_t j = count; j < 4; ++j) group[j] = 0;
    bytes.push_back(static_cast<std::uint8_t>((group[0] << 2) | ((group[1] & 0x30) >> 4)));
    if (count == 3) {
      bytes.push_back(static_cast<std::uint8_t>(((group[1] & 15) << 4) | ((group[2] & 0x3C) >> 2)));
    }
  }
  return bytes;
}

}  // namespace tarn::core::base64
