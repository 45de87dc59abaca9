// Base64 encoding and decoding against OpenSSL's block functions and a plain copy of the bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "core/base64.h"

namespace tarn::bench {
namespace {

namespace b64 = core::base64;

// The label becomes the middle part of a benchmark's name; bytes counts the raw data, before
// encoding.
struct Size {
  const char* label;
  std::size_t bytes;
};
// Each size leaves a remainder of 1 when divided by 3 (1024 = 3 * 341 + 1), so the text always
// ends in a padded group.
constexpr Size kSizes[] = {{"1KiB", 1 << 10}, {"64KiB", 64 << 10}, {"1MiB", 1 << 20}};

// Seeding with the size gives every benchmark of one size identical bytes, so the codecs work on
// the same data.
std::vector<char> random_bytes(std::size_t n) {
  std::mt19937 generator(static_cast<unsigned>(n));
  std::vector<char> bytes(n);
  for (auto& b : bytes) b = static_cast<char>(generator());
  return bytes;
}

std::vector<char> encoded(const std::vector<char>& bytes) {
  // Rounds up to whole groups of 3 bytes, 4 characters each: 1024 bytes give 1026 / 3 * 4 = 1368
  // characters.
  std::vector<char> text((bytes.size() + 2) / 3 * 4);
  std::size_t outlen = 0;
  // One fixed codec prepares the text, so every decoder of a given size reads the same input,
  // whichever flags are being measured.
  b64::base64_encode(bytes.data(), bytes.size(), text.data(), &outlen, b64::kForcePlain);
  return text;
}

// Every benchmark counts the raw bytes, so that all figures of one size compare directly.
void encode_with_flags(benchmark::State& state, std::size_t n, int flags) {
  const std::vector<char> in = random_bytes(n);
  std::vector<char> out((n + 2) / 3 * 4);
  std::size_t outlen = 0;
  for (auto _ : state) {
    b64::base64_encode(in.data(), in.size(), out.data(), &outlen, flags);
    // Together these two calls make the compiler treat the output as read, so it cannot drop the
    // encoding as dead work.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void encode_openssl(benchmark::State& state, std::size_t n) {
  const std::vector<char> in = random_bytes(n);
  std::vector<unsigned char> out((n + 2) / 3 * 4 + 1);  // EVP_EncodeBlock adds a zero
  for (auto _ : state) {
    const int written = EVP_EncodeBlock(
        out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(n));
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void decode_with_flags(benchmark::State& state, std::size_t n, int flags) {
  const std::vector<char> text = encoded(random_bytes(n));
  // Room for full groups, padding included: 1368 characters give 1026 bytes, two more than the
  // 1024 raw ones.
  std::vector<char> out(text.size() / 4 * 3);
  std::size_t outlen = 0;
  for (auto _ : state) {
    const int ok = b64::base64_decode(text.data(), text.size(), out.data(), &outlen, flags);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  // Checked after the loop to stay out of the timing, so it sees the last iteration's length. An
  // error here replaces the figure in the ratio table.
  if (outlen != n) state.SkipWithError("decoded length differs");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void decode_openssl(benchmark::State& state, std::size_t n) {
  const std::vector<char> text = encoded(random_bytes(n));
  std::vector<unsigned char> out(text.size() / 4 * 3);
  int written = 0;
  for (auto _ : state) {
    written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size()));
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  // EVP_DecodeBlock counts padding as decoded zeros, returning 1026 for 1024 raw bytes, so only a
  // smaller count is an error. The cast keeps the comparison signed: its failure value of -1 would
  // otherwise turn into a huge unsigned number and pass.
  if (written < static_cast<int>(n)) state.SkipWithError("EVP_DecodeBlock failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Serves as a yardstick for both directions, moving n raw bytes in each.
void copy_bytes(benchmark::State& state, std::size_t n) {
  const std::vector<char> in = random_bytes(n);
  std::vector<char> out(n);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

}  // namespace

// The reporter splits a name at its last slash: "base64.encode/1KiB/ours" is figure
// "base64.encode/1KiB", role "ours". Roles beginning with "ours" are judged, the others are
// yardsticks.
void register_base64() {
  for (const Size& size : kSizes) {
    const std::string encode = std::string("base64.encode/") + size.label + "/";
    const std::string decode = std::string("base64.decode/") + size.label + "/";
    const std::size_t n = size.bytes;
    // "ours": the codec the CPU gets by default; "ours-ssse3": flag 16, what encode()/decode()
    // ask for; "scalar": the portable fallback.
    benchmark::RegisterBenchmark((encode + "ours").c_str(), encode_with_flags, n, 0);
    benchmark::RegisterBenchmark((encode + "ours-ssse3").c_str(), encode_with_flags, n,
                                 b64::kForceSsse3);
    benchmark::RegisterBenchmark((encode + "scalar").c_str(), encode_with_flags, n,
                                 b64::kForcePlain);
    // The goals in main.cpp look up this role by its exact spelling, so renaming it would leave
    // them unchecked.
    benchmark::RegisterBenchmark((encode + "openssl").c_str(), encode_openssl, n);
    benchmark::RegisterBenchmark((encode + "memcpy").c_str(), copy_bytes, n);
    benchmark::RegisterBenchmark((decode + "ours").c_str(), decode_with_flags, n, 0);
    benchmark::RegisterBenchmark((decode + "ours-ssse3").c_str(), decode_with_flags, n,
                                 b64::kForceSsse3);
    benchmark::RegisterBenchmark((decode + "scalar").c_str(), decode_with_flags, n,
                                 b64::kForcePlain);
    benchmark::RegisterBenchmark((decode + "openssl").c_str(), decode_openssl, n);
    benchmark::RegisterBenchmark((decode + "memcpy").c_str(), copy_bytes, n);
  }
}

}  // namespace tarn::bench
