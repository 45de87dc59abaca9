/*
 * Encrypts and decrypts byte buffers with AES in ECB, CBC and CFB modes, for 128-, 192- and
 * 256-bit keys. The constructor fixes the key size and the backend, and the key itself is passed
 * to each call and expanded anew. On the table backend a call pads or allocates the output, builds
 * the round keys and runs the blocks one by one through lookup tables computed at compile time. On
 * other backends the same entry points hand the whole buffer to FastEncrypt or FastDecrypt. The
 * pointer-based calls return new[] arrays that the caller must delete[], while the lower-case
 * wrappers check lengths and return containers.
 */
#include "core/aes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/arch/cpuid.h"

namespace tarn::core {

namespace {

// The S-box of FIPS-197 (figure 7), indexed by the input byte.
constexpr std::uint8_t kSBox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// The inverse S-box of FIPS-197 (figure 14).
constexpr std::uint8_t kInvSBox[256] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
    0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
    0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
    0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25,
    0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92,
    0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
    0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06,
    0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b,
    0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
    0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e,
    0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b,
    0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
    0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f,
    0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef,
    0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d,
};

// Packs four bytes big-endian, so row 0 of a state column is the top byte of its word. The round
// tables, the key schedule and the shifts in the block functions all rely on this order. Each byte
// is widened to 32 unsigned bits first, because a promoted int could overflow when a byte of 0x80
// or more is shifted by 24.
std::uint32_t load_word(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void store_word(std::uint32_t word, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(word >> 24);
  p[1] = static_cast<std::uint8_t>(word >> 16);
  p[2] = static_cast<std::uint8_t>(word >> 8);
  p[3] = static_cast<std::uint8_t>(word);
}

// Needs bits between 1 and 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit word.
constexpr std::uint32_t rotate_right(std::uint32_t word, int bits) {
  return (word >> bits) | (word << (32 - bits));
}

}  // namespace

// --- Field arithmetic and the column steps (usable at compile time) ---

constexpr std::uint8_t AES::xtime(std::uint8_t b) {
  // Multiplies by x in GF(2^8). When the top bit is set, the shift overflows the byte and 0x1b
  // folds it back in: 0x57 gives 0xae, and 0xae gives 0x15c ^ 0x1b, which the cast cuts to 0x47.
  return static_cast<std::uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1b : 0x00));
}

// Multiplies in GF(2^8) by adding, with XOR, the doublings of a that match the set bits of b. For
// a = 0x57 and b = 0x0e the doublings 0xae, 0x47 and 0x8e are combined to 0x67. The loop ends at
// the highest set bit of b, so the small constant belongs in b.
constexpr std::uint8_t AES::mul_bytes(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return product;
}

// Doubles 1 in the field i - 1 times and places the result in the top byte, where
// SubWord(RotWord()) has its first byte. Rcon(1) is 0x01000000 and Rcon(9) is 0x1b000000, since
// the ninth value passes 0x80 and is reduced. KeyExpansion asks for indices 1 to 10 at most.
constexpr std::uint32_t AES::Rcon(int i) {
  std::uint8_t value = 0x01;
  for (int k = 1; k < i; ++k) value = xtime(value);
  return std::uint32_t{value} << 24;
}

constexpr void AES::MixSingleColumn(std::uint8_t column[]) {
  // The four inputs are copied first because each output byte depends on all of them and the
  // column is overwritten in place. Multiplying by 3 is written as xtime(a) ^ a. For the column db
  // 13 53 45 the first byte becomes ad ^ 35 ^ 53 ^ 45 = 8e.
  const std::uint8_t a0 = column[0], a1 = column[1], a2 = column[2], a3 = column[3];
  column[0] = static_cast<std::uint8_t>(xtime(a0) ^ (xtime(a1) ^ a1) ^ a2 ^ a3);
  column[1] = static_cast<std::uint8_t>(a0 ^ xtime(a1) ^ (xtime(a2) ^ a2) ^ a3);
  column[2] = static_cast<std::uint8_t>(a0 ^ a1 ^ xtime(a2) ^ (xtime(a3) ^ a3));
  column[3] = static_cast<std::uint8_t>((xtime(a0) ^ a0) ^ a1 ^ a2 ^ xtime(a3));
}

constexpr void AES::MixColumns(std::uint8_t state[]) {
  for (int c = 0; c < 4; ++c) MixSingleColumn(state + 4 * c);
}

