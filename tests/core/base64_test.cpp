/*
 * Two layers of the base64 code are tested: the pointer functions base64_encode and base64_decode,
 * which write to a caller's buffer and report its used length, and encode, decode and their _old
 * counterparts, which return containers. Tables fix known encodings and what remains of malformed
 * input. Seeded random bytes then drive round trips, with encode_old as the reference for the
 * large one. The final test asks for sizes that no container can hold.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace b64 = tarn::core::base64;
using Bytes = tarn::fbvector<std::uint8_t>;
using tarn::fbstring;

namespace {

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The same seed gives the same bytes on each run, so a failure can be repeated; the cast keeps the
// low 8 bits of each draw.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

}  // namespace

TEST(Base64, AlphabetIsInStandardOrder) {
  EXPECT_EQ(b64::base64_chars, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Base64, KnownVectorsWithAllFourFunctions) {
  struct Row {
    Bytes bytes;
    fbstring text;
  };
  // Lengths cover all three padding cases, and the 0xFF and 0xFB rows reach the last two
  // characters of the alphabet. For example, FB FF splits into 111110, 111111 and 1111 filled up
  // with 00, that is 62, 63 and 60, giving "+/8" and one "=".
  const Row rows[] = {
      {bytes_of(""), ""},
      {bytes_of("a"), "YQ=="},
      {bytes_of("ab"), "YWI="},
      {bytes_of("abc"), "YWJj"},
      {bytes_of("f"), "Zg=="},
      {bytes_of("fo"), "Zm8="},
      {bytes_of("foo"), "Zm9v"},
      {bytes_of("foob"), "Zm9vYg=="},
      {bytes_of("fooba"), "Zm9vYmE="},
      {bytes_of("foobar"), "Zm9vYmFy"},
      {{0xFF, 0xFE, 0xFD}, "//79"},
      {{0xFB, 0xFF}, "+/8="},
      {{0x00}, "AA=="},
      {{0x00, 0x00, 0x00, 0x00}, "AAAAAA=="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(b64::encode(row.bytes.data(), row.bytes.size()), row.text);
    EXPECT_EQ(b64::encode_old(row.bytes.data(), row.bytes.size()), row.text);
    EXPECT_EQ(b64::decode(row.text), row.bytes);
    EXPECT_EQ(b64::decode_old(row.text), row.bytes);
  }
  EXPECT_EQ(b64::encode(nullptr, 0), "");
  EXPECT_EQ(b64::encode_old(nullptr, 0), "");
}

// A result of 0 still comes with usable output: outlen counts the bytes completed before the
// fault. In "YW Jj", Y and W carry 12 bits, enough for "a", and the 4 left over are dropped.
TEST(Base64, OneShotDecodeResultAndPartialOutput) {
  struct Row {
    std::string text;
    int result;
    std::string bytes;
  };
  const Row rows[] = {
      {"", 1, ""},
      {"YWJj", 1, "abc"},
      {"YWI=", 1, "ab"},
      {"YQ==", 1, "a"},
      {"Zm9vYmFy", 1, "foobar"},
      {"YWI", 0, "ab"},  // unpadded: rejected, bytes still reported
      {"YW", 0, "a"},
      {"Y", 0, ""},
      {"YQ=", 0, "a"},
      {"YW Jj", 0, "a"},  // whitespace is invalid
      {"YWJj=YWJj", 0, "abc"},
      {"YWJj\n", 0, "abc"},
      {"YQ=x", 0, "a"},
      {"YQ==x", 0, "a"},  // nothing may follow the padding
      {"YQ===", 0, "a"},
      {"YWI=YWJj", 0, "ab"},
      {"Y===", 0, ""},
      {"====", 0, ""},
      {"-_8=", 0, ""},  // URL-safe characters are not part of the alphabet
      {"YWJjYWJj\x80YWJj", 0, "abcabc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    for (const int flags : {0, b64::kForcePlain, b64::kForceSsse3, b64::kForceAvx2}) {
      SCOPED_TRACE(flags);
      char out[16] = {};
      // Starts at a wrong value, so a call that never sets the length can't pass as one that
      // decoded nothing.
      std::size_t outlen = 999;
      EXPECT_EQ(b64::base64_decode(row.text.data(), row.text.size(), out, &outlen, flags),
                row.result);
      EXPECT_EQ(std::string(out, outlen), row.bytes);
    }
  }
}

TEST(Base64, OneShotDecodeStopsInsideLongInput) {
  // A valid prefix of 36 characters, then a bad one: exactly the 27 bytes before it.
  const Bytes bytes = random_bytes(27, 7);
  // 27 is a multiple of 3, so the encoding has no padding and the "!" directly follows alphabet
  // characters. The valid text after it must not be decoded.
  const std::string text = b64::encode(bytes.data(), bytes.size()) + "!" + "YWJj";
  std::string out(text.size(), '\0');
  std::size_t outlen = 0;
  EXPECT_EQ(b64::base64_decode(text.data(), text.size(), out.data(), &outlen, 0), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + outlen), bytes);
}

// decode returns no status, so malformed text yields its leading bytes instead of an error. "Yz"
// is 011000 110011: the first 8 bits make 0x63, and the remaining 0011 is discarded although it
// isn't zero.
TEST(Base64, DecodeReturnsWhatTheCodecDecoded) {
  EXPECT_EQ(b64::decode("YWI"), bytes_of("ab"));
  EXPECT_EQ(b64::decode("YW Jj"), bytes_of("a"));
  EXPECT_EQ(b64::decode("YWJj=YWJj"), bytes_of("abc"));
  EXPECT_EQ(b64::decode("Y"), Bytes{});
  EXPECT_EQ(b64::decode("Yz"), Bytes{0x63});
  EXPECT_EQ(b64::decode("!!!!"), Bytes{});
}

// Missing padding is accepted here: "YWJjYQ" gives "abca". A single leftover character holds only
// 6 bits, so "YWJjY" ends at "abc".
TEST(Base64, DecodeOldStopsAtFirstPaddingOrForeignCharacter) {
  struct Row {
    std::string text;
    std::string bytes;
  };
  const Row rows[] = {
      {"YWJj", "abc"},       {"YWI", "ab"}, {"Y", ""},     {"YW Jj", "a"},
      {"YWJj=YWJj", "abc"},  {"YQ==", "a"}, {"YQ", "a"},   {"YWJjYQ", "abca"},
      {"YWJj\nYWJj", "abc"}, {"-_8=", ""},  {"=YWJj", ""}, {"YWJjY", "abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(b64::decode_old(row.text), bytes_of(row.bytes));
  }
}

TEST(Base64, EncodeThenDecodeEveryShortLength) {
  for (std::size_t n = 0; n <= 64; ++n) {
    SCOPED_TRACE(n);
    const Bytes bytes = random_bytes(n, static_cast<unsigned>(n));
    const fbstring text = b64::encode(bytes.data(), bytes.size());
    // Each started group of 3 bytes takes 4 characters: 1 byte gives 4, and 64 bytes give 88.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(text, b64::encode_old(bytes.data(), bytes.size()));
    EXPECT_EQ(b64::decode(text), bytes);
    EXPECT_EQ(b64::decode_old(text), bytes);
  }
}

TEST(Base64, EveryCodecFlagGivesTheSameLargeResult) {
  // 100003 is one more than a multiple of 3, so the text of 133340 characters ends in two padding
  // characters.
  const Bytes bytes = random_bytes(100003, 42);
  const fbstring text = b64::encode_old(bytes.data(), bytes.size());
  for (const int flags : {0, b64::kForcePlain, b64::kForceSsse3, b64::kForceAvx2}) {
    SCOPED_TRACE(flags);
    std::string out(text.size(), ' ');
    std::size_t outlen = 0;
    b64::base64_encode(reinterpret_cast<const char*>(bytes.data()), bytes.size(), out.data(),
                       &outlen, flags);
    EXPECT_EQ(outlen, text.size());
    // A plain truth check keeps a mismatch from printing both long strings.
    EXPECT_TRUE(out == text);

    // Sized to exactly the decoded length, leaving no spare room for the padding.
    Bytes back(bytes.size());
    ASSERT_EQ(b64::base64_decode(text.data(), text.size(), reinterpret_cast<char*>(back.data()),
                                 &outlen, flags),
              1);
    EXPECT_EQ(outlen, bytes.size());
    EXPECT_TRUE(back == bytes);
  }
}

TEST(Base64, OversizedOutputIsALengthError) {
  // Only the length is looked at before the size check; the view's characters are never read.
  const char dummy[4] = {};
  const std::string_view huge(dummy, std::numeric_limits<std::size_t>::max() - 8);
  try {
    b64::decode(huge);
    // Reached only if decode returns normally, which would otherwise let the test pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "FBVector exceeded max size.");
  }
  // At this length n + 2 wraps around to 1, so the usual (n + 2) / 3 * 4 would come to 0. The test
  // insists on an exception rather than an empty result.
  EXPECT_THROW(b64::encode(nullptr, std::numeric_limits<std::size_t>::max()), std::length_error);
  EXPECT_THROW(b64::encode_old(nullptr, std::numeric_limits<std::size_t>::max()),
               std::length_error);
}
