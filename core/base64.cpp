#include "core/base64.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "core/arch/base64_simd.h"
#include "core/arch/cpuid.h"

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

// The scalar codec. Each half continues from wherever a vector loop (core/arch/base64_simd.h)
// stopped, which is always a group boundary, so the rules for the end of the input live only here.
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

enum class Codec { kPlain, kSsse3, kAvx2 };

// The best codec this CPU runs, found once.
Codec best_codec() {
  static const Codec best = [] {
    const arch::x86_features& cpu = arch::x86();
    if (cpu.avx2) return Codec::kAvx2;
    if (cpu.ssse3) return Codec::kSsse3;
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
  switch (choose_codec(flags)) {
    case Codec::kAvx2:
      o = simd::encode_avx2(s, srclen, o);
      break;
    case Codec::kSsse3:
      o = simd::encode_ssse3(s, srclen, o);
      break;
    case Codec::kPlain:
      break;
  }
  o = encode_scalar(s, srclen, o);
  *outlen = static_cast<std::size_t>(o - out);
}

int base64_decode(const char* src, std::size_t srclen, char* out, std::size_t* outlen, int flags) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  const unsigned char* const end = s + srclen;
  auto* o = reinterpret_cast<unsigned char*>(out);
  switch (choose_codec(flags)) {
    case Codec::kAvx2:
      simd::decode_avx2(s, end, o);
      break;
    case Codec::kSsse3:
      simd::decode_ssse3(s, end, o);
      break;
    case Codec::kPlain:
      break;
  }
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
