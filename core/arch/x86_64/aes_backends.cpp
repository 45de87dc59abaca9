// The AES-NI and VAES backends of the AES cipher (core/aes.h), for x86_64 targets only. They run
// only after core/arch/cpuid.h said the processor has the instructions.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/aes.h"

// Only the functions that use these instructions are built for them, so the rest of the program
// keeps the baseline instruction set.
#define TARN_AESNI __attribute__((target("aes,sse4.1")))
#define TARN_VAES256 __attribute__((target("aes,sse4.1,avx2,vaes")))
#define TARN_VAES512 __attribute__((target("aes,sse4.1,avx2,avx512f,vaes")))

namespace tarn::core {

namespace {

void store_word(std::uint32_t word, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(word >> 24);
  p[1] = static_cast<std::uint8_t>(word >> 16);
  p[2] = static_cast<std::uint8_t>(word >> 8);
  p[3] = static_cast<std::uint8_t>(word);
}

// The round keys are the table cipher's schedule (KeyExpansion), laid out as 16-byte values in
// the state's byte order; decryption uses the equivalent inverse cipher, whose inner round keys
// pass through InvMixColumns (AESIMC), as InvKeyExpansion does. The cipher modes that allow it
// run many independent blocks at once so that the AES units always have work while each round
// waits for the previous one.

// The cipher input and the XOR after the cipher of block i in a pass over whole blocks:
//   kNone (ECB)          out[i] = C(in[i])
//   kCbc  (CBC decrypt)  out[i] = D(in[i]) ^ in[i - 1]
//   kCfb  (CFB decrypt)  out[i] = in[i] ^ E(in[i - 1])
// so in the chained modes the block before `in` must be readable.
enum class Chain { kNone, kCbc, kCfb };

struct HwSchedule {
  __m128i enc[15];
  __m128i dec[15];
  int rounds;
};

TARN_AESNI void prepare_schedule(const std::uint32_t w[], int rounds, bool decrypt, HwSchedule& s) {
  s.rounds = rounds;
  for (int r = 0; r <= rounds; ++r) {
    std::uint8_t bytes[16];
    for (int c = 0; c < 4; ++c) store_word(w[4 * r + c], bytes + 4 * c);
    s.enc[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  }
  if (!decrypt) return;
  s.dec[0] = s.enc[rounds];
  for (int r = 1; r < rounds; ++r) s.dec[r] = _mm_aesimc_si128(s.enc[rounds - r]);
  s.dec[rounds] = s.enc[0];
}

template <Chain kChain>
constexpr std::ptrdiff_t cipher_input_offset() {
  return kChain == Chain::kCfb ? -16 : 0;
}

// kRegs registers of one block each, all through every round together.
template <bool kDecrypt, Chain kChain, int kRegs>
TARN_AESNI inline void group_x1(const __m128i* rk, int rounds, const std::uint8_t* in,
                                std::uint8_t* out) {
  const std::uint8_t* src = in + cipher_input_offset<kChain>();
  __m128i s[kRegs];
  for (int j = 0; j < kRegs; ++j) {
    s[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * j)), rk[0]);
  }
  for (int r = 1; r < rounds; ++r) {
    const __m128i key = rk[r];
    for (int j = 0; j < kRegs; ++j) {
      s[j] = kDecrypt ? _mm_aesdec_si128(s[j], key) : _mm_aesenc_si128(s[j], key);
    }
  }
  const __m128i last = rk[rounds];
  for (int j = 0; j < kRegs; ++j) {
    s[j] = kDecrypt ? _mm_aesdeclast_si128(s[j], last) : _mm_aesenclast_si128(s[j], last);
  }
  // Every load before the first store: the compiler cannot tell that `out` does not overlap `in`,
  // and a load behind a store to a nearby address can wait for it.
  if (kChain != Chain::kNone) {
    for (int j = 0; j < kRegs; ++j) {
      const std::uint8_t* mask = kChain == Chain::kCbc ? in + 16 * j - 16 : in + 16 * j;
      s[j] = _mm_xor_si128(s[j], _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
    }
  }
  for (int j = 0; j < kRegs; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), s[j]);
  }
}

