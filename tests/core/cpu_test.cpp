/*
 * Runs processor detection against a described machine and against the real one, then checks the
 * memory copy routines byte by byte. cpu_configuration detects while CpuStatus_ is -1 and
 * afterwards serves cached globals, so a test that changes the processor fields of FakeMachine has
 * to set CpuStatus_ back to -1 for them to take effect. CpuFake does this around each test. Most
 * copy tests fill a Buffers object, run one routine and compare the destination, guards included.
 * The last test limits the address space of its process and therefore runs in a child.
 */
#include "core/cpu.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/platform/cpu_info.h"
#include "core/string_utils.h"
#include "core/tasks.h"

namespace tarn::core {
namespace {

// A machine described by the test instead of the one running it.
struct FakeMachine {
  // An _ok flag set to false makes that query report failure and leave its output untouched, which
  // is how the fallbacks are reached.
  static inline bool physical_ok, logical_ok, family_ok, brand_ok, machine_ok, arch_ok, memory_ok;
  static inline std::uint32_t physical, logical, family, subfamily;
  static inline std::uint32_t leaf1_ecx, leaf1_edx, max_extended;
  static inline std::string brand48, brand, machine, arch;
  static inline std::uint64_t memory;
  // Only physical_cores counts here, and detection asks it once, so the number tells how often
  // detection ran.
  static inline int queries;

  static void reset() {
    physical_ok = logical_ok = true;
    family_ok = brand_ok = machine_ok = arch_ok = false;
    memory_ok = true;
    physical = logical = 1;
    family = subfamily = 0;
    leaf1_ecx = leaf1_edx = 0;
    max_extended = 0x80000008u;
    brand48 = std::string(48, 'B');
    brand = machine = arch = "";
    memory = 0;
    queries = 0;
  }

  static bool physical_cores(std::uint32_t* n) {
    ++queries;
    return physical_ok ? (*n = physical, true) : false;
  }
  static bool logical_cpus(std::uint32_t* n) { return logical_ok ? (*n = logical, true) : false; }
  // regs holds eax, ebx, ecx and edx in that order. Leaf 0x80000000 returns the highest extended
  // leaf, and the three brand leaves return 16 bytes each: 0x80000003 copies bytes 16 to 31.
  // brand48 must therefore hold at least 48 characters.
  static void cpuid(std::uint32_t leaf, std::uint32_t regs[4]) {
    std::memset(regs, 0, 16);
    if (leaf == 1) {
      regs[2] = leaf1_ecx;
      regs[3] = leaf1_edx;
    } else if (leaf == 0x80000000u) {
      regs[0] = max_extended;
    } else if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
      std::memcpy(regs, brand48.data() + 16 * (leaf - 0x80000002u), 16);
    }
  }
  static bool cpu_family(std::uint32_t* f, std::uint32_t* s) {
    return family_ok ? (*f = family, *s = subfamily, true) : false;
  }
  static bool brand_string(char* out, std::size_t size) {
    return brand_ok ? (std::snprintf(out, size, "%s", brand.c_str()), true) : false;
  }
  static bool machine_name(char* out, std::size_t size) {
    return machine_ok ? (std::snprintf(out, size, "%s", machine.c_str()), true) : false;
  }
  static bool machine_arch(std::string* out) { return arch_ok ? (*out = arch, true) : false; }
  static bool memory_size(std::uint64_t* bytes) {
    return memory_ok ? (*bytes = memory, true) : false;
  }

  static inline const platform::cpu_queries queries_table = {
      physical_cores, logical_cpus, cpuid,        cpu_family,
      brand_string,   machine_name, machine_arch, memory_size};
};

class CpuFake : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeMachine::reset();
    platform::set_cpu_queries(&FakeMachine::queries_table);
    CpuStatus_ = -1;
  }
  void TearDown() override {
    platform::set_cpu_queries(nullptr);
    CpuStatus_ = -1;
  }
  static int detect() {
    CpuStatus_ = -1;
    std::uint32_t p, t, f;
    char model[128];
    return cpu_configuration(p, t, f, model);
  }
};

