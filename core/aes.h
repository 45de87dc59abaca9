// The AES block cipher (FIPS-197) for 128-, 192- and 256-bit keys, over whole buffers in the ECB,
// CBC and CFB (128-bit feedback) modes, with zero padding on encryption.
// An object keeps no key and never changes after construction, so one object may serve several
// threads at once; every call expands the key into its own temporary schedule.
// The blocks run on the CPU's AES instructions when it has them (chosen by CPUID when the object
// is made), else on the portable table cipher; every backend gives the same bytes.
#pragma once

#include <cstdint>

#include "core/conv.h"

namespace tarn::core {

class AES {
 public:
  /// What processes the blocks. kBest is the fastest this CPU runs; the others force one backend,
  /// and a forced backend that this CPU cannot run gives way to the best one it can. kTable, the
  /// portable table cipher, runs everywhere and is the reference of the others.
  enum class Backend {
    kBest,
    kTable,
    kAesNi,    ///< AES-NI on 16-byte registers, eight blocks at a time where the mode allows
    kVaes256,  ///< VAES on 32-byte AVX2 registers, sixteen blocks at a time
    kVaes512,  ///< VAES on 64-byte AVX-512 registers, thirty-two blocks at a time
  };

  /// `key_bits` is 128, 192 or 256. Any other value throws the text "Incorrect key length" as a
  /// `const char*`.
  explicit AES(int key_bits, Backend backend = Backend::kBest);

  /// The backend this object runs (never kBest).
  Backend backend() const { return m_backend; }
  /// Whether this CPU runs `backend` (kBest and kTable always).
  static bool backend_available(Backend backend);

  // Raw operations. `key` points to at least 4 * Nk bytes (16, 24 or 32), `iv` to 16 bytes.
  // Encryption pads the input with zero bytes to a whole number of 16-byte blocks and sets
  // `outLen` to that padded length (0 stays 0, 17 becomes 32); decryption expects a length that
  // is a multiple of 16 and removes nothing (a trailing partial block is not decrypted and comes
  // back as zero bytes). The result is a new array of the output length, owned by the caller,
  // who releases it with `delete[]`. Throws std::bad_alloc when memory runs out, and
  // std::bad_array_new_length (one of them) when the padded length does not fit 32 bits.

  /// Each block encrypted on its own.
  std::uint8_t* EncryptECB(const std::uint8_t in[], std::uint32_t inLen, const std::uint8_t key[],
                           std::uint32_t& outLen) const;
  std::uint8_t* DecryptECB(const std::uint8_t in[], std::uint32_t inLen,
                           const std::uint8_t key[]) const;

  /// Cipher block = E(plain block XOR previous cipher block), starting from `iv`.
  std::uint8_t* EncryptCBC(const std::uint8_t in[], std::uint32_t inLen, const std::uint8_t key[],
                           const std::uint8_t* iv, std::uint32_t& outLen) const;
  std::uint8_t* DecryptCBC(const std::uint8_t in[], std::uint32_t inLen, const std::uint8_t key[],
                           const std::uint8_t* iv) const;

  /// Cipher block = plain block XOR E(previous cipher block), starting from `iv`; both directions
  /// use only the forward cipher.
  std::uint8_t* EncryptCFB(const std::uint8_t in[], std::uint32_t inLen, const std::uint8_t key[],
                           const std::uint8_t* iv, std::uint32_t& outLen) const;
  std::uint8_t* DecryptCFB(const std::uint8_t in[], std::uint32_t inLen, const std::uint8_t key[],
                           const std::uint8_t* iv) const;

  /// Writes each byte to standard output as two lower-case hexadecimal digits and a space, with no
  /// line end: {0x0A, 0xFF} -> "0a ff ".
  void printHexArray(const std::uint8_t a[], std::uint32_t n) const;

  // ECB wrappers. The key is the first 4 * Nk bytes of `key`; a shorter key text throws
  // "Incorrect key length" as a `const char*`.