template <bool kDecrypt, Chain kChain>
TARN_AESNI void pass_aesni(const __m128i* rk, int rounds, const std::uint8_t* in, std::uint8_t* out,
                           std::size_t blocks) {
  std::size_t i = 0;
  for (; i + 8 <= blocks; i += 8) {
    group_x1<kDecrypt, kChain, 8>(rk, rounds, in + 16 * i, out + 16 * i);
  }
  for (; i < blocks; ++i) group_x1<kDecrypt, kChain, 1>(rk, rounds, in + 16 * i, out + 16 * i);
}

// The same on 32-byte registers of two blocks each.
template <bool kDecrypt, Chain kChain, int kRegs>
TARN_VAES256 inline void group_x2(const __m256i* rk, int rounds, const std::uint8_t* in,
                                  std::uint8_t* out) {
  const std::uint8_t* src = in + cipher_input_offset<kChain>();
  __m256i s[kRegs];
  for (int j = 0; j < kRegs; ++j) {
    s[j] =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32 * j)), rk[0]);
  }
  for (int r = 1; r < rounds; ++r) {
    const __m256i key = rk[r];
    for (int j = 0; j < kRegs; ++j) {
      s[j] = kDecrypt ? _mm256_aesdec_epi128(s[j], key) : _mm256_aesenc_epi128(s[j], key);
    }
  }
  const __m256i last = rk[rounds];
  for (int j = 0; j < kRegs; ++j) {
    s[j] = kDecrypt ? _mm256_aesdeclast_epi128(s[j], last) : _mm256_aesenclast_epi128(s[j], last);
  }
  if (kChain != Chain::kNone) {
    for (int j = 0; j < kRegs; ++j) {
      const std::uint8_t* mask = kChain == Chain::kCbc ? in + 32 * j - 16 : in + 32 * j;
      s[j] = _mm256_xor_si256(s[j], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask)));
    }
  }
  for (int j = 0; j < kRegs; ++j) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * j), s[j]);
  }
}

template <bool kDecrypt, Chain kChain>
TARN_VAES256 void pass_vaes256(const __m128i* rk128, int rounds, const std::uint8_t* in,
                               std::uint8_t* out, std::size_t blocks) {
  __m256i rk[15];
  for (int r = 0; r <= rounds; ++r) rk[r] = _mm256_broadcastsi128_si256(rk128[r]);
  std::size_t i = 0;
  for (; i + 16 <= blocks; i += 16) {
    group_x2<kDecrypt, kChain, 8>(rk, rounds, in + 16 * i, out + 16 * i);
  }
  for (; i + 2 <= blocks; i += 2) {
    group_x2<kDecrypt, kChain, 1>(rk, rounds, in + 16 * i, out + 16 * i);
  }
  if (i < blocks)
    pass_aesni<kDecrypt, kChain>(rk128, rounds, in + 16 * i, out + 16 * i, blocks - i);
}

// And on 64-byte registers of four blocks each.
template <bool kDecrypt, Chain kChain, int kRegs>
TARN_VAES512 inline void group_x4(const __m512i* rk, int rounds, const std::uint8_t* in,
                                  std::uint8_t* out) {
  const std::uint8_t* src = in + cipher_input_offset<kChain>();
  __m512i s[kRegs];
  for (int j = 0; j < kRegs; ++j) {
    s[j] = _mm512_xor_si512(_mm512_loadu_si512(src + 64 * j), rk[0]);
  }
  for (int r = 1; r < rounds; ++r) {
    const __m512i key = rk[r];
    for (int j = 0; j < kRegs; ++j) {
      s[j] = kDecrypt ? _mm512_aesdec_epi128(s[j], key) : _mm512_aesenc_epi128(s[j], key);
    }
  }
  const __m512i last = rk[rounds];
  for (int j = 0; j < kRegs; ++j) {
    s[j] = kDecrypt ? _mm512_aesdeclast_epi128(s[j], last) : _mm512_aesenclast_epi128(s[j], last);
  }
  if (kChain != Chain::kNone) {
    for (int j = 0; j < kRegs; ++j) {
      const std::uint8_t* mask = kChain == Chain::kCbc ? in + 64 * j - 16 : in + 64 * j;
      s[j] = _mm512_xor_si512(s[j], _mm512_loadu_si512(mask));
    }
  }
  for (int j = 0; j < kRegs; ++j) _mm512_storeu_si512(out + 64 * j, s[j]);
}

