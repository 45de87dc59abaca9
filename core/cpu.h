// Memory copies for media-sized buffers (split over up to four threads, SSE2 streaming, doubleword
// string moves) and a once-per-process detection of the CPU (cores, threads per core, features,
// model) with one-line descriptions.
// Any thread may call cpu_configuration and the functions built on it; the first call detects,
// the others wait for it. Read the cached variables only after one of those calls returned. The
// copies may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {
namespace core {

/// The CPU cache filled by the first cpu_configuration call. CpuStatus_ is -1 until then.
extern std::int32_t CpuStatus_;        ///< 4: one thread per core; 1: more
extern std::uint32_t CpuNumPhysical_;  ///< physical cores, at least 1
extern std::uint32_t CpuNumLogical_;   ///< hardware threads per core, at least 1
extern std::uint32_t CpuFeatures_;     ///< bit set of the cpu_feature values
extern char CpuModelStr_[128];         ///< zero-terminated model text

/// Feature bits of CpuFeatures_ (from the identification instruction, leaf 1).
namespace cpu_feature {
constexpr std::uint32_t mmx = 0x001;     ///< EDX bit 23
constexpr std::uint32_t sse = 0x002;     ///< EDX bit 25
constexpr std::uint32_t sse2 = 0x004;    ///< EDX bit 26
constexpr std::uint32_t sse3 = 0x008;    ///< ECX bit 0
constexpr std::uint32_t ssse3 = 0x010;   ///< ECX bit 9
constexpr std::uint32_t sse4_1 = 0x020;  ///< ECX bit 19
constexpr std::uint32_t sse4_2 = 0x040;  ///< ECX bit 20
constexpr std::uint32_t avx = 0x080;     ///< ECX bit 28
constexpr std::uint32_t fma = 0x100;     ///< ECX bit 12
}  // namespace cpu_feature

/// Detects the CPU on the first call (later calls copy the cached values) and writes physical
/// cores, threads per core, features and the model text (`model` holds at least 128 characters).
/// Returns CpuStatus_. Never fails: every query has a fallback (1 core; threads per core from the
/// logical count, else 1; the model from the brand text, else the kernel's model text or machine
/// name with the family numbers "(%x,%x)", else the architecture, else "Unknown").
int cpu_configuration(std::uint32_t& physical, std::uint32_t& threads_per_core,
                      std::uint32_t& features, char* model);

namespace system_info {

/// Memory sizes in bytes, as get_mem_info fills them.
struct mem_info {
  std::uint64_t total_physical;   ///< installed memory
  std::uint64_t usable_physical;  ///< three quarters of it
  std::uint64_t total_virtual;    ///< installed memory again
  std::uint64_t usable_virtual;   ///< three quarters of it again
  std::uint64_t reserved;         ///< 0
};

/// Runs cpu_configuration and writes the cached values through the pointers (the model text cut
/// to 128 characters); null pointers are skipped. Always returns true.
bool get_cpu_info(std::uint32_t* physical, std::uint32_t* threads_per_core, char* model,
                  std::uint32_t* features, std::int32_t* status);

/// "<model> (Cores: <physical> Threads: <physical x threads per core>)", in an area of 1,024
/// bytes reserved for this call in the string_fmt ring (valid until about 1 MiB more of the ring
/// is used). Runs cpu_configuration first.
const char* get_cpu_string();

/// Fills `info` from the installed memory (512 MiB when the system does not say).
void get_mem_info(mem_info* info);

/// The installed memory in MiB, rounded up to whole KiB, as "%9.2f Mb" through string_fmt:
///   16 GiB -> " 16385.00 Mb"   unknown -> "   513.00 Mb" (512 MiB by the same formula)
const char* get_mem_string();

}  // namespace system_info

/// `mask` AND CpuFeatures_: non-zero when any asked feature is present. Reads the cache only.
std::uint32_t tarn_cpu_support_feature(std::uint32_t mask);

/// CpuNumPhysical_ x CpuNumLogical_ when `logical` is non-zero, else CpuNumPhysical_. Reads the
/// cache only.
int mp_get_numcpu(int logical);

/// `index` when it is below CpuNumPhysical_ (compared as unsigned, so negatives are refused),
/// else -1. Reads the cache only.   mp_cpu_id(0) -> 0   mp_cpu_id(-1) -> -1
int mp_cpu_id(int index);

/// Floating-point mode hooks kept for callers: they do nothing; fpu_check is always true.
void fpu_setup(bool enable);
void fpu_default_mode();
bool fpu_check();

/// Copies `len` bytes 16 bytes at a time in blocks of 128 with streaming stores; only whole blocks
/// are copied (the last len % 128 bytes are not). Any 64-bit length. With both addresses 16-byte
/// aligned it uses aligned loads and non-temporal stores; otherwise the same copy with unaligned
/// accesses. On targets other than x86_64 the same bytes are copied with memcpy. The ranges must
/// not overlap.   200 bytes -> first 128 copied   127 -> nothing
void memcpy_sse2(void* dst, const void* src, std::size_t len);

/// Copies len / 4 four-byte units with the string move instruction (memcpy on targets other than
/// x86_64); the last len % 4 bytes are not copied.   10 bytes -> first 8 copied
void memcpy_movsd(void* dst, const void* src, std::size_t len);

namespace utils {

/// Copies `len` bytes, split over n = min(threads, 4, hardware threads) new threads (named
/// "memcpy_mt::worker") when len is at least 3 MiB and n is at least 2; else one plain copy.
/// The chunks tile the block exactly (the last takes the remainder). The chunks run in the
/// process-wide pool g_tp, and the call returns after joining it (which includes chunks of copies
/// other threads started). Throws std::system_error when a thread cannot be created (after the
/// chunks already started have finished), and rethrows what a chunk threw.
void memcpy_mt(void* dst, const void* src, std::size_t len, unsigned threads);

/// How many chunks memcpy_mt uses for `len` and `threads` on this machine (1: one plain copy).
///   (3145727, 4) -> 1   (3145728, 4) -> min(4, hardware threads)   (any, 0 or 1) -> 1
unsigned memcpy_mt_chunks(std::size_t len, unsigned threads);

/// memcpy_sse2 split over n = min(threads, 4) threads ("memcpy_mt_sse2::worker"), chunked as
/// memcpy_mt; n below 2 copies on the calling thread. Each chunk copies its whole 128-byte blocks
/// only, so pass a length for which len / n is a multiple of 128 and 16-byte aligned addresses
/// to copy everything at full speed. Errors as memcpy_mt.
void memcpy_mt_sse2(void* dst, const void* src, std::size_t len, unsigned threads);

}  // namespace utils

}  // namespace core
}  // namespace tarn
