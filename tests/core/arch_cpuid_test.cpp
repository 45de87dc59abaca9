/*
 * Feature detection is checked twice, once against an invented processor and once against the
 * running one. The table test loads each row into the static registers of FakeProcessor, then
 * hands its cpuid and xcr0 functions to x86_features_from and compares the answer field by field.
 * The same fake counts reads, which shows which queries were made as well as what was concluded.
 * The last test compares x86() with the flags that the kernel lists.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/arch/cpuid.h"

namespace tarn::core::arch {
namespace {

// A processor described by the test: the registers of leaves 0, 1 and 7 and XCR0.
struct FakeProcessor {
  // Static because cpuid and xcr0 are passed on without an object; values therefore last from row
  // to row until the test overwrites them.
  static inline std::uint32_t max_leaf, leaf1_ecx, leaf7_ebx, leaf7_ecx;
  static inline std::uint64_t xcr;
  static inline int xcr_reads, leaf7_reads;

  // regs holds EAX, EBX, ECX and EDX in that order, 16 bytes in total. Clearing it first makes
  // every leaf except 0, 1 and 7 read as zero. The subleaf is ignored.
  static void cpuid(std::uint32_t leaf, std::uint32_t, std::uint32_t regs[4]) {
    std::memset(regs, 0, 16);
    if (leaf == 0) regs[0] = max_leaf;
    if (leaf == 1) regs[2] = leaf1_ecx;
    if (leaf == 7) {
      ++leaf7_reads;
      regs[1] = leaf7_ebx;
      regs[2] = leaf7_ecx;
    }
  }
  static std::uint64_t xcr0() {
    ++xcr_reads;
    return xcr;
  }
};

constexpr std::uint32_t kSsse3 = 1u << 9, kSse41 = 1u << 19, kAes = 1u << 25;
constexpr std::uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr std::uint32_t kAvx2 = 1u << 5, kAvx512f = 1u << 16;  // leaf 7 EBX
constexpr std::uint32_t kVaes = 1u << 9;                       // leaf 7 ECX
constexpr std::uint32_t kAllLeaf1 = kSsse3 | kSse41 | kAes | kOsxsave | kAvx;

// Each xcr value is a mask of register state the system saves. 0xE7 sets bits 1 and 2 (SSE, AVX)
// and 5 to 7 (AVX-512). 0x07 drops 5 to 7 and 0x67 drops only bit 7, and either costs just
// avx512f; 0x03 drops bit 2 and costs avx2 and vaes too.
TEST(ArchCpuid, FeaturesNeedTheInstructionAndTheSystemsRegisterSupport) {
  struct Row {
    const char* name;
    std::uint32_t max_leaf, leaf1_ecx, leaf7_ebx, leaf7_ecx;
    std::uint64_t xcr;
    x86_features want;  // ssse3, sse4_1, aes, avx2, avx512f, vaes
  } rows[] = {
      {"no identification (other processors)", 0, 0, 0, 0, 0, {}},
      {"SSSE3, SSE4.1 and AES-NI only",
       1,
       kSsse3 | kSse41 | kAes,
       0,
       0,
       0,
       {true, true, true, false, false, false}},
      {"everything, system saves the 512-bit state",
       7,
       kAllLeaf1,
       kAvx2 | kAvx512f,
       kVaes,
       0xE7,
       {true, true, true, true, true, true}},
      {"system saves only the 256-bit state",
       7,
       kAllLeaf1,
       kAvx2 | kAvx512f,
       kVaes,
       0x07,
       {true, true, true, true, false, true}},
      {"512-bit state without the upper 16 registers",
       0xD,
       kAllLeaf1,
       kAvx2 | kAvx512f,
       0,
       0x67,
       {true, true, true, true, false, false}},
      {"system does not save the AVX state",
       7,
       kAllLeaf1,
       kAvx2,
       kVaes,
       0x03,
       {true, true, true, false, false, false}},
      {"extended-state instructions off",
       7,
       kAllLeaf1 & ~kOsxsave,
       kAvx2,
       kVaes,
       0xE7,
       {true, true, true, false, false, false}},
      {"leaf 7 bits without AVX",
       7,
       kAllLeaf1 & ~kAvx,
       kAvx2 | kAvx512f,
       kVaes,
       0xE7,
       {true, true, true, false, false, false}},
      {"leaf 7 beyond the highest leaf",
       6,
       kAllLeaf1,
       kAvx2,
       kVaes,
       0xE7,
       {true, true, true, false, false, false}},
      {"AVX-512 bit without AVX2",
       7,
       kAllLeaf1,
       kAvx512f,
       kVaes,
       0xE7,
       {true, true, true, false, false, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeProcessor::max_leaf = row.max_leaf;
    FakeProcessor::leaf1_ecx = row.leaf1_ecx;
    FakeProcessor::leaf7_ebx = row.leaf7_ebx;
    FakeProcessor::leaf7_ecx = row.leaf7_ecx;
    FakeProcessor::xcr = row.xcr;
    // Without this reset, reads from earlier rows would fail the zero checks below.
    FakeProcessor::xcr_reads = FakeProcessor::leaf7_reads = 0;
    const x86_features f = x86_features_from(FakeProcessor::cpuid, FakeProcessor::xcr0);
    EXPECT_EQ(f.ssse3, row.want.ssse3);
    EXPECT_EQ(f.sse4_1, row.want.sse4_1);
    EXPECT_EQ(f.aes, row.want.aes);
    EXPECT_EQ(f.avx2, row.want.avx2);
    EXPECT_EQ(f.avx512f, row.want.avx512f);
    EXPECT_EQ(f.vaes, row.want.vaes);
    // XGETBV faults unless the system enabled it; a leaf beyond the highest is not asked.
    if ((row.leaf1_ecx & kOsxsave) == 0) {
      EXPECT_EQ(FakeProcessor::xcr_reads, 0);
    }
    // Applies to the rows with highest leaf 0, 1 and 6; 6 is the boundary case.
    if (row.max_leaf < 7) {
      EXPECT_EQ(FakeProcessor::leaf7_reads, 0);
    }
  }
}

// The kernel's own reading of the processor, from the "flags" line of /proc/cpuinfo (x86 only;
// other processors have no such line, and no feature).
std::set<std::string> kernel_flags() {
  // If the file can't be opened, getline fails at once and the set stays empty.
  std::ifstream in("/proc/cpuinfo");
  std::set<std::string> flags;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 5, "flags") != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string word; words >> word;) flags.insert(word);
    // The line is repeated for each logical processor, so the first one is enough.
    break;
  }
  return flags;
}

TEST(ArchCpuid, ThisProcessorAgreesWithTheKernel) {
  const std::set<std::string> flags = kernel_flags();
  const x86_features& f = x86();
  // Equality works both ways: a feature the kernel doesn't list must also be reported as false.
  EXPECT_EQ(f.ssse3, flags.count("ssse3") == 1);
  EXPECT_EQ(f.sse4_1, flags.count("sse4_1") == 1);
  EXPECT_EQ(f.aes, flags.count("aes") == 1);
  EXPECT_EQ(f.avx2, flags.count("avx2") == 1);
  EXPECT_EQ(f.avx512f, flags.count("avx512f") == 1);
  EXPECT_EQ(f.vaes, flags.count("vaes") == 1);
}

}  // namespace
}  // namespace tarn::core::arch