// Undoes MixColumns with the inverse coefficients 0e, 0b, 0d and 09, which need general
// multiplication. This slower path runs only while the tables are built and when InvKeyExpansion
// converts round keys, not once per data block.
constexpr void AES::InvMixColumns(std::uint8_t state[]) {
  for (int c = 0; c < 4; ++c) {
    std::uint8_t* column = state + 4 * c;
    const std::uint8_t a0 = column[0], a1 = column[1], a2 = column[2], a3 = column[3];
    column[0] =
        mul_bytes(a0, 0x0e) ^ mul_bytes(a1, 0x0b) ^ mul_bytes(a2, 0x0d) ^ mul_bytes(a3, 0x09);
    column[1] =
        mul_bytes(a0, 0x09) ^ mul_bytes(a1, 0x0e) ^ mul_bytes(a2, 0x0b) ^ mul_bytes(a3, 0x0d);
    column[2] =
        mul_bytes(a0, 0x0d) ^ mul_bytes(a1, 0x09) ^ mul_bytes(a2, 0x0e) ^ mul_bytes(a3, 0x0b);
    column[3] =
        mul_bytes(a0, 0x0b) ^ mul_bytes(a1, 0x0d) ^ mul_bytes(a2, 0x09) ^ mul_bytes(a3, 0x0e);
  }
}

// One inner round of the cipher is SubBytes, ShiftRows, MixColumns and AddRoundKey. Per input byte
// at row r, the first three only depend on the byte's value, so they are tabled: te[r][x] is the
// column that MixColumns makes of S(x) placed at row r, and td[r][x] the column InvMixColumns
// makes of InvS(x). A round is then sixteen lookups and XORs, with ShiftRows in the choice of
// which byte feeds which column.
struct AES::RoundTables {
  std::uint32_t te[4][256];
  std::uint32_t td[4][256];

  // Both arrays are zeroed up front, as a constexpr constructor had to initialise every member
  // before C++20.
  constexpr RoundTables() : te(), td() {
    for (int x = 0; x < 256; ++x) {
      // Only row 0 of column 0 is set; the other fifteen bytes are zero and stay zero through the
      // column step, so the first four bytes hold the wanted column.
      std::uint8_t forward[16] = {kSBox[x]};
      MixColumns(forward);
      std::uint8_t inverse[16] = {kInvSBox[x]};
      InvMixColumns(inverse);
      std::uint32_t te0 = 0, td0 = 0;
      for (int r = 0; r < 4; ++r) {
        te0 = (te0 << 8) | forward[r];
        td0 = (td0 << 8) | inverse[r];
      }
      for (int r = 0; r < 4; ++r) {
        // Moving the input byte down one row rotates its output column by one byte, so the other
        // three tables are rotations of the first. For x = 0, S(x) is 0x63, te[0][0] is 0xc66363a5
        // and te[1][0] is 0xa5c66363. Row 0 bypasses rotate_right, which cannot take a shift of 0.
        te[r][x] = r == 0 ? te0 : rotate_right(te0, 8 * r);
        td[r][x] = r == 0 ? td0 : rotate_right(td0, 8 * r);
      }
    }
  }
};

const AES::RoundTables& AES::tables() {
  // Being constexpr, the 8 KiB of tables are computed by the compiler, so the first call has no
  // construction cost and threads have no initialisation to race on.
  static constexpr RoundTables kTables{};
  return kTables;
}

// --- Byte-state steps ---

void AES::AddRoundKey(std::uint8_t state[], const std::uint32_t round_key[]) {
  for (int c = 0; c < 4; ++c) {
    std::uint8_t key[4];
    // Unpacking the word big-endian lines its top byte up with row 0, matching load_word. XOR is
    // its own inverse, so the same step serves both directions.
    store_word(round_key[c], key);
    for (int r = 0; r < 4; ++r) state[4 * c + r] ^= key[r];
  }
}

void AES::SubBytes(std::uint8_t state[]) {
  for (int k = 0; k < 16; ++k) state[k] = kSBox[state[k]];
}

void AES::InvSubBytes(std::uint8_t state[]) {
  for (int k = 0; k < 16; ++k) state[k] = kInvSBox[state[k]];
}

