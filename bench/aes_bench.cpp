// AES-128, AES-192 and AES-256 in ECB, CBC and CFB over 64 KiB against OpenSSL's EVP in the same
// mode. Both sides set the key up on every call, as our one-call interface does.
// "ours" is the backend chosen for this CPU. Where blocks run in parallel, the narrower backends
// are yardsticks too ("aesni", "vaes256": does the wider one pay?), and for AES-128 the portable
// table cipher ("table").
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "core/aes.h"

namespace tarn::bench {
namespace {

constexpr std::uint32_t kBytes = 64 * 1024;

enum class Mode { kEcb, kCbc, kCfb };

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

// One call of ours, returning the new array it allocated.
std::uint8_t* run_ours(const core::AES& aes, Mode mode, bool encrypt, const std::uint8_t* in,
                       const std::uint8_t* key, const std::uint8_t* iv) {
  std::uint32_t out_len = 0;
  switch (mode) {
    case Mode::kEcb:
      return encrypt ? aes.EncryptECB(in, kBytes, key, out_len) : aes.DecryptECB(in, kBytes, key);
    case Mode::kCbc:
      return encrypt ? aes.EncryptCBC(in, kBytes, key, iv, out_len)
                     : aes.DecryptCBC(in, kBytes, key, iv);
    case Mode::kCfb:
      return encrypt ? aes.EncryptCFB(in, kBytes, key, iv, out_len)
                     : aes.DecryptCFB(in, kBytes, key, iv);
  }
  return nullptr;
}

void aes_ours(benchmark::State& state, int key_bits, Mode mode, bool encrypt,
              core::AES::Backend backend) {
  const core::AES aes(key_bits, backend);
  if (aes.backend() != backend && backend != core::AES::Backend::kBest) {
    state.SkipWithError("backend not available on this CPU");
    return;
  }
  const auto in = random_bytes(kBytes, 1);
  const auto key = random_bytes(32, 2);
  const auto iv = random_bytes(16, 3);
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> out(
        run_ours(aes, mode, encrypt, in.data(), key.data(), iv.data()));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}

const EVP_CIPHER* evp_cipher(int key_bits, Mode mode) {
  switch (mode) {
    case Mode::kEcb:
      return key_bits == 128   ? EVP_aes_128_ecb()
             : key_bits == 192 ? EVP_aes_192_ecb()
                               : EVP_aes_256_ecb();
    case Mode::kCbc:
      return key_bits == 128   ? EVP_aes_128_cbc()
             : key_bits == 192 ? EVP_aes_192_cbc()
                               : EVP_aes_256_cbc();
    case Mode::kCfb:
      return key_bits == 128   ? EVP_aes_128_cfb128()
             : key_bits == 192 ? EVP_aes_192_cfb128()
                               : EVP_aes_256_cfb128();
  }
  return nullptr;
}

// A new output array per call too, so that both sides do the same work around the cipher.
void aes_openssl(benchmark::State& state, int key_bits, Mode mode, bool encrypt) {
  const auto in = random_bytes(kBytes, 1);
  const auto key = random_bytes(32, 2);
  const auto iv = random_bytes(16, 3);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  const EVP_CIPHER* cipher = evp_cipher(key_bits, mode);
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[kBytes + 16]);
    int n = 0;
    int last = 0;
    const bool ok = EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(),
                                      encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                    EVP_CipherUpdate(ctx.get(), out.get(), &n, in.data(), kBytes) == 1 &&
                    EVP_CipherFinal_ex(ctx.get(), out.get() + n, &last) == 1;
    if (!ok) {
      state.SkipWithError("EVP cipher failed");
      break;
    }
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}

}  // namespace

void register_aes() {
  struct ModeName {
    Mode mode;
    const char* name;
  };
  const ModeName modes[] = {{Mode::kEcb, "ecb"}, {Mode::kCbc, "cbc"}, {Mode::kCfb, "cfb"}};
  using Backend = core::AES::Backend;
  for (const int bits : {128, 192, 256}) {
    for (const ModeName& m : modes) {
      for (const bool encrypt : {true, false}) {
        const std::string figure = "aes" + std::to_string(bits) + "." + m.name + "." +
                                   (encrypt ? "encrypt" : "decrypt") + "/64KiB/";
        benchmark::RegisterBenchmark((figure + "ours").c_str(), aes_ours, bits, m.mode, encrypt,
                                     Backend::kBest);
        benchmark::RegisterBenchmark((figure + "openssl").c_str(), aes_openssl, bits, m.mode,
                                     encrypt);
        const bool parallel = m.mode == Mode::kEcb || !encrypt;
        const Backend best = core::AES(bits).backend();
        if (parallel && best != Backend::kAesNi && best != Backend::kTable) {
          benchmark::RegisterBenchmark((figure + "aesni").c_str(), aes_ours, bits, m.mode, encrypt,
                                       Backend::kAesNi);
          if (best == Backend::kVaes512) {
            benchmark::RegisterBenchmark((figure + "vaes256").c_str(), aes_ours, bits, m.mode,
                                         encrypt, Backend::kVaes256);
          }
        }
        if (bits == 128) {
          benchmark::RegisterBenchmark((figure + "table").c_str(), aes_ours, bits, m.mode, encrypt,
                                       Backend::kTable);
        }
      }
    }
  }
}

}  // namespace tarn::bench
