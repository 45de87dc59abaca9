// The vector codecs against the plain one: same result, same length and the same bytes in the
// whole output buffer, over valid, unpadded and corrupted input of every length up to 300.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"

namespace b64 = tarn::core::base64;

namespace {

// Bytes past the room the contract asks for; none of them may change.
constexpr std::size_t kGuard = 40;
constexpr char kFill = '\xA5';
constexpr std::size_t kMaxLength = 300;

struct Codec {
  const char* name;
  int flags;
};
// kForcePlain is the reference; zero is whatever this CPU runs best.
const Codec kCodecs[] = {{"ssse3", b64::kForceSsse3}, {"avx2", b64::kForceAvx2}, {"best", 0}};

struct Outcome {
  int result;
  std::size_t outlen;
  std::string buffer;  // the caller's whole buffer, guard included
};

Outcome decode_with(const std::string& text, int flags) {
  // An input of exactly its length, so that a read past its end shows under AddressSanitizer.
  const std::vector<char> input(text.begin(), text.end());
  const std::size_t room = text.size() / 4 * 3 + text.size() % 4 * 3 / 4;
  Outcome outcome{-1, 99999, std::string(room + kGuard, kFill)};
  outcome.result =
      b64::base64_decode(input.data(), input.size(), outcome.buffer.data(), &outcome.outlen, flags);
  return outcome;
}

Outcome encode_with(const std::string& bytes, int flags) {
  const std::vector<char> input(bytes.begin(), bytes.end());
  Outcome outcome{0, 99999, std::string((bytes.size() + 2) / 3 * 4 + kGuard, kFill)};
  b64::base64_encode(input.data(), input.size(), outcome.buffer.data(), &outcome.outlen, flags);
  return outcome;
}

std::string printable(const std::string& text) {
  std::string shown;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += ch;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    }
  }
  return shown;
}

::testing::AssertionResult same_as_plain(const std::string& input, const Codec& codec,
                                         bool decoding) {
  const Outcome want =
      decoding ? decode_with(input, b64::kForcePlain) : encode_with(input, b64::kForcePlain);
  const Outcome got = decoding ? decode_with(input, codec.flags) : encode_with(input, codec.flags);
  if (got.result == want.result && got.outlen == want.outlen && got.buffer == want.buffer) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << codec.name << (decoding ? " decode" : " encode") << " of " << input.size()
         << " bytes \"" << printable(input) << "\": result " << got.result << " (plain "
         << want.result << "), outlen " << got.outlen << " (plain " << want.outlen << "), buffer "
         << (got.buffer == want.buffer ? "same" : "differs");
}

std::string random_bytes(std::size_t n, std::mt19937& generator) {
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(generator());
  return bytes;
}

std::string encoded(const std::string& bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, '\0');
  std::size_t outlen = 0;
  b64::base64_encode(bytes.data(), bytes.size(), text.data(), &outlen, b64::kForcePlain);
  return text;
}

// Alphabet text of exactly n characters, without padding.
std::string random_text(std::size_t n, std::mt19937& generator) {
  return encoded(random_bytes(n, generator)).substr(0, n);
}

}  // namespace

TEST(Base64Simd, EncodeMatchesPlainAtEveryLength) {
  std::mt19937 generator(1);
  for (const Codec& codec : kCodecs) {
    for (std::size_t n = 0; n <= kMaxLength; ++n) {
      ASSERT_TRUE(same_as_plain(random_bytes(n, generator), codec, false));
    }
    // Bytes that reach every character of the alphabet in every lane.
    std::string ramp;
    for (int i = 0; i < 3 * 256; ++i) ramp += static_cast<char>(i * 37 + i / 256);
    ASSERT_TRUE(same_as_plain(ramp, codec, false));
  }
}

TEST(Base64Simd, DecodeMatchesPlainOnValidAndUnpaddedText) {
  std::mt19937 generator(2);
  for (const Codec& codec : kCodecs) {
    for (std::size_t n = 0; n <= kMaxLength; ++n) {
      // Padded encodings and plain alphabet runs of any length (unpadded when not a multiple
      // of 4).
      ASSERT_TRUE(same_as_plain(encoded(random_bytes(n * 3 / 4, generator)), codec, true));
      ASSERT_TRUE(same_as_plain(random_text(n, generator), codec, true));
    }
  }
}

TEST(Base64Simd, DecodeMatchesPlainOnCorruptedText) {
  std::mt19937 generator(3);
  for (const Codec& codec : kCodecs) {
    for (std::size_t n = 1; n <= kMaxLength; ++n) {
      const std::string bases[] = {random_text(n, generator),
                                   encoded(random_bytes(n * 3 / 4, generator))};
      for (const std::string& base : bases) {
        for (std::size_t at = 0; at < base.size(); ++at) {
          // A random byte (mostly outside the alphabet), and padding in the middle.
          for (const char bad : {static_cast<char>(generator()), '='}) {
            std::string text = base;
            text[at] = bad;
            ASSERT_TRUE(same_as_plain(text, codec, true));
          }
        }
      }
    }
  }
}

TEST(Base64Simd, DecodeMatchesPlainForEveryByteAtEveryLanePosition) {
  // 64 characters span two AVX2 blocks and four SSSE3 blocks; each byte value goes to each slot.
  std::mt19937 generator(4);
  const std::string base = random_text(64 + 7, generator);
  for (const Codec& codec : kCodecs) {
    for (std::size_t at = 0; at < 64; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text = base;
        text[at] = static_cast<char>(byte);
        ASSERT_TRUE(same_as_plain(text, codec, true));
      }
    }
  }
}