// Threads per core is logical divided by physical, at least 1: 8 / 4 gives 2, while 2 / 4 gives 0
// and is raised to 1. A physical count that fails or is 0 becomes 1, and a failed logical count is
// taken as the physical one. Status is 1 with several threads per core and 4 otherwise.
TEST_F(CpuFake, CountsStatusAndFallbacks) {
  struct Row {
    const char* name;
    bool physical_ok;
    std::uint32_t physical;
    bool logical_ok;
    std::uint32_t logical;
    std::uint32_t want_physical, want_per_core;
    int want_status, want_all;
  } rows[] = {
      {"one thread per core", true, 4, true, 4, 4, 1, 4, 4},
      {"two threads per core", true, 4, true, 8, 4, 2, 1, 8},
      {"physical query fails", false, 0, true, 2, 1, 2, 1, 2},
      {"physical is zero", true, 0, true, 1, 1, 1, 4, 1},
      {"logical query fails", true, 6, false, 0, 6, 1, 4, 6},
      {"logical below physical", true, 4, true, 2, 4, 1, 4, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeMachine::physical_ok = row.physical_ok;
    FakeMachine::physical = row.physical;
    FakeMachine::logical_ok = row.logical_ok;
    FakeMachine::logical = row.logical;
    CpuStatus_ = -1;
    std::uint32_t p = 0, t = 0, f = 0;
    char model[128];
    EXPECT_EQ(cpu_configuration(p, t, f, model), row.want_status);
    EXPECT_EQ(p, row.want_physical);
    EXPECT_EQ(t, row.want_per_core);
    // 1 asks for all logical processors, which is physical times threads per core, and 0 for the
    // cores alone.
    EXPECT_EQ(mp_get_numcpu(1), row.want_all);
    EXPECT_EQ(mp_get_numcpu(0), static_cast<int>(row.want_physical));
  }
}

TEST_F(CpuFake, DetectsOnceThenServesTheCache) {
  FakeMachine::physical = 2;
  detect();
  FakeMachine::physical = 8;
  std::uint32_t p, t, f;
  cpu_configuration(p, t, f, nullptr);
  EXPECT_EQ(p, 2u);
  EXPECT_EQ(FakeMachine::queries, 1);
}

// Nine processor bits are packed into a mask with its own layout: edx bits 23, 25 and 26 fill
// 0x007 and six ecx bits fill 0x1F8. The last row sets every other bit and expects none of them to
// come through.
TEST_F(CpuFake, FeatureBitsComeFromLeafOne) {
  struct Row {
    std::uint32_t ecx, edx, features;
  } rows[] = {
      {0, 0, 0},
      {0, (1u << 23) | (1u << 25) | (1u << 26), 0x007},
      {(1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 28) | (1u << 12), 0, 0x1F8},
      {1u << 12, 1u << 26, 0x104},
      {~((1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 28) | (1u << 12)),
       ~((1u << 23) | (1u << 25) | (1u << 26)), 0},  // other bits mean nothing
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.features);
    FakeMachine::leaf1_ecx = row.ecx;
    FakeMachine::leaf1_edx = row.edx;
    detect();
    EXPECT_EQ(CpuFeatures_, row.features);
    // The result is the masked bits, not 0 or 1: asking for 0x004 gives 4 or 0.
    EXPECT_EQ(tarn_cpu_support_feature(0x004), row.features & 0x004);
    EXPECT_EQ(tarn_cpu_support_feature(0x1FF), row.features);
  }
}

