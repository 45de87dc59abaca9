// Base64: the input as text through both decoders, and as bytes through both encoders. Every
// codec of the one-shot interface must agree with the portable one, and encoding must round-trip.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/base64.h"
#include "fuzz/fuzz_check.h"

namespace b64 = tarn::core::base64;
using Bytes = tarn::fbvector<std::uint8_t>;

namespace {

// Runs the one-shot decoder with `flags` into a buffer of exactly the documented room, so that
// AddressSanitizer sees any write past it, and returns its result and output.
int decode_with(std::string_view text, int flags, Bytes& out) {
  const std::size_t room = text.size() * 3 / 4;
  const std::unique_ptr<char[]> buffer(new char[room]);
  std::size_t written = room + 1;
  const int result = b64::base64_decode(text.data(), text.size(), buffer.get(), &written, flags);
  FUZZ_CHECK(written <= room);
  out.assign(buffer.get(), buffer.get() + written);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Decoding arbitrary text: every codec gives the same result and bytes.
  Bytes best;
  const int best_result = decode_with(text, 0, best);
  for (const int flags : {b64::kForcePlain, b64::kForceSsse3, b64::kForceAvx2}) {
    Bytes forced;
    FUZZ_CHECK(decode_with(text, flags, forced) == best_result);
    FUZZ_CHECK(forced == best);
  }
  const Bytes decoded = b64::decode(text);
  FUZZ_CHECK(text.size() < 2 || decoded == best);
  FUZZ_CHECK(text.size() >= 2 || decoded.empty());

  // Whatever a decoder returns encodes and decodes back to itself.
  const Bytes lenient = b64::decode_old(text);
  for (const Bytes* bytes : {&decoded, &lenient}) {
    const tarn::fbstring encoded = b64::encode(bytes->data(), bytes->size());
    FUZZ_CHECK(b64::decode(encoded) == *bytes);
  }

  // The input as bytes: both encoders agree, the text is canonical and decodes back exactly.
  const tarn::fbstring encoded = b64::encode(data, size);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  FUZZ_CHECK(b64::encode_old(data, size) == encoded);
  for (const int flags : {0, b64::kForcePlain, b64::kForceSsse3, b64::kForceAvx2}) {
    const std::unique_ptr<char[]> forced(new char[encoded.size()]);
    std::size_t written = 0;
    b64::base64_encode(reinterpret_cast<const char*>(data), size, forced.get(), &written, flags);
    FUZZ_CHECK(written == encoded.size());
    FUZZ_CHECK(std::string_view(forced.get(), written) == encoded);
    Bytes back;
    FUZZ_CHECK(decode_with(encoded, flags, back) == 1);
    FUZZ_CHECK(back == Bytes(data, data + size));
  }
  FUZZ_CHECK(b64::decode_old(encoded) == Bytes(data, data + size));
  return 0;
}