// Rotates one row left by n places. The state is stored column by column, so row r of column c is
// at 4 * c + r; for row 1 and n = 1, state[1] receives state[5]. The temporary row keeps bytes
// from being overwritten before they are read.
void AES::ShiftRow(std::uint8_t state[], int row, int n) {
  std::uint8_t shifted[4];
  for (int c = 0; c < 4; ++c) shifted[c] = state[4 * ((c + n) % 4) + row];
  for (int c = 0; c < 4; ++c) state[4 * c + row] = shifted[c];
}

void AES::ShiftRows(std::uint8_t state[]) {
  for (int row = 1; row < 4; ++row) ShiftRow(state, row, row);
}

void AES::InvShiftRows(std::uint8_t state[]) {
  // A left rotation by 4 - row equals a right rotation by row, which undoes ShiftRows: row 1 went
  // left by 1 and now goes left by 3, a full turn of 4. Row 0 never moves.
  for (int row = 1; row < 4; ++row) ShiftRow(state, row, 4 - row);
}

// --- Key schedule ---

std::uint32_t AES::SubWord(std::uint32_t word) {
  return (std::uint32_t{kSBox[word >> 24]} << 24) |
         (std::uint32_t{kSBox[(word >> 16) & 0xff]} << 16) |
         (std::uint32_t{kSBox[(word >> 8) & 0xff]} << 8) | std::uint32_t{kSBox[word & 0xff]};
}

// Rotates left by one byte, so the top byte moves to the bottom: 0x01020304 becomes 0x02030401.
std::uint32_t AES::RotWord(std::uint32_t word) { return (word << 8) | (word >> 24); }

std::uint32_t AES::XorWords(std::uint32_t a, std::uint32_t b) { return a ^ b; }

// Fills w with 4 * (Nr + 1) words, four for each round plus four for the initial key addition: 44,
// 52 or 60 words for the three key sizes. It reads exactly 4 * Nk bytes from key, and the caller
// must provide both sizes.
void AES::KeyExpansion(const std::uint8_t key[], std::uint32_t w[]) const {
  const int words = 4 * (Nr + 1);
  for (int i = 0; i < Nk; ++i) w[i] = load_word(key + 4 * i);
  for (int i = Nk; i < words; ++i) {
    std::uint32_t temp = w[i - 1];
    // The first word of each group of Nk gets the rotation, substitution and round constant. With
    // Nk = 4, word 4 uses Rcon(1), word 8 uses Rcon(2) and word 40 uses Rcon(10).
    if (i % Nk == 0) {
      temp = XorWords(SubWord(RotWord(temp)), Rcon(i / Nk));
    } else if (Nk > 6 && i % Nk == 4) {
      // Reached only with 256-bit keys, where Nk is 8: the middle word of each group, such as
      // w[12], is substituted without rotation or round constant.
      temp = SubWord(temp);
    }
    w[i] = XorWords(w[i - Nk], temp);
  }
}

// Turns an encryption schedule into one DecryptBlock can use. The round keys are put in reverse
// order, and the inner ones go through InvMixColumns. That step is linear, so transforming the key
// once lets decryption apply InvMixColumns to the state before adding the key, as the td tables
// require.
void AES::InvKeyExpansion(const std::uint32_t w[], std::uint32_t dw[]) const {
  for (int round = 0; round <= Nr; ++round) {
    const std::uint32_t* source = w + 4 * (Nr - round);
    std::uint32_t* target = dw + 4 * round;
    // The outer two round keys are added where no InvMixColumns takes place, so they are copied
    // unchanged.
    if (round == 0 || round == Nr) {
      for (int c = 0; c < 4; ++c) target[c] = source[c];
      continue;
    }
    std::uint8_t state[16];
    for (int c = 0; c < 4; ++c) store_word(source[c], state + 4 * c);
    InvMixColumns(state);
    for (int c = 0; c < 4; ++c) target[c] = load_word(state + 4 * c);
  }
}

// --- Blocks ---