// The order is brand leaves, known family, kernel text, machine name, architecture, then Unknown.
// With max_extended at 0x80000004 the brand leaves win over everything else. For a known family
// the subfamily picks the name, and an unlisted one falls through to the kernel text. Kernel text
// and machine name get the family in hexadecimal and the subfamily appended; architecture and
// Unknown don't.
TEST_F(CpuFake, ModelTextFallsBackStepByStep) {
  const std::string brand48 = "  Some Vendor(R) CPU @ 3.00GHz" + std::string(18, ' ');
  struct Row {
    const char* name;
    std::uint32_t max_extended;
    bool family_ok;
    std::uint32_t family, subfamily;
    bool brand_ok, machine_ok, arch_ok;
    std::string want;
  } rows[] = {
      {"brand leaves, untrimmed", 0x80000004u, false, 0, 0, true, true, true, brand48},
      {"M1", 0x80000000u, true, 0x1B588BB3, 2, true, true, true, "Apple M1"},
      {"M1 Pro", 0, true, 0x1B588BB3, 4, true, true, true, "Apple M1 Pro"},
      {"M1 Max", 0, true, 0x1B588BB3, 5, true, true, true, "Apple M1 Max"},
      {"other subfamily", 0, true, 0x1B588BB3, 9, true, true, true, "Kernel Model (1b588bb3,9)"},
      {"other family", 0, true, 0xABC, 1, true, true, true, "Kernel Model (abc,1)"},
      {"kernel text", 0, false, 0, 0, true, true, true, "Kernel Model (0,0)"},
      {"machine name", 0, false, 0, 0, false, true, true, "x86_64 (0,0)"},
      {"architecture", 0, false, 0, 0, false, false, true, "arch64"},
      {"nothing", 0, false, 0, 0, false, false, false, "Unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeMachine::max_extended = row.max_extended;
    FakeMachine::brand48 = brand48;
    FakeMachine::family_ok = row.family_ok;
    FakeMachine::family = row.family;
    FakeMachine::subfamily = row.subfamily;
    FakeMachine::brand_ok = row.brand_ok;
    FakeMachine::brand = "Kernel Model";
    FakeMachine::machine_ok = row.machine_ok;
    FakeMachine::machine = "x86_64";
    FakeMachine::arch_ok = row.arch_ok;
    FakeMachine::arch = "arch64";
    detect();
    EXPECT_EQ(std::string(CpuModelStr_), row.want);
  }

  // Long texts are cut so the model always ends within its 128 characters.
  FakeMachine::max_extended = 0;
  FakeMachine::brand_ok = false;
  FakeMachine::machine_ok = false;
  FakeMachine::arch_ok = true;
  FakeMachine::arch = std::string(300, 'a');
  detect();
  EXPECT_EQ(std::string(CpuModelStr_), std::string(127, 'a'));
}

TEST_F(CpuFake, CpuStringAndInfo) {
  FakeMachine::physical = 4;
  FakeMachine::logical = 8;
  // 7 characters and 41 zero bytes fill the 48 bytes of the three brand leaves; the text ends at
  // the first zero.
  FakeMachine::brand48 = std::string("Model X") + std::string(41, '\0');
  FakeMachine::leaf1_edx = 1u << 26;
  const std::uint32_t before = string_utils::string_idx.load();
  const char* text = system_info::get_cpu_string();
  EXPECT_STREQ(text, "Model X (Cores: 4 Threads: 8)");
  // The text is placed in a shared ring: the call moves string_idx on by 1024, and the old index,
  // masked, is where the text starts. The caller does not own it, and it can be written over once
  // the ring comes round again.
  EXPECT_EQ(string_utils::string_idx.load() - before, 1024u);
  EXPECT_EQ(text, string_utils::string_buffer + (before & string_utils::kStringRingMask));

  std::uint32_t p = 0, t = 0, f = 0;
  std::int32_t status = 0;
  char model[128] = {};
  EXPECT_TRUE(system_info::get_cpu_info(&p, &t, model, &f, &status));
  EXPECT_EQ(p, 4u);
  EXPECT_EQ(t, 2u);
  EXPECT_STREQ(model, "Model X");
  EXPECT_EQ(f, 0x004u);
  EXPECT_EQ(status, 1);
  // A caller may pass null for the outputs it does not need.
  EXPECT_TRUE(system_info::get_cpu_info(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(CpuFake, CpuIdsAreThePhysicalCoreIndices) {
  FakeMachine::physical = 3;
  detect();
  struct Row {
    int index, want;
  } rows[] = {{0, 0}, {2, 2}, {3, -1}, {-1, -1}, {-2147483647 - 1, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(mp_cpu_id(row.index), row.want);
  }
}

// The text shows the size in MiB plus 1, padded to nine characters before the unit: 17179869184 /
// 1048576 is 16384, shown as 16385.00. A longer number widens the field. A size of 0 or a failed
// query counts as 512 MiB. Usable memory is three quarters of the total, so 768 KiB of 1 MiB.
TEST_F(CpuFake, MemoryTextAndSizes) {
  struct Row {
    bool ok;
    std::uint64_t bytes;
    const char* text;
    std::uint64_t total, three_quarters;
  } rows[] = {
      {true, 17179869184ull, " 16385.00 Mb", 17179869184ull, 12884901888ull},
      {true, 1048576, "     2.00 Mb", 1048576, 786432},
      {true, 0, "   513.00 Mb", 536870912, 402653184},
      {false, 0, "   513.00 Mb", 536870912, 402653184},
      {true, 1ull << 40, "1048577.00 Mb", 1ull << 40, 3ull << 38},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    FakeMachine::memory_ok = row.ok;
    FakeMachine::memory = row.bytes;
    EXPECT_STREQ(system_info::get_mem_string(), row.text);
    system_info::mem_info info;
    // Filled with junk first, so a field that get_mem_info leaves alone would show.
    std::memset(&info, 0xAB, sizeof info);
    system_info::get_mem_info(&info);
    EXPECT_EQ(info.total_physical, row.total);
    EXPECT_EQ(info.usable_physical, row.three_quarters);
    EXPECT_EQ(info.total_virtual, row.total);
    EXPECT_EQ(info.usable_virtual, row.three_quarters);
    EXPECT_EQ(info.reserved, 0u);
  }
}

// SetUp left CpuStatus_ at -1, so the four threads compete for the first detection. One of them
// must run it while the others wait for complete results.
TEST_F(CpuFake, ConcurrentFirstCallsDetectOnceAndAgree) {
  FakeMachine::physical = 4;
  FakeMachine::logical = 8;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&wrong] {
      std::uint32_t p = 0, t = 0, f = 0;
      char model[128];
      if (cpu_configuration(p, t, f, model) != 1 || p != 4 || t != 2) ++wrong;
      if (system_info::get_cpu_string() == nullptr) ++wrong;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(FakeMachine::queries, 1);
}

TEST(Cpu, DetectionOnThisMachineAgreesWithTheSystem) {
  CpuStatus_ = -1;
  std::uint32_t p = 0, t = 0, f = 0;
  char model[128];
  int status = cpu_configuration(p, t, f, model);
  EXPECT_GE(p, 1u);
  EXPECT_GE(t, 1u);
  EXPECT_EQ(status, t < 2 ? 4 : 1);
  // Integer division drops a remainder on both sides: 10 processors on 4 cores give t = 2, and
  // both sides are 8.
  EXPECT_EQ(p * t, static_cast<std::uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)) / p * p);
  // The kernel's reading of the processor ("flags" of /proc/cpuinfo; x86 only).
  std::string flags;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; flags.empty() && std::getline(cpuinfo, line);) {
    // The spaces at both ends let the searches below match whole words, so avx2 does not pass for
    // avx.
    if (line.compare(0, 5, "flags") == 0) flags = line.substr(line.find(':') + 1) + " ";
  }
  EXPECT_EQ(tarn_cpu_support_feature(cpu_feature::sse2) != 0, flags.find(" sse2 ") != flags.npos);
  EXPECT_EQ(tarn_cpu_support_feature(cpu_feature::avx) != 0, flags.find(" avx ") != flags.npos);
  EXPECT_GT(std::strlen(model), 0u);
  EXPECT_TRUE(fpu_check());
  CpuStatus_ = -1;
}

// Source bytes 1, 2, 3, ... and a destination with guard bytes around it.
struct Buffers {
  // Source bytes go up by 7 and wrap at 256, starting 1, 8, 15. misalign adds room in front of
  // both source and destination, so a test can shift the two by the same amount.
  explicit Buffers(std::size_t n, std::size_t guard = 64, std::size_t misalign = 0)
      : src(n + misalign), dst_store(n + 2 * guard + misalign, 0xEE), m_guard(guard + misalign) {
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  std::uint8_t* dst() { return dst_store.data() + m_guard; }
  // Bytes of dst equal to src in [0, copied) and still 0xEE everywhere else.
  bool exactly(std::size_t copied, std::size_t src_offset = 0) {
    // Walks the whole store, so a short copy, an extra byte and a write into either guard all
    // fail.
    for (std::size_t i = 0; i < dst_store.size(); ++i) {
      const bool inside = i >= m_guard && i < m_guard + copied;
      const std::uint8_t want = inside ? src[src_offset + i - m_guard] : 0xEE;
      if (dst_store[i] != want) return false;
    }
    return true;
  }
  std::vector<std::uint8_t> src, dst_store;
  std::size_t m_guard;
};

// The threshold is 3 MiB: 3145727 bytes stay in one chunk, and one byte more may be split into at
// most four. hardware_concurrency can return 0, which counts as one chunk.
TEST(MemcpyMt, ChunkCountFollowsThresholdThreadsAndHardware) {
  const unsigned hw = std::thread::hardware_concurrency();
  const unsigned capped = std::min(4u, hw) < 2 ? 1 : std::min(4u, hw);
  struct Row {
    std::size_t len;
    unsigned threads, want;
  } rows[] = {
      {3145727, 4, 1}, {3145728, 4, capped},  {3145728, 1, 1},
      {3145728, 0, 1}, {3145728, 64, capped}, {1u << 30, 2, std::min(2u, capped)},
      {0, 4, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.len) + " bytes, " + std::to_string(row.threads) + " threads");
    EXPECT_EQ(utils::memcpy_mt_chunks(row.len, row.threads), row.want);
  }
}

TEST(MemcpyMt, CopiesEveryByteExactlyOnceAndNothingBeyond) {
  // 3,145,735 bytes split in 2, 3 or 4 chunks leaves a remainder for the last one.
  for (std::size_t len :
       {std::size_t{0}, std::size_t{1}, std::size_t{3145727}, std::size_t{3145735}}) {
    for (unsigned threads : {0u, 1u, 3u, 4u}) {
      SCOPED_TRACE(std::to_string(len) + " bytes, " + std::to_string(threads) + " threads");
      Buffers b(len);
      utils::memcpy_mt(b.dst(), b.src.data(), len, threads);
      EXPECT_TRUE(b.exactly(len));
    }
  }
}

// A block is 128 bytes: 1000 bytes hold 7 of them, 896 bytes, and the other 104 stay uncopied.
TEST(MemcpySse2, CopiesWholeBlocksOnly) {
  struct Row {
    std::size_t len, copied;
  } rows[] = {{0, 0}, {127, 0}, {128, 128}, {200, 128}, {1000, 896}, {4096, 4096}};
  for (const Row& row : rows) {
    for (std::size_t misalign : {0, 3}) {
      SCOPED_TRACE(std::to_string(row.len) + " bytes, misaligned by " + std::to_string(misalign));
      Buffers b(row.len, 64, misalign);
      // Source and destination are 16-byte aligned when misalign is 0 (vector data is).
      std::uint8_t* dst = b.dst_store.data() + b.m_guard;
      ASSERT_TRUE(misalign != 0 || reinterpret_cast<std::uintptr_t>(b.src.data()) % 16 == 0);
      memcpy_sse2(dst, b.src.data() + misalign, row.len);
      EXPECT_TRUE(b.exactly(row.copied, misalign));
    }
  }
}

// With nine chunks, 1 << 20 would give 116508 bytes each, not a multiple of 128, and leave gaps;
// four give 262144 each and everything is copied.
TEST(MemcpySse2, ParallelFormCopiesEachChunksWholeBlocks) {
  struct Row {
    std::size_t len;
    unsigned threads;
    std::size_t copied;
  } rows[] = {
      {4 * 1024, 4, 4 * 1024},  // 1,024 per chunk: all of it
      {3 * 256, 3, 3 * 256},    // 256 per chunk
      {1000, 1, 896},           // one thread: whole blocks of the whole length
      {1000, 0, 896},          {1 << 20, 9, 1 << 20},  // at most four threads
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.len) + " bytes, " + std::to_string(row.threads) + " threads");
    Buffers b(row.len);
    utils::memcpy_mt_sse2(b.dst(), b.src.data(), row.len, row.threads);
    EXPECT_TRUE(b.exactly(row.copied));
  }
  // 2 chunks of 200: each copies its first 128 bytes only.
  Buffers b(400);
  utils::memcpy_mt_sse2(b.dst(), b.src.data(), 400, 2);
  EXPECT_TRUE(std::equal(b.dst(), b.dst() + 128, b.src.data()));
  EXPECT_TRUE(std::all_of(b.dst() + 128, b.dst() + 200, [](std::uint8_t v) { return v == 0xEE; }));
  // The second chunk starts at 200, not at 128, so each chunk has its own uncopied tail of 72
  // bytes.
  EXPECT_TRUE(std::equal(b.dst() + 200, b.dst() + 328, b.src.data() + 200));
  EXPECT_TRUE(std::all_of(b.dst() + 328, b.dst() + 400, [](std::uint8_t v) { return v == 0xEE; }));
}