template <bool kDecrypt, Chain kChain>
TARN_VAES512 void pass_vaes512(const __m128i* rk128, int rounds, const std::uint8_t* in,
                               std::uint8_t* out, std::size_t blocks) {
  __m512i rk[15];
  for (int r = 0; r <= rounds; ++r) rk[r] = _mm512_maskz_broadcast_i32x4(0xFFFF, rk128[r]);
  std::size_t i = 0;
  for (; i + 32 <= blocks; i += 32) {
    group_x4<kDecrypt, kChain, 8>(rk, rounds, in + 16 * i, out + 16 * i);
  }
  for (; i + 4 <= blocks; i += 4) {
    group_x4<kDecrypt, kChain, 1>(rk, rounds, in + 16 * i, out + 16 * i);
  }
  if (i < blocks)
    pass_aesni<kDecrypt, kChain>(rk128, rounds, in + 16 * i, out + 16 * i, blocks - i);
}

using Pass = void (*)(const __m128i*, int, const std::uint8_t*, std::uint8_t*, std::size_t);

template <bool kDecrypt, Chain kChain>
Pass pass_for(AES::Backend backend) {
  switch (backend) {
    case AES::Backend::kVaes512:
      return &pass_vaes512<kDecrypt, kChain>;
    case AES::Backend::kVaes256:
      return &pass_vaes256<kDecrypt, kChain>;
    default:
      return &pass_aesni<kDecrypt, kChain>;
  }
}

// Runs a pass whose first block chains from `iv`: that block goes through a copy with the iv in
// front of it, the others read their predecessor from the input.
void chained_pass(Pass pass, const HwSchedule& s, bool decrypt_keys, const std::uint8_t* iv,
                  const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  if (blocks == 0) return;
  const __m128i* rk = decrypt_keys ? s.dec : s.enc;
  std::uint8_t first[32];
  std::memcpy(first, iv, 16);
  std::memcpy(first + 16, in, 16);
  pass(rk, s.rounds, first + 16, out, 1);
  pass(rk, s.rounds, in + 16, out + 16, blocks - 1);
}

// The serial modes: each block needs the previous cipher block, so one block is in flight and the
// time per block is the latency of the rounds. The round keys stay in registers (all but one or
// two for AES-256, which come from the cache as operands, off the chain).

// The chain carries no XOR of its own: the XOR of each block with the next block's input (and
// with the first round key) joins the last round key, which AESENCLAST adds anyway, so the next
// block's first round can start at once.

// c[i] = E(p[i] ^ c[i - 1]). The loop carries x = c[i] ^ p[i + 1] ^ k[0].
template <int kRounds>
TARN_AESNI void cbc_encrypt_aesni(const __m128i* rk, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t blocks, __m128i& chain) {
  if (blocks == 0) return;
  __m128i k[kRounds + 1];
  for (int r = 0; r <= kRounds; ++r) k[r] = rk[r];
  const auto load = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  __m128i x = _mm_xor_si128(chain, _mm_xor_si128(load(in), k[0]));
  std::size_t i = 0;
  for (; i + 1 < blocks; ++i) {
    const __m128i next = _mm_xor_si128(load(in + 16 * (i + 1)), k[0]);
    for (int r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, k[r]);
    x = _mm_aesenclast_si128(x, _mm_xor_si128(k[kRounds], next));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_xor_si128(x, next));
  }
  for (int r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, k[r]);
  chain = _mm_aesenclast_si128(x, k[kRounds]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), chain);
}