  /// All padded ciphertext bytes of `data`.
  fbvector<std::uint8_t> encrypt_ecb(const fbvector<std::uint8_t>& data, const fbstring& key) const;
  /// Decrypts every block and returns the plaintext up to, not including, its first zero byte
  /// (all of it when there is none): this strips the zero padding, and also cuts a plaintext at an
  /// embedded zero byte. Throws std::invalid_argument when the length of `data` is not a multiple
  /// of 16.
  fbvector<std::uint8_t> decrypt_ecb(const fbvector<std::uint8_t>& data, const fbstring& key) const;
  /// `encrypt_ecb` over the bytes of `text`.
  fbvector<std::uint8_t> encrypt_ecb_str(const fbstring& text, const fbstring& key) const;
  /// `decrypt_ecb` returned as text.
  fbstring decrypt_ecb_str(const fbvector<std::uint8_t>& data, const fbstring& key) const;

 private:
  // A round key is four 32-bit words, one per state column, the column's first row in the high
  // byte. The state is 16 bytes, filled column by column (byte k is row k % 4, column k / 4).
  static constexpr int kMaxScheduleWords = 4 * (14 + 1);

  void KeyExpansion(const std::uint8_t key[], std::uint32_t w[]) const;
  /// The decryption schedule of the equivalent inverse cipher: round keys in reverse order, the
  /// inner ones passed through InvMixColumns.
  void InvKeyExpansion(const std::uint32_t w[], std::uint32_t dw[]) const;
  /// `in` and `out` may be the same block.
  void EncryptBlock(const std::uint8_t in[], std::uint8_t out[], const std::uint32_t w[]) const;
  void DecryptBlock(const std::uint8_t in[], std::uint8_t out[], const std::uint32_t dw[]) const;

  static void AddRoundKey(std::uint8_t state[], const std::uint32_t round_key[]);
  static void SubBytes(std::uint8_t state[]);
  static void ShiftRows(std::uint8_t state[]);
  static void ShiftRow(std::uint8_t state[], int row, int n);
  static constexpr void MixColumns(std::uint8_t state[]);
  static constexpr void MixSingleColumn(std::uint8_t column[]);
  static void InvSubBytes(std::uint8_t state[]);
  static void InvShiftRows(std::uint8_t state[]);
  static constexpr void InvMixColumns(std::uint8_t state[]);
  static std::uint32_t SubWord(std::uint32_t word);
  static std::uint32_t RotWord(std::uint32_t word);
  static std::uint32_t XorWords(std::uint32_t a, std::uint32_t b);
  static constexpr std::uint32_t Rcon(int i);
  static constexpr std::uint8_t xtime(std::uint8_t b);
  static constexpr std::uint8_t mul_bytes(std::uint8_t a, std::uint8_t b);
  static void XorBlocks(const std::uint8_t a[], const std::uint8_t b[], std::uint8_t out[],
                        std::uint32_t len);
  /// 16 * ceil(n / 16). Throws std::bad_array_new_length when that does not fit 32 bits.
  static std::uint32_t GetPaddingLength(std::uint32_t n);
  /// A new array of `padded` bytes: the `n` input bytes followed by zero bytes.
  static std::uint8_t* PaddingNulls(const std::uint8_t in[], std::uint32_t n, std::uint32_t padded);

  // The tables combining SubBytes, ShiftRows and MixColumns (and their inverses) for one round.
  struct RoundTables;
  static const RoundTables& tables();

  const std::uint8_t* key_bytes(const fbstring& key) const;

  // The instruction-set backends, over whole blocks; the table code above is the reference.
  enum class Op { kEcbEncrypt, kEcbDecrypt, kCbcEncrypt, kCbcDecrypt, kCfbEncrypt, kCfbDecrypt };
  /// Encrypts `inLen` bytes, zero-padded, into a new array of the padded length.
  std::uint8_t* FastEncrypt(Op op, const std::uint8_t in[], std::uint32_t inLen,
                            const std::uint8_t key[], const std::uint8_t* iv,
                            std::uint32_t& outLen) const;
  /// Decrypts the whole blocks of `inLen` bytes into `out`, which holds `inLen` bytes; a trailing
  /// partial block comes out as zero bytes.
  void FastDecrypt(Op op, const std::uint8_t in[], std::uint32_t inLen, const std::uint8_t key[],
                   const std::uint8_t* iv, std::uint8_t out[]) const;

  int Nk;
  int Nr;
  std::uint32_t block_size = 16;
  Backend m_backend;
};

}  // namespace tarn::core
