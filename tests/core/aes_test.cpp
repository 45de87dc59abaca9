#include "core/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using tarn::core::AES;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes hex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t k = 0; k < n; ++k) {
    text += digits[bytes[k] >> 4];
    text += digits[bytes[k] & 15];
  }
  return text;
}

std::string to_hex(const Bytes& bytes) { return to_hex(bytes.data(), bytes.size()); }

Bytes random_bytes(std::mt19937& generator, std::size_t n) {
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

enum class Mode { ECB, CBC, CFB };

// Runs one raw operation and takes ownership of its result.
Bytes encrypt(const AES& aes, Mode mode, const Bytes& in, const Bytes& key, const Bytes& iv) {
  std::uint32_t out_len = 12345;
  std::unique_ptr<std::uint8_t[]> out;
  const auto n = static_cast<std::uint32_t>(in.size());
  switch (mode) {
    case Mode::ECB:
      out.reset(aes.EncryptECB(in.data(), n, key.data(), out_len));
      break;
    case Mode::CBC:
      out.reset(aes.EncryptCBC(in.data(), n, key.data(), iv.data(), out_len));
      break;
    case Mode::CFB:
      out.reset(aes.EncryptCFB(in.data(), n, key.data(), iv.data(), out_len));
      break;
  }
  return Bytes(out.get(), out.get() + out_len);
}

Bytes decrypt(const AES& aes, Mode mode, const Bytes& in, const Bytes& key, const Bytes& iv) {
  std::unique_ptr<std::uint8_t[]> out;
  const auto n = static_cast<std::uint32_t>(in.size());
  switch (mode) {
    case Mode::ECB:
      out.reset(aes.DecryptECB(in.data(), n, key.data()));
      break;
    case Mode::CBC:
      out.reset(aes.DecryptCBC(in.data(), n, key.data(), iv.data()));
      break;
    case Mode::CFB:
      out.reset(aes.DecryptCFB(in.data(), n, key.data(), iv.data()));
      break;
  }
  return Bytes(out.get(), out.get() + in.size());
}

// The same operation through OpenSSL, without padding of its own.
Bytes openssl_crypt(Mode mode, bool encrypting, const Bytes& in, const Bytes& key,
                    const Bytes& iv) {
  const EVP_CIPHER* cipher = nullptr;
  const std::size_t bits = key.size() * 8;
  switch (mode) {
    case Mode::ECB:
      cipher = bits == 128   ? EVP_aes_128_ecb()
               : bits == 192 ? EVP_aes_192_ecb()
                             : EVP_aes_256_ecb();
      break;
    case Mode::CBC:
      cipher = bits == 128   ? EVP_aes_128_cbc()
               : bits == 192 ? EVP_aes_192_cbc()
                             : EVP_aes_256_cbc();
      break;
    case Mode::CFB:
      cipher = bits == 128   ? EVP_aes_128_cfb128()
               : bits == 192 ? EVP_aes_192_cfb128()
                             : EVP_aes_256_cfb128();
      break;
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  Bytes out(in.size() + 32);
  int len = 0;
  int tail = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(),
                              mode == Mode::ECB ? nullptr : iv.data(), encrypting ? 1 : 0),
            1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())),
            1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail), 1);
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

std::string construction_error(int key_bits) {
  try {
    AES aes(key_bits);
  } catch (const char* text) {
    return text;
  }
  return "";
}

const char* const kPlainBlocks =
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";

}  // namespace

TEST(Aes, KeyLengthsAndTheirError) {
  EXPECT_EQ(construction_error(128), "");
  EXPECT_EQ(construction_error(192), "");
  EXPECT_EQ(construction_error(256), "");
  for (int bits : {100, 0, -128, 64, 512, 129}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(construction_error(bits), "Incorrect key length");
  }
}

TEST(Aes, StandardExampleVectors) {
  struct Row {
    int bits;
    std::string key;
    std::string plain;
    std::string cipher;
  };
  const Row rows[] = {
      {128, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bits);
    const AES aes(row.bits);
    EXPECT_EQ(to_hex(encrypt(aes, Mode::ECB, hex(row.plain), hex(row.key), {})), row.cipher);
    EXPECT_EQ(to_hex(decrypt(aes, Mode::ECB, hex(row.cipher), hex(row.key), {})), row.plain);
  }
}