void AES::EncryptBlock(const std::uint8_t in[], std::uint8_t out[], const std::uint32_t w[]) const {
  // Encrypts one 16-byte block with the schedule from KeyExpansion. The input is fully loaded
  // before out is written at the end, so in and out may be the same block, as the ECB and CBC
  // loops use it.
  const auto& te = tables().te;
  std::uint32_t s0 = load_word(in) ^ w[0];
  std::uint32_t s1 = load_word(in + 4) ^ w[1];
  std::uint32_t s2 = load_word(in + 8) ^ w[2];
  std::uint32_t s3 = load_word(in + 12) ^ w[3];
  for (int round = 1; round < Nr; ++round) {
    const std::uint32_t* k = w + 4 * round;
    // ShiftRows appears in the choice of source words: column 0 takes row 0 from s0, row 1 from
    // s1, row 2 from s2 and row 3 from s3, and each later column starts one word further on. All
    // four results are computed from the old state before any s is replaced.
    const std::uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xff] ^ te[2][(s2 >> 8) & 0xff] ^
                             te[3][s3 & 0xff] ^ k[0];
    const std::uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xff] ^ te[2][(s3 >> 8) & 0xff] ^
                             te[3][s0 & 0xff] ^ k[1];
    const std::uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xff] ^ te[2][(s0 >> 8) & 0xff] ^
                             te[3][s1 & 0xff] ^ k[2];
    const std::uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xff] ^ te[2][(s1 >> 8) & 0xff] ^
                             te[3][s2 & 0xff] ^ k[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // The last round has no MixColumns.
  std::uint8_t state[16];
  store_word(s0, state);
  store_word(s1, state + 4);
  store_word(s2, state + 8);
  store_word(s3, state + 12);
  // The te tables have MixColumns built in and cannot serve here, so the last round falls back to
  // the byte-wise steps with the final four key words.
  SubBytes(state);
  ShiftRows(state);
  AddRoundKey(state, w + 4 * Nr);
  std::memcpy(out, state, 16);
}

void AES::DecryptBlock(const std::uint8_t in[], std::uint8_t out[],
                       const std::uint32_t dw[]) const {
  // Requires the schedule from InvKeyExpansion; the plain one from KeyExpansion would give wrong
  // output. As in EncryptBlock, in is read completely before out is written.
  const auto& td = tables().td;
  std::uint32_t s0 = load_word(in) ^ dw[0];
  std::uint32_t s1 = load_word(in + 4) ^ dw[1];
  std::uint32_t s2 = load_word(in + 8) ^ dw[2];
  std::uint32_t s3 = load_word(in + 12) ^ dw[3];
  for (int round = 1; round < Nr; ++round) {
    const std::uint32_t* k = dw + 4 * round;
    // The source words step backwards, s0, s3, s2, s1, because InvShiftRows rotates rows to the
    // right, where encryption steps forwards.
    const std::uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xff] ^ td[2][(s2 >> 8) & 0xff] ^
                             td[3][s1 & 0xff] ^ k[0];
    const std::uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xff] ^ td[2][(s3 >> 8) & 0xff] ^
                             td[3][s2 & 0xff] ^ k[1];
    const std::uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xff] ^ td[2][(s0 >> 8) & 0xff] ^
                             td[3][s3 & 0xff] ^ k[2];
    const std::uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xff] ^ td[2][(s1 >> 8) & 0xff] ^
                             td[3][s0 & 0xff] ^ k[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // The last round has no InvMixColumns.
  std::uint8_t state[16];
  store_word(s0, state);
  store_word(s1, state + 4);
  store_word(s2, state + 8);
  store_word(s3, state + 12);
  InvShiftRows(state);
  InvSubBytes(state);
  AddRoundKey(state, dw + 4 * Nr);
  std::memcpy(out, state, 16);
}

// --- The instruction-set backends ---
//
// FastEncrypt and FastDecrypt stand in core/arch/<target>/aes_backends.cpp: the AES-NI and VAES
// passes on x86_64, nothing elsewhere (no backend but the table one is ever available there).

// --- Buffers ---

void AES::XorBlocks(const std::uint8_t a[], const std::uint8_t b[], std::uint8_t out[],
                    std::uint32_t len) {
  // Works byte by byte, so out may be the same buffer as a or b; the CBC and CFB encryption loops
  // XOR in place.
  for (std::uint32_t k = 0; k < len; ++k) out[k] = a[k] ^ b[k];
}

// Rounds up to a multiple of 16: 0 stays 0, 1 gives 16, 16 stays 16 and 17 gives 32. Above
// 0xFFFFFFF0 the addition of 15 would wrap, and 0xFFFFFFF1 would come out as 0, so such lengths
// are refused.
std::uint32_t AES::GetPaddingLength(std::uint32_t n) {
  if (n > 0xFFFFFFF0u) throw std::bad_array_new_length();
  return (n + 15u) / 16u * 16u;
}