// The unit is 4 bytes, so 10 bytes give 8 and fewer than 4 give nothing.
TEST(MemcpyMovsd, CopiesWholeDoublewordsOnly) {
  struct Row {
    std::size_t len, copied;
  } rows[] = {{0, 0}, {3, 0}, {4, 4}, {10, 8}, {1001, 1000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.len);
    Buffers b(row.len);
    memcpy_movsd(b.dst(), b.src.data(), row.len);
    EXPECT_TRUE(b.exactly(row.copied));
  }
}

// Address space in use by this process, in bytes.
std::uint64_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The figure is in kB after some blanks, which stoull skips before it stops at the unit. A
    // result of 0 means the line was not found.
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Run in a child process: every new thread gets a 512 MiB stack, and the address space has room
// for just one more, so the second chunk's thread cannot be created. The copy must then throw
// std::system_error only once the first chunk has finished: the pool is left empty and the first
// chunk is copied. Exit codes: 0 as expected, 1 no error, 2 pool not empty, 3 chunk not copied.
int copy_with_a_failing_second_thread() {
  const std::size_t len = 4 * 64 * 1024;
  // Both vectors are allocated before the limit is set, so they are already part of the measured
  // use.
  std::vector<std::uint8_t> src(len), dst(len, 0);
  std::iota(src.begin(), src.end(), std::uint8_t{1});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{512} << 20);
  // std::thread offers no way to set a stack size, so the default of the process is changed
  // instead.
  pthread_setattr_default_np(&attr);
  // 768 MiB of room holds one 512 MiB stack and leaves 256 MiB, too little for the second.
  const rlimit limit{address_space_in_use() + (std::uint64_t{768} << 20), RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &limit);
  try {
    utils::memcpy_mt_sse2(dst.data(), src.data(), len, 4);
    return 1;
  } catch (const std::system_error&) {
  }
  if (g_tp.size() != 0) return 2;
  if (!std::equal(dst.begin(), dst.begin() + len / 4, src.begin())) return 3;
  return 0;
}

TEST(MemcpyMtDeathTest, AThreadThatCannotStartEndsTheCopyAfterTheStartedChunks) {
  // _Exit hands the code over without running destructors or exit handlers in the child, whose
  // stack and memory limits have been altered.
  EXPECT_EXIT(std::_Exit(copy_with_a_failing_second_thread()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarn::core