TEST(Aes, ModeVectorsOfFourBlocks) {
  const std::string key128 = "2b7e151628aed2a6abf7158809cf4f3c";
  const std::string key192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
  const std::string key256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
  const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
  struct Row {
    const char* name;
    Mode mode;
    int bits;
    std::string key;
    std::string cipher;
  };
  const Row rows[] = {
      {"ECB-AES128", Mode::ECB, 128, key128,
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
       "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
      {"ECB-AES192", Mode::ECB, 192, key192,
       "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
       "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
      {"ECB-AES256", Mode::ECB, 256, key256,
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
       "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
      {"CBC-AES128", Mode::CBC, 128, key128,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"CBC-AES192", Mode::CBC, 192, key192,
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"CBC-AES256", Mode::CBC, 256, key256,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
      {"CFB128-AES128", Mode::CFB, 128, key128,
       "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
       "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
      {"CFB128-AES192", Mode::CFB, 192, key192,
       "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
       "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
      {"CFB128-AES256", Mode::CFB, 256, key256,
       "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
       "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const AES aes(row.bits);
    EXPECT_EQ(to_hex(encrypt(aes, row.mode, hex(kPlainBlocks), hex(row.key), iv)), row.cipher);
    EXPECT_EQ(to_hex(decrypt(aes, row.mode, hex(row.cipher), hex(row.key), iv)), kPlainBlocks);
  }
}

TEST(Aes, AgreesWithOpenSslOnRandomInputs) {
  std::mt19937 generator(20240607);
  for (int bits : {128, 192, 256}) {
    const AES aes(bits);
    for (Mode mode : {Mode::ECB, Mode::CBC, Mode::CFB}) {
      for (int trial = 0; trial < 40; ++trial) {
        // Mostly short inputs of every length, now and then a long one.
        const std::size_t n = trial % 10 == 9 ? 70000 + generator() % 5000 : generator() % 100;
        SCOPED_TRACE(testing::Message()
                     << bits << " bits, mode " << static_cast<int>(mode) << ", " << n << " bytes");
        const Bytes key = random_bytes(generator, bits / 8);
        const Bytes iv = random_bytes(generator, 16);
        const Bytes plain = random_bytes(generator, n);
        Bytes padded = plain;
        padded.resize((n + 15) / 16 * 16, 0);

        const Bytes cipher = encrypt(aes, mode, plain, key, iv);
        ASSERT_EQ(cipher, openssl_crypt(mode, true, padded, key, iv));
        ASSERT_EQ(decrypt(aes, mode, cipher, key, iv), padded);
      }
    }
  }
}

// Every backend this CPU runs, the table cipher included, against OpenSSL: both directions of
// every mode and key size, every length from 0 to 300 bytes and a few that fill the widest
// backend's 32-block groups, with the input, key and iv at unaligned addresses. Decryption gets
// lengths that are not a multiple of 16 too: the partial block comes back as zero bytes.
TEST(Aes, EveryBackendAgreesWithOpenSsl) {
  struct Named {
    AES::Backend backend;
    const char* name;
  };
  const Named all[] = {{AES::Backend::kTable, "table"},
                       {AES::Backend::kAesNi, "aesni"},
                       {AES::Backend::kVaes256, "vaes256"},
                       {AES::Backend::kVaes512, "vaes512"}};
  std::vector<Named> backends;
  for (const Named& b : all) {
    if (AES::backend_available(b.backend)) {
      backends.push_back(b);
    } else {
      std::printf("[ NOTE     ] backend %s is not available on this CPU\n", b.name);
    }
  }
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {511, 512, 513, 1031, 4111}) lengths.push_back(n);

  // Copies `bytes` to an address `offset` bytes past a 16-byte boundary.
  struct Unaligned {
    std::vector<std::uint8_t> storage;
    std::uint8_t* at;
    Unaligned(const Bytes& bytes, std::size_t offset) : storage(bytes.size() + 32) {
      const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
      at = storage.data() + (16 - address % 16) % 16 + offset;
      std::copy(bytes.begin(), bytes.end(), at);
    }
  };

  std::mt19937 generator(20261215);
  for (int bits : {128, 192, 256}) {
    std::vector<AES> objects;
    for (const Named& b : backends) {
      objects.emplace_back(bits, b.backend);
      ASSERT_EQ(objects.back().backend(), b.backend);
    }
    for (Mode mode : {Mode::ECB, Mode::CBC, Mode::CFB}) {
      for (std::size_t n : lengths) {
        const Bytes key = random_bytes(generator, bits / 8);
        const Bytes iv = random_bytes(generator, 16);
        const Bytes plain = random_bytes(generator, n);
        Bytes padded = plain;
        padded.resize((n + 15) / 16 * 16, 0);
        const Bytes want_cipher = openssl_crypt(mode, true, padded, key, iv);
        const Bytes cipher = random_bytes(generator, n);
        Bytes want_plain =
            openssl_crypt(mode, false, Bytes(cipher.begin(), cipher.end() - n % 16), key, iv);
        want_plain.resize(n, 0);

        const std::size_t offset = 1 + n % 15;
        const Unaligned plain_at(plain, offset), cipher_at(cipher, offset);
        const Unaligned key_at(key, 3), iv_at(iv, 7);
        const auto len = static_cast<std::uint32_t>(n);
        for (std::size_t b = 0; b < objects.size(); ++b) {
          SCOPED_TRACE(testing::Message() << backends[b].name << ", " << bits << " bits, mode "
                                          << static_cast<int>(mode) << ", " << n << " bytes");
          const AES& aes = objects[b];
          std::uint32_t out_len = 0;
          std::unique_ptr<std::uint8_t[]> out;
          std::unique_ptr<std::uint8_t[]> back;
          switch (mode) {
            case Mode::ECB:
              out.reset(aes.EncryptECB(plain_at.at, len, key_at.at, out_len));
              back.reset(aes.DecryptECB(cipher_at.at, len, key_at.at));
              break;
            case Mode::CBC:
              out.reset(aes.EncryptCBC(plain_at.at, len, key_at.at, iv_at.at, out_len));
              back.reset(aes.DecryptCBC(cipher_at.at, len, key_at.at, iv_at.at));
              break;
            case Mode::CFB:
              out.reset(aes.EncryptCFB(plain_at.at, len, key_at.at, iv_at.at, out_len));
              back.reset(aes.DecryptCFB(cipher_at.at, len, key_at.at, iv_at.at));
              break;
          }
          ASSERT_EQ(Bytes(out.get(), out.get() + out_len), want_cipher);
          ASSERT_EQ(Bytes(back.get(), back.get() + n), want_plain);
          if (mode == Mode::ECB && n % 16 == 0) {
            const std::string key_text(key.begin(), key.end());
            auto cut = want_plain;
            cut.erase(std::find(cut.begin(), cut.end(), 0), cut.end());
            ASSERT_EQ(aes.decrypt_ecb(tarn::fbvector<std::uint8_t>(cipher.begin(), cipher.end()),
                                      key_text),
                      tarn::fbvector<std::uint8_t>(cut.begin(), cut.end()));
          }
        }
      }
    }
  }
}

TEST(Aes, ForcedBackendGivesWayToTheBestAvailable) {
  EXPECT_EQ(AES(128, AES::Backend::kTable).backend(), AES::Backend::kTable);
  const AES::Backend best = AES(128).backend();
  EXPECT_NE(best, AES::Backend::kBest);
  EXPECT_TRUE(AES::backend_available(best));
  for (AES::Backend b : {AES::Backend::kAesNi, AES::Backend::kVaes256, AES::Backend::kVaes512}) {
    EXPECT_EQ(AES(256, b).backend(), AES::backend_available(b) ? b : best);
  }
}

TEST(Aes, EncryptionPadsWithZeroBytes) {
  const AES aes(128);
  const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  struct Row {
    std::uint32_t in;
    std::uint32_t out;
  };
  const Row rows[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}};
  std::mt19937 generator(7);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    const Bytes plain = random_bytes(generator, row.in);
    for (Mode mode : {Mode::ECB, Mode::CBC, Mode::CFB}) {
      EXPECT_EQ(encrypt(aes, mode, plain, key, Bytes(16, 0)).size(), row.out);
    }
  }

  // The seventeenth byte is encrypted in a block of its own, followed by fifteen zero bytes.
  Bytes seventeen = random_bytes(generator, 17);
  Bytes last_block(16, 0);
  last_block[0] = seventeen[16];
  const Bytes cipher = encrypt(aes, Mode::ECB, seventeen, key, {});
  EXPECT_EQ(Bytes(cipher.begin() + 16, cipher.end()), encrypt(aes, Mode::ECB, last_block, key, {}));
}

TEST(Aes, PaddedLengthBeyond32BitsIsRefusedBeforeReading) {
  const AES aes(128);
  const Bytes key(16, 1);
  const std::uint8_t byte = 0;
  std::uint32_t out_len = 0;
  EXPECT_THROW(aes.EncryptECB(&byte, 0xFFFFFFF1u, key.data(), out_len), std::bad_alloc);
  EXPECT_THROW(aes.EncryptCBC(&byte, 0xFFFFFFFFu, key.data(), key.data(), out_len), std::bad_alloc);
}

TEST(Aes, DecryptionLeavesATrailingPartialBlockZero) {
  const AES aes(128);
  const Bytes key(16, 3);
  const Bytes iv(16, 4);
  Bytes cipher = encrypt(aes, Mode::CBC, Bytes(16, 'a'), key, iv);
  cipher.insert(cipher.end(), {0xAA, 0xBB, 0xCC});
  for (Mode mode : {Mode::ECB, Mode::CBC, Mode::CFB}) {
    const Bytes plain = decrypt(aes, mode, cipher, key, iv);
    EXPECT_EQ(Bytes(plain.begin() + 16, plain.end()), Bytes(3, 0));
  }
}

TEST(Aes, TextRoundTripsThroughTheEcbWrappers) {
  const std::string key = "0123456789abcdef0123456789abcdefEXTRA";
  for (int bits : {128, 192, 256}) {
    const AES aes(bits);
    for (std::size_t n : {0, 1, 5, 15, 16, 17, 31, 32, 33, 100}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << n << " bytes");
      std::string text;
      for (std::size_t k = 0; k < n; ++k) text += static_cast<char>('!' + k % 90);
      const auto cipher = aes.encrypt_ecb_str(text, key);
      EXPECT_EQ(cipher.size(), (n + 15) / 16 * 16);
      EXPECT_EQ(aes.decrypt_ecb_str(cipher, key), text);
      const tarn::fbvector<std::uint8_t> bytes(text.begin(), text.end());
      EXPECT_EQ(aes.encrypt_ecb(bytes, key), cipher);
      EXPECT_EQ(aes.decrypt_ecb(cipher, key), bytes);
    }
  }
}

TEST(Aes, WrappersUseTheFirstKeyBytes) {
  const AES aes(128);
  const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::string key_text = std::string(key.begin(), key.end()) + "ignored";
  const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172a");
  EXPECT_EQ(to_hex(aes.encrypt_ecb(plain, key_text)), "3ad77bb40d7a3660a89ecaf32466ef97");
}

TEST(Aes, DecryptStopsAtTheFirstZeroByte) {
  const AES aes(256);
  const std::string key(32, 'k');
  tarn::fbvector<std::uint8_t> plain = {'a', 'b', 'c', 'd', 'e', 0, 'g', 'h', 'i'};
  plain.resize(40, 'x');
  EXPECT_EQ(aes.decrypt_ecb(aes.encrypt_ecb(plain, key), key),
            (tarn::fbvector<std::uint8_t>{'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(aes.decrypt_ecb_str(aes.encrypt_ecb(plain, key), key), "abcde");
  const tarn::fbvector<std::uint8_t> leading_zero(16, 0);
  EXPECT_TRUE(aes.decrypt_ecb(aes.encrypt_ecb(leading_zero, key), key).empty());
}

TEST(Aes, WrappersRefuseWhatWouldReadPastTheirInputs) {
  const AES aes(256);
  const tarn::fbvector<std::uint8_t> data(16, 1);
  for (const std::string& key : {std::string(), std::string("short"), std::string(31, 'k')}) {
    SCOPED_TRACE(key.size());
    try {
      aes.encrypt_ecb(data, key);
      ADD_FAILURE() << "no exception";
    } catch (const char* text) {
      EXPECT_STREQ(text, "Incorrect key length");
    }
    try {
      aes.decrypt_ecb_str(data, key);
      ADD_FAILURE() << "no exception";
    } catch (const char* text) {
      EXPECT_STREQ(text, "Incorrect key length");
    }
  }
  const std::string key(32, 'k');
  EXPECT_THROW(aes.decrypt_ecb(tarn::fbvector<std::uint8_t>(17, 1), key), std::invalid_argument);
  EXPECT_THROW(aes.decrypt_ecb(tarn::fbvector<std::uint8_t>(15, 1), key), std::invalid_argument);
}

TEST(Aes, PrintHexArray) {
  const AES aes(128);
  const std::uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x7c};
  testing::internal::CaptureStdout();
  aes.printHexArray(bytes, 2);
  aes.printHexArray(bytes + 2, 2);
  aes.printHexArray(bytes, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0a ff 00 7c ");
}