// Returns a new[] copy of the input filled up with zeros, owned by the caller; padded must be at
// least n. An input that is already a whole number of blocks gains no padding, and the amount
// added is not recorded in the data.
std::uint8_t* AES::PaddingNulls(const std::uint8_t in[], std::uint32_t n, std::uint32_t padded) {
  auto* out = new std::uint8_t[padded];
  // An empty input may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(out, in, n);
  std::memset(out + n, 0, padded - n);
  return out;
}

bool AES::backend_available(Backend backend) {
  // These two need no CPU feature, so they are answered before the processor is queried.
  switch (backend) {
    case Backend::kBest:
    case Backend::kTable:
      return true;
    default:
      break;
  }
  const arch::x86_features& cpu = arch::x86();
  const bool aes = cpu.aes && cpu.sse4_1;
  switch (backend) {
    case Backend::kAesNi:
      return aes;
    case Backend::kVaes256:
      // The wider passes are offered only when the AES-NI conditions hold as well, so each choice
      // adds requirements to the one before it.
      return aes && cpu.vaes && cpu.avx2;
    case Backend::kVaes512:
      return aes && cpu.vaes && cpu.avx2 && cpu.avx512f;
    default:
      break;
  }
  return false;
}

namespace {

AES::Backend best_backend() {
  // The probe runs once, on first use, and the language makes that initialisation thread-safe;
  // later calls return the stored choice.
  static const AES::Backend best = [] {
    // Fastest first, as measured on CPUs that have them all (docs/performance.md).
    for (const AES::Backend b :
         {AES::Backend::kVaes512, AES::Backend::kVaes256, AES::Backend::kAesNi}) {
      if (AES::backend_available(b)) return b;
    }
    return AES::Backend::kTable;
  }();
  return best;
}

}  // namespace

// Resolves kBest to a concrete backend, since the methods compare m_backend only with kTable.
// kBest needs its own test because backend_available reports it as available. An explicit backend
// that the CPU lacks is replaced by the best one available, without an error, and not necessarily
// by the table one.
AES::AES(int key_bits, Backend backend)
    : m_backend(backend != Backend::kBest && backend_available(backend) ? backend
                                                                        : best_backend()) {
  // Nk is the key length in 32-bit words and Nr the number of rounds; they drive the schedule and
  // block loops. Any other size throws a string literal, which a handler for std::exception does
  // not catch.
  switch (key_bits) {
    case 128:
      Nk = 4;
      Nr = 10;
      break;
    case 192:
      Nk = 6;
      Nr = 12;
      break;
    case 256:
      Nk = 8;
      Nr = 14;
      break;
    default:
      throw "Incorrect key length";
  }
}

// Pads with zeros to whole blocks, encrypts each block independently and reports the padded size
// in outLen. The caller frees the returned array with delete[].
std::uint8_t* AES::EncryptECB(const std::uint8_t in[], std::uint32_t inLen,
                              const std::uint8_t key[], std::uint32_t& outLen) const {
  if (m_backend != Backend::kTable) {
    return FastEncrypt(Op::kEcbEncrypt, in, inLen, key, nullptr, outLen);
  }
  const std::uint32_t padded = GetPaddingLength(inLen);
  std::uint8_t* out = PaddingNulls(in, inLen, padded);
  std::uint32_t w[kMaxScheduleWords];
  KeyExpansion(key, w);
  // The padded copy is encrypted in place, so no second buffer is needed. As padded is a multiple
  // of 16 and at most 0xFFFFFFF0, i lands exactly on it without wrapping.
  for (std::uint32_t i = 0; i < padded; i += block_size) EncryptBlock(out + i, out + i, w);
  outLen = padded;
  return out;
}

// Returns inLen bytes for the caller to delete[], with any zero padding still in place, since the
// original length is not known here.
std::uint8_t* AES::DecryptECB(const std::uint8_t in[], std::uint32_t inLen,
                              const std::uint8_t key[]) const {
  auto* out = new std::uint8_t[inLen];
  if (m_backend != Backend::kTable) {
    FastDecrypt(Op::kEcbDecrypt, in, inLen, key, nullptr, out);
    return out;
  }
  std::uint32_t w[kMaxScheduleWords];
  std::uint32_t dw[kMaxScheduleWords];
  KeyExpansion(key, w);
  InvKeyExpansion(w, dw);
  // Only complete blocks can be decrypted. With inLen = 20, whole is 16 and the last four output
  // bytes are set to zero.
  const std::uint32_t whole = inLen - inLen % block_size;
  for (std::uint32_t i = 0; i < whole; i += block_size) DecryptBlock(in + i, out + i, dw);
  std::memset(out + whole, 0, inLen - whole);
  return out;
}

