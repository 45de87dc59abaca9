// Base64 (RFC 4648, standard alphabet, "=" padding) between bytes and text: a fast pair on a
// one-shot codec, and a portable pair over the alphabet text with lenient decoding.
// Every function is reentrant and keeps no state between calls.
//
//   encode("abc") == "YWJj"   encode("ab") == "YWI="   encode("a") == "YQ=="
//   decode_old("YWI") == "ab"   decode_old("YW Jj") == "a"   decode_old("YWJj=YWJj") == "abc"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/conv.h"

namespace tarn::core::base64 {

/// The 64-character alphabet in its standard order: "A".."Z", "a".."z", "0".."9", "+", "/".
extern const fbstring base64_chars;

// Flags of the one-shot codec. Zero picks the best codec for this CPU. A "force" flag asks for
// one codec; when that codec is not available here, the best available one runs instead (every
// codec gives the same results).
inline constexpr int kForceAvx2 = 1 << 0;
inline constexpr int kForcePlain = 1 << 3;
inline constexpr int kForceSsse3 = 1 << 4;

/// Encodes `srclen` bytes at `src` into `out`, which must have room for 4 * ceil(srclen / 3)
/// characters; always pads with "=". Sets `*outlen` to the number of characters written (exactly
/// that size). No terminating zero is written.
void base64_encode(const char* src, std::size_t srclen, char* out, std::size_t* outlen, int flags);

/// Decodes `srclen` characters at `src` into `out`, which must have room for floor(3 * srclen / 4)
/// bytes (never more is written). Decoding stops at the first character that is not part of the
/// alphabet, at a misplaced "=", or at anything after the padding. Bytes are written eagerly: two
/// characters of a group give one byte, three give two. `*outlen` is always set to the bytes
/// written.
/// Returns 1 when every character decoded and the input ended on a group boundary (a length
/// divisible by 4, or correct "=" / "==" padding at the very end); 0 otherwise, including for
/// unpadded input.
///   "YWJj" -> 1, "abc"   "YWI=" -> 1, "ab"   "" -> 1, ""
///   "YWI" -> 0, "ab"     "YQ=" -> 0, "a"     "YW Jj" -> 0, "a"     "YWJj=YWJj" -> 0, "abc"
int base64_decode(const char* src, std::size_t srclen, char* out, std::size_t* outlen, int flags);

/// Encodes `length` bytes into padded Base64 text of 4 * ceil(length / 3) characters.
/// `bytes` may be null when `length` is 0. Throws std::length_error when the text would exceed the
/// string's size limit.
fbstring encode(const std::uint8_t* bytes, std::size_t length);

/// Decodes with the one-shot codec and returns the bytes it decoded, valid or not (see
/// `base64_decode`); a text shorter than two characters gives an empty array. Throws
/// std::length_error("FBVector exceeded max size.") when the output would exceed the array's
/// size limit.
fbvector<std::uint8_t> decode(std::string_view text);

/// Same text as `encode`, built one character at a time from `base64_chars`.
fbstring encode_old(const std::uint8_t* bytes, std::size_t length);

/// Lenient decoder: reads up to the first "=" or the first character that is not a letter, digit,
/// "+" or "/", and ignores the rest. A final group of k characters yields k - 1 bytes.
///   "YWJj" -> "abc"   "YWI" -> "ab"   "Y" -> ""   "YW Jj" -> "a"   "YWJj=YWJj" -> "abc"
fbvector<std::uint8_t> decode_old(std::string_view text);

}  // namespace tarn::core::base64
