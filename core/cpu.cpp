/*
 * Detects the processor once and keeps the result in global variables, and copies large blocks on
 * several threads. cpu_configuration() guards detection with a mutex; the text and info functions
 * go through it first, while the small query functions read the globals directly and see the
 * defaults of one core and no features until it has run. The threaded copies share run_chunks(),
 * which splits the block, queues the pieces on g_tp and joins before returning, so the caller's
 * buffers need to live only for the call.
 */
#include "core/cpu.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/desktop.h"
#include "core/platform/cpu_info.h"
#include "core/string_utils.h"
#include "core/tasks.h"

namespace tarn {
namespace core {

std::int32_t CpuStatus_ = -1;
std::uint32_t CpuNumPhysical_ = 1;
std::uint32_t CpuNumLogical_ = 1;
std::uint32_t CpuFeatures_ = 0;
char CpuModelStr_[128] = {};

namespace {

constexpr std::size_t kMtThreshold = 3145728;         // 3 MiB
constexpr std::uint64_t kFallbackMemory = 536870912;  // 512 MiB
constexpr std::uint32_t kAppleM1Family = 0x1B588BB3;

std::uint32_t features_from_leaf1(std::uint32_t ecx, std::uint32_t edx) {
  struct bit {
    bool in_edx;
    int source;
    std::uint32_t feature;
  };
  static const bit table[] = {
      {true, 23, cpu_feature::mmx},     {true, 25, cpu_feature::sse},
      {true, 26, cpu_feature::sse2},    {false, 0, cpu_feature::sse3},
      {false, 9, cpu_feature::ssse3},   {false, 19, cpu_feature::sse4_1},
      {false, 20, cpu_feature::sse4_2}, {false, 28, cpu_feature::avx},
      {false, 12, cpu_feature::fma},
  };
  std::uint32_t features = 0;
  for (const bit& b : table) {
    // Moves one processor bit to this program's own bit: with EDX bit 25 set, (edx >> 25) & 1 is 1
    // and sse (0x002) is added.
    if (((b.in_edx ? edx : ecx) >> b.source) & 1u) features |= b.feature;
  }
  return features;
}

// `model` must hold 128 bytes. Sources are tried from most to least specific, and the first that
// answers wins.
void detect_model(const platform::cpu_queries& q, char* model) {
  std::uint32_t regs[4] = {};
  q.cpuid(0x80000000u, regs);
  // Leaf 0x80000000 returns the highest extended leaf in EAX. The brand text fills leaves
  // 0x80000002 to 0x80000004 with 16 bytes each, 48 in all, hence the terminator at index 48.
  if (regs[0] >= 0x80000004u) {
    for (std::uint32_t i = 0; i < 3; ++i) {
      q.cpuid(0x80000002u + i, regs);
      std::memcpy(model + 16 * i, regs, 16);
    }
    model[48] = '\0';
    return;
  }
  std::uint32_t family = 0, subfamily = 0;
  if (q.cpu_family(&family, &subfamily) && family == kAppleM1Family) {
    const char* name = subfamily == 2   ? "Apple M1"
                       : subfamily == 4 ? "Apple M1 Pro"
                       : subfamily == 5 ? "Apple M1 Max"
                                        : nullptr;
    // An M1 family with another subfamily has no name here and falls through to the system's own
    // text.
    if (name != nullptr) {
      std::snprintf(model, 128, "%s", name);
      return;
    }
  }
  char text[64] = {};
  if (q.brand_string(text, sizeof text) || q.machine(text, sizeof text)) {
    // A text that fills the whole array may come without a terminator, so one is forced before
    // "%s" reads it.
    text[sizeof text - 1] = '\0';
    std::snprintf(model, 128, "%s (%x,%x)", text, family, subfamily);
    return;
  }
  std::snprintf(model, 128, "???");
  std::string arch;
  if (q.machine_arch(&arch)) {
    std::snprintf(model, 128, "%s", arch.c_str());
    return;
  }
  std::snprintf(model, 128, "Unknown");
  char machine[128] = {};
  if (q.machine(machine, sizeof machine)) {
    machine[sizeof machine - 1] = '\0';
    std::snprintf(model, 128, "%s", machine);
  }
}

void detect() {
  const platform::cpu_queries& q = platform::cpu();
  std::uint32_t physical = 0;
  if (!q.physical_cores(&physical) || physical == 0) physical = 1;
  // Starting from the physical count makes the ratio below 1 if the query leaves the value
  // untouched.
  std::uint32_t logical = physical;
  q.logical_cpus(&logical);
  CpuNumPhysical_ = physical;
  // A logical count below the physical one (an odd system answer) still means one thread per
  // core, never zero.
  CpuNumLogical_ = std::max<std::uint32_t>(1, logical / physical);

  std::uint32_t regs[4] = {};
  q.cpuid(1, regs);
  // cpuid fills the registers in the order EAX, EBX, ECX, EDX, so indices 2 and 3 are the feature
  // words.
  CpuFeatures_ = features_from_leaf1(regs[2], regs[3]);

  char model[128] = {};
  detect_model(q, model);
  model[127] = '\0';
  std::memcpy(CpuModelStr_, model, sizeof model);

  // Set last, because any value but -1 marks the cache as filled. If something above throws, the
  // next call detects again.
  CpuStatus_ = CpuNumLogical_ < 2 ? 4 : 1;
}

std::uint64_t installed_memory() {
  std::uint64_t bytes = 0;
  // A reported size of zero counts as unknown.
  if (!platform::cpu().memory_size(&bytes) || bytes == 0) bytes = kFallbackMemory;
  return bytes;
}

// Chunk i of n over len bytes: [i * c, (i + 1) * c), the last one up to len.
template <class CopyFn>
void run_chunks(void* dst, const void* src, std::size_t len, unsigned n, const char* thread_name,
                CopyFn copy) {
  const std::size_t c = len / n;
  try {
    for (unsigned i = 0; i < n; ++i) {
      const std::size_t begin = i * c;
      // The last chunk takes the remainder: 3145731 bytes over 4 threads give three chunks of
      // 786432 and a last one of 786435.
      const std::size_t size = i + 1 == n ? len - begin : c;
      char* d = static_cast<char*>(dst) + begin;
      const char* s = static_cast<const char*>(src) + begin;
      // Captures by value, since the loop's variables are gone by the time a worker runs. The
      // pointers still refer to the caller's buffers, which is why no path may leave before the
      // join.
      g_tp.add_async([=] {
        utils::set_thread_name(thread_name);
        copy(d, s, size);
      });
    }
  } catch (...) {
    // A thread could not be created. The chunks already started still write into `dst`: wait
    // for them before the caller sees the error (and perhaps frees the buffers).
    try {
      g_tp.join_all();
    } catch (...) {
    }
    throw;
  }
  // Stands outside the try block, so an exception from a worker reaches the caller without a
  // second join.
  g_tp.join_all();
}

}  // namespace

int cpu_configuration(std::uint32_t& physical, std::uint32_t& threads_per_core,
                      std::uint32_t& features, char* model) {
  // Concurrent first calls detect once; every caller then sees the filled cache.
  static std::mutex detection;
  std::lock_guard<std::mutex> lock(detection);
  // The lock is held through detection, so a second caller waits here and then finds the status
  // set.
  if (CpuStatus_ == -1) detect();
  physical = CpuNumPhysical_;
  threads_per_core = CpuNumLogical_;
  features = CpuFeatures_;
  if (model != nullptr) std::memcpy(model, CpuModelStr_, sizeof CpuModelStr_);
  return CpuStatus_;
}

namespace system_info {

bool get_cpu_info(std::uint32_t* physical, std::uint32_t* threads_per_core, char* model,
                  std::uint32_t* features, std::int32_t* status) {
  std::uint32_t p, t, f;
  // The locals only satisfy the signature. The call is made to fill the cache, which isn't written
  // again afterwards and can be read without the lock.
  cpu_configuration(p, t, f, nullptr);
  if (physical != nullptr) *physical = CpuNumPhysical_;
  if (threads_per_core != nullptr) *threads_per_core = CpuNumLogical_;
  if (model != nullptr) std::memcpy(model, CpuModelStr_, sizeof CpuModelStr_);
  if (features != nullptr) *features = CpuFeatures_;
  if (status != nullptr) *status = CpuStatus_;
  return true;
}

const char* get_cpu_string() {
  std::uint32_t p, t, f;
  cpu_configuration(p, t, f, nullptr);
  // The atomic add gives each call its own 1024 bytes, so threads formatting at once don't share
  // an area until the masked offset comes round again.
  const std::uint32_t offset =
      string_utils::string_idx.fetch_add(1024) & string_utils::kStringRingMask;
  char* area = string_utils::string_buffer + offset;
  auto end = fmt::format_to_n(area, 1023, "{} (Cores: {} Threads: {})", CpuModelStr_,
                              CpuNumPhysical_, CpuNumPhysical_ * CpuNumLogical_);
  // format_to_n returns the untruncated length, which may exceed what was written, so the
  // terminator's index is capped at the area's last byte.
  area[std::min<std::size_t>(end.size, 1023)] = '\0';
  return area;
}

void get_mem_info(mem_info* info) {
  if (info == nullptr) return;
  *info = mem_info{};
  const std::uint64_t bytes = installed_memory();
  const auto three_quarters = static_cast<std::uint64_t>(static_cast<double>(bytes) * 0.75);
  info->total_physical = bytes;
  info->usable_physical = three_quarters;
  info->total_virtual = bytes;
  info->usable_virtual = three_quarters;
}

const char* get_mem_string() {
  const double mib = (static_cast<double>(installed_memory()) + 1047552.0) / 1048576.0;
  return string_utils::string_fmt("%9.2f Mb", mib);
}

}  // namespace system_info

// Several bits in `mask` don't mean that all are present: compare the result with `mask` to
// require every one.
std::uint32_t tarn_cpu_support_feature(std::uint32_t mask) { return mask & CpuFeatures_; }

int mp_get_numcpu(int logical) {
  return static_cast<int>(logical != 0 ? CpuNumLogical_ * CpuNumPhysical_ : CpuNumPhysical_);
}

int mp_cpu_id(int index) { return static_cast<unsigned>(index) < CpuNumPhysical_ ? index : -1; }

void fpu_setup(bool) {}
void fpu_default_mode() {}
bool fpu_check() { return true; }

// memcpy_sse2 and memcpy_movsd stand in core/arch/<target>/copy.cpp.

namespace utils {

unsigned memcpy_mt_chunks(std::size_t len, unsigned threads) {
  if (len < kMtThreshold) return 1;
  // hardware_concurrency() may return 0 when the count is unknown; like a `threads` of 0, that
  // ends as one plain copy.
  const unsigned n = std::min({threads, 4u, std::thread::hardware_concurrency()});
  return n < 2 ? 1 : n;
}

void memcpy_mt(void* dst, const void* src, std::size_t len, unsigned threads) {
  const unsigned n = memcpy_mt_chunks(len, threads);
  if (n < 2) {
    // memcpy requires valid pointers even for zero bytes, so the test lets an empty copy pass null
    // ones.
    if (len != 0) std::memcpy(dst, src, len);
    return;
  }
  run_chunks(dst, src, len, n, "memcpy_mt::worker",
             [](char* d, const char* s, std::size_t size) { std::memcpy(d, s, size); });
}

void memcpy_mt_sse2(void* dst, const void* src, std::size_t len, unsigned threads) {
  // Neither the 3 MiB threshold nor the hardware thread count applies here, so even a short block
  // is split when two or more threads are asked for.
  const unsigned n = std::min(threads, 4u);
  if (n < 2) {
    memcpy_sse2(dst, src, len);
    return;
  }
  // Each chunk rounds down to whole 128-byte blocks by itself: 1024 bytes over 4 threads are
  // copied in full as 4 times 256, but with 1000 each chunk of 250 copies just its first 128.
  run_chunks(dst, src, len, n, "memcpy_mt_sse2::worker",
             [](char* d, const char* s, std::size_t size) { memcpy_sse2(d, s, size); });
}

}  // namespace utils

}  // namespace core
}  // namespace tarn