std::uint8_t* AES::EncryptCBC(const std::uint8_t in[], std::uint32_t inLen,
                              const std::uint8_t key[], const std::uint8_t* iv,
                              std::uint32_t& outLen) const {
  if (m_backend != Backend::kTable) return FastEncrypt(Op::kCbcEncrypt, in, inLen, key, iv, outLen);
  const std::uint32_t padded = GetPaddingLength(inLen);
  std::uint8_t* out = PaddingNulls(in, inLen, padded);
  std::uint32_t w[kMaxScheduleWords];
  KeyExpansion(key, w);
  // Each plaintext block is XORed with the previous ciphertext block before encryption, and the
  // first with the IV. The chain pointer refers to the finished block in out, so blocks must be
  // processed in order. The IV must supply 16 bytes.
  const std::uint8_t* chain = iv;
  for (std::uint32_t i = 0; i < padded; i += block_size) {
    XorBlocks(out + i, chain, out + i, block_size);
    EncryptBlock(out + i, out + i, w);
    chain = out + i;
  }
  outLen = padded;
  return out;
}

std::uint8_t* AES::DecryptCBC(const std::uint8_t in[], std::uint32_t inLen,
                              const std::uint8_t key[], const std::uint8_t* iv) const {
  auto* out = new std::uint8_t[inLen];
  if (m_backend != Backend::kTable) {
    FastDecrypt(Op::kCbcDecrypt, in, inLen, key, iv, out);
    return out;
  }
  std::uint32_t w[kMaxScheduleWords];
  std::uint32_t dw[kMaxScheduleWords];
  KeyExpansion(key, w);
  InvKeyExpansion(w, dw);
  const std::uint32_t whole = inLen - inLen % block_size;
  const std::uint8_t* chain = iv;
  for (std::uint32_t i = 0; i < whole; i += block_size) {
    // The XOR follows decryption, mirroring the order in EncryptCBC. The chain comes from the
    // input, which holds the ciphertext; out already contains plaintext by then.
    DecryptBlock(in + i, out + i, dw);
    XorBlocks(out + i, chain, out + i, block_size);
    chain = in + i;
  }
  std::memset(out + whole, 0, inLen - whole);
  return out;
}

std::uint8_t* AES::EncryptCFB(const std::uint8_t in[], std::uint32_t inLen,
                              const std::uint8_t key[], const std::uint8_t* iv,
                              std::uint32_t& outLen) const {
  if (m_backend != Backend::kTable) return FastEncrypt(Op::kCfbEncrypt, in, inLen, key, iv, outLen);
  const std::uint32_t padded = GetPaddingLength(inLen);
  std::uint8_t* out = PaddingNulls(in, inLen, padded);
  std::uint32_t w[kMaxScheduleWords];
  KeyExpansion(key, w);
  // In CFB the cipher never touches the data directly: it encrypts the previous ciphertext block,
  // or the IV at first, and the result is XORed with the plaintext. This mode pads to whole blocks
  // too, so outLen can exceed inLen.
  std::uint8_t stream[16];
  const std::uint8_t* chain = iv;
  for (std::uint32_t i = 0; i < padded; i += block_size) {
    EncryptBlock(chain, stream, w);
    XorBlocks(out + i, stream, out + i, block_size);
    chain = out + i;
  }
  outLen = padded;
  return out;
}

std::uint8_t* AES::DecryptCFB(const std::uint8_t in[], std::uint32_t inLen,
                              const std::uint8_t key[], const std::uint8_t* iv) const {
  auto* out = new std::uint8_t[inLen];
  if (m_backend != Backend::kTable) {
    FastDecrypt(Op::kCfbDecrypt, in, inLen, key, iv, out);
    return out;
  }
  // Decryption regenerates the same stream with EncryptBlock, so the encryption schedule suffices
  // and InvKeyExpansion is not called.
  std::uint32_t w[kMaxScheduleWords];
  KeyExpansion(key, w);
  const std::uint32_t whole = inLen - inLen % block_size;
  std::uint8_t stream[16];
  const std::uint8_t* chain = iv;
  for (std::uint32_t i = 0; i < whole; i += block_size) {
    EncryptBlock(chain, stream, w);
    XorBlocks(in + i, stream, out + i, block_size);
    // The next stream block depends on ciphertext, so the chain follows in, whereas EncryptCFB
    // takes it from out.
    chain = in + i;
  }
  std::memset(out + whole, 0, inLen - whole);
  return out;
}