// c[i] = p[i] ^ E(c[i - 1]). The loop carries x = c[i] ^ k[0].
template <int kRounds>
TARN_AESNI void cfb_encrypt_aesni(const __m128i* rk, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t blocks, __m128i& chain) {
  __m128i k[kRounds + 1];
  for (int r = 0; r <= kRounds; ++r) k[r] = rk[r];
  const __m128i last_first = _mm_xor_si128(k[kRounds], k[0]);
  __m128i x = _mm_xor_si128(chain, k[0]);
  for (std::size_t i = 0; i < blocks; ++i) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
    for (int r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, k[r]);
    x = _mm_aesenclast_si128(x, _mm_xor_si128(last_first, p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_xor_si128(x, k[0]));
  }
  chain = _mm_xor_si128(x, k[0]);
}

using SerialPass = void (*)(const __m128i*, const std::uint8_t*, std::uint8_t*, std::size_t,
                            __m128i&);

SerialPass serial_pass_for(bool cbc, int rounds) {
  switch (rounds) {
    case 10:
      return cbc ? &cbc_encrypt_aesni<10> : &cfb_encrypt_aesni<10>;
    case 12:
      return cbc ? &cbc_encrypt_aesni<12> : &cfb_encrypt_aesni<12>;
    default:
      return cbc ? &cbc_encrypt_aesni<14> : &cfb_encrypt_aesni<14>;
  }
}

}  // namespace

std::uint8_t* AES::FastEncrypt(Op op, const std::uint8_t in[], std::uint32_t inLen,
                               const std::uint8_t key[], const std::uint8_t* iv,
                               std::uint32_t& outLen) const {
  const std::uint32_t padded = GetPaddingLength(inLen);
  auto* out = new std::uint8_t[padded];
  std::uint32_t w[kMaxScheduleWords];
  KeyExpansion(key, w);
  HwSchedule s;
  prepare_schedule(w, Nr, false, s);
  const std::size_t whole = inLen / block_size;
  // The zero-padded last block, when the input ends inside one.
  std::uint8_t last[16] = {};
  const std::uint32_t rest = inLen % block_size;
  if (rest != 0) std::memcpy(last, in + whole * block_size, rest);
  const std::size_t tail = rest != 0 ? 1 : 0;
  std::uint8_t* const out_tail = out + whole * block_size;
  if (op == Op::kEcbEncrypt) {
    const Pass pass = pass_for<false, Chain::kNone>(m_backend);
    pass(s.enc, Nr, in, out, whole);
    pass(s.enc, Nr, last, out_tail, tail);
  } else {
    const SerialPass pass = serial_pass_for(op == Op::kCbcEncrypt, Nr);
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    pass(s.enc, in, out, whole, chain);
    pass(s.enc, last, out_tail, tail, chain);
  }
  outLen = padded;
  return out;
}

void AES::FastDecrypt(Op op, const std::uint8_t in[], std::uint32_t inLen, const std::uint8_t key[],
                      const std::uint8_t* iv, std::uint8_t out[]) const {
  std::uint32_t w[kMaxScheduleWords];
  KeyExpansion(key, w);
  HwSchedule s;
  prepare_schedule(w, Nr, op != Op::kCfbDecrypt, s);
  const std::size_t whole = inLen / block_size;
  switch (op) {
    case Op::kEcbDecrypt:
      pass_for<true, Chain::kNone>(m_backend)(s.dec, Nr, in, out, whole);
      break;
    case Op::kCbcDecrypt:
      chained_pass(pass_for<true, Chain::kCbc>(m_backend), s, true, iv, in, out, whole);
      break;
    default:
      chained_pass(pass_for<false, Chain::kCfb>(m_backend), s, false, iv, in, out, whole);
      break;
  }
  const std::uint32_t rest = inLen % block_size;
  if (rest != 0) std::memset(out + whole * block_size, 0, rest);
}

}  // namespace tarn::core