void AES::printHexArray(const std::uint8_t a[], std::uint32_t n) const {
  // Prints two digits and a space per byte, with a trailing space and no newline: 0x0a and 0xff
  // give "0a ff ".
  for (std::uint32_t k = 0; k < n; ++k) std::printf("%02x ", a[k]);
}

// --- Wrappers ---

const std::uint8_t* AES::key_bytes(const fbstring& key) const {
  // Reading 4 * Nk bytes from a shorter text would run past its end.
  if (key.size() < static_cast<std::size_t>(4 * Nk)) throw "Incorrect key length";
  // A longer key is accepted, and KeyExpansion reads only its first 4 * Nk bytes. The pointer
  // refers to the string's own storage, so it must not outlive key.
  return reinterpret_cast<const std::uint8_t*>(key.data());
}

namespace {

// Guards the narrowing to 32 bits: without the check a size of 0x100000010 would silently become
// 16. The limit matches the one in GetPaddingLength.
std::uint32_t length_of(std::size_t size) {
  if (size > 0xFFFFFFF0u) throw std::bad_array_new_length();
  return static_cast<std::uint32_t>(size);
}

}  // namespace

// Checks the key before any buffer is allocated. The unique_ptr then owns the raw array, so it is
// released even if building the result throws.
fbvector<std::uint8_t> AES::encrypt_ecb(const fbvector<std::uint8_t>& data,
                                        const fbstring& key) const {
  const std::uint8_t* key_data = key_bytes(key);
  std::uint32_t out_len = 0;
  const std::unique_ptr<std::uint8_t[]> raw(
      EncryptECB(data.data(), length_of(data.size()), key_data, out_len));
  return fbvector<std::uint8_t>(raw.get(), raw.get() + out_len);
}

fbvector<std::uint8_t> AES::decrypt_ecb(const fbvector<std::uint8_t>& data,
                                        const fbstring& key) const {
  const std::uint8_t* key_data = key_bytes(key);
  // Partial blocks are rejected here, whereas DecryptECB zero-fills them. An empty input passes
  // and gives an empty result.
  if (data.size() % block_size != 0) {
    throw std::invalid_argument("ciphertext length is not a multiple of 16");
  }
  fbvector<std::uint8_t> plain(data.size());
  if (m_backend != Backend::kTable) {
    FastDecrypt(Op::kEcbDecrypt, data.data(), length_of(data.size()), key_data, nullptr,
                plain.data());
  } else {
    std::uint32_t w[kMaxScheduleWords];
    std::uint32_t dw[kMaxScheduleWords];
    KeyExpansion(key_data, w);
    InvKeyExpansion(w, dw);
    for (std::size_t i = 0; i < data.size(); i += block_size) {
      DecryptBlock(data.data() + i, plain.data() + i, dw);
    }
  }
  // The padding is removed by cutting at the first zero byte, wherever it lies: three text bytes
  // padded to 16 come back as three. If no zero is found, nothing is erased.
  plain.erase(std::find(plain.begin(), plain.end(), 0), plain.end());
  return plain;
}

fbvector<std::uint8_t> AES::encrypt_ecb_str(const fbstring& text, const fbstring& key) const {
  const std::uint8_t* key_data = key_bytes(key);
  std::uint32_t out_len = 0;
  const std::unique_ptr<std::uint8_t[]> raw(
      EncryptECB(reinterpret_cast<const std::uint8_t*>(text.data()), length_of(text.size()),
                 key_data, out_len));
  return fbvector<std::uint8_t>(raw.get(), raw.get() + out_len);
}

// Inherits the key and length checks of decrypt_ecb, and its cut at the first zero byte, so the
// returned text contains no zero characters.
fbstring AES::decrypt_ecb_str(const fbvector<std::uint8_t>& data, const fbstring& key) const {
  const fbvector<std::uint8_t> plain = decrypt_ecb(data, key);
  return fbstring(plain.begin(), plain.end());
}

}  // namespace tarn::core
