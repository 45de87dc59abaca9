/*
 * Drives circular_buffer through real mappings and through two replacement vm_calls tables. The
 * fixtures install a table with platform::set_vm_calls before the buffer is used and clear it
 * afterwards, so the same buffer code runs over injected failures or a recorded Mach sequence.
 * Both fakes keep the bytes they have mapped in held, which must return to zero after a failure or
 * a release. The buffer maps one block of memory twice in a row, which lets a copy run past the
 * end without being split. Fake state is static, so SetUp has to reset it for each test.
 */
#include "core/circular_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/platform/vm.h"
#include "tests/core/captured_log.h"

namespace tarn::core {
namespace {

using platform::vm_calls;

// Taken from the running system, so the expected sizes hold whatever the page size is.
const std::uint64_t kPage = platform::vm_page_size();

// A fake address space in front of the real one: fails chosen steps, counts attempts and
// tracks what is still held so a leak shows.
struct FakeVm {
  // With elsewhere the call reports success but the mapping sits at another address, so the caller
  // has to compare addresses to notice.
  enum Fail { none, allocate, deallocate, remap, elsewhere };
  static inline Fail fail = none;
  static inline int fail_times = 1 << 30;  // attempts that fail before the real calls take over
  static inline int attempts = 0;
  static inline std::int64_t held = 0;  // bytes mapped through the fake and not given back
  static inline const vm_calls* real = nullptr;

  // do_allocate counts the attempt before the later steps run, so one number covers the allocate,
  // deallocate and remap of the same attempt. With fail_times 2, attempts 1 and 2 fail and attempt
  // 3 goes through.
  static bool failing() { return fail != none && attempts <= fail_times; }

  static int do_allocate(std::uint64_t bytes, std::uint64_t backed, std::uintptr_t* a, int* f) {
    ++attempts;
    if (failing() && fail == allocate) return ENOMEM;
    int err = real->allocate(bytes, backed, a, f);
    if (err == 0) held += static_cast<std::int64_t>(bytes);
    return err;
  }
  // For a buffer of n bytes, allocate leaves held at 2n. Giving back the upper n matches held == 2
  // * bytes and fails, while the clean-up call for the whole 2n compares 2n with 4n and reaches
  // the real table. Without that distinction the clean-up would fail too, and the leak check would
  // blame the buffer for it.
  static int do_deallocate(std::uintptr_t address, std::uint64_t bytes) {
    // The upper half is given back right after allocating: fail that one only.
    if (failing() && fail == deallocate && held == static_cast<std::int64_t>(2 * bytes)) {
      return EINVAL;
    }
    int err = real->deallocate(address, bytes);
    if (err == 0) held -= static_cast<std::int64_t>(bytes);
    return err;
  }
  static int do_remap(std::uintptr_t target, std::uint64_t bytes, std::uintptr_t source, int file,
                      std::uintptr_t* at) {
    if (failing() && fail == remap) return EEXIST;
    if (failing() && fail == elsewhere) {  // the kernel took the address as a hint only
      // Block the target for a moment so the mapping cannot land there by chance.
      void* block = mmap(reinterpret_cast<void*>(target), bytes, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      // Maps the same file again at an address the kernel picks. This is a working mapping and
      // counts in held, so the caller must give it back along with the lower half.
      void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
      if (block != MAP_FAILED) munmap(block, bytes);
      if (p == MAP_FAILED) return errno;
      *at = reinterpret_cast<std::uintptr_t>(p);
      held += static_cast<std::int64_t>(bytes);
      return 0;
    }
    int err = real->remap(target, bytes, source, file, at);
    if (err == 0) held += static_cast<std::int64_t>(bytes);
    return err;
  }
  static void do_close(int file) { real->close_file(file); }

  static inline const vm_calls calls = {do_allocate, do_deallocate, do_remap, do_close};
};

class CircularBufferFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real table is fetched before the fake is installed, because each forwarded step goes
    // through it.
    FakeVm::real = &platform::vm();
    FakeVm::fail = FakeVm::none;
    FakeVm::fail_times = 1 << 30;
    FakeVm::attempts = 0;
    FakeVm::held = 0;
    platform::set_vm_calls(&FakeVm::calls);
  }
  void TearDown() override { platform::set_vm_calls(nullptr); }
};

TEST(CircularBuffer, SizeIsRoundedUpToWholePages) {
  struct Row {
    std::uint64_t asked, expected;
  } rows[] = {{1, kPage}, {kPage, kPage}, {kPage + 1, 2 * kPage}, {5 * kPage - 7, 5 * kPage}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.asked);
    circular_buffer b;
    ASSERT_TRUE(b.init(row.asked));
    EXPECT_EQ(b.size(), row.expected);
    EXPECT_NE(b.buffer(), nullptr);
    b.release();
  }
}

TEST(CircularBuffer, SecondCopyMirrorsTheFirstAtBothEnds) {
  circular_buffer b;
  ASSERT_TRUE(b.init(3 * kPage));
  std::uint8_t* p = b.buffer();
  const std::uint64_t n = b.size();
  p[0] = 0x5A;
  EXPECT_EQ(p[n], 0x5A);
  p[2 * n - 1] = 0xC3;
  EXPECT_EQ(p[n - 1], 0xC3);
  // A run across the wrap point written as one block reads back at the start.
  std::memset(p + n - 4, 0x11, 8);
  EXPECT_EQ(p[0], 0x11);
  EXPECT_EQ(p[3], 0x11);
  b.release();
}

TEST(CircularBuffer, ReleaseEmptiesAndInitMapsAFreshBuffer) {
  circular_buffer b;
  b.release();  // nothing held: nothing happens
  EXPECT_EQ(b.buffer(), nullptr);
  EXPECT_EQ(b.size(), 0u);

  ASSERT_TRUE(b.init(kPage));
  const char text[] = "hello";
  ASSERT_EQ(b.write(text, 5), 5u);
  b.release();
  EXPECT_EQ(b.buffer(), nullptr);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.read_position(), 0u);
  EXPECT_EQ(b.write_position(), 0u);

  ASSERT_TRUE(b.init(kPage));
  EXPECT_EQ(b.used(), 0u);
  EXPECT_EQ(b.buffer()[0], 0);  // fresh, zero-filled pages
  b.release();
}

// The limit applies to the rounded size: 2^32 - 1 is below 4 GiB but rounds up to it. The largest
// 64-bit value must be refused too, although rounding it up in 64 bits would wrap round. attempts
// stays 0 because the refusal comes before the first mapping call.
TEST_F(CircularBufferFake, SizesOf4GiBAndAboveAreRefusedWithOneReport) {
  const std::uint64_t sizes[] = {std::uint64_t{1} << 32, (std::uint64_t{1} << 32) - 1,
                                 ~std::uint64_t{0}};
  for (std::uint64_t size : sizes) {
    SCOPED_TRACE(size);
    testing::CapturedLog log;
    circular_buffer b;
    EXPECT_FALSE(b.init(size));
    EXPECT_EQ(b.buffer(), nullptr);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(FakeVm::attempts, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "Buffer size " + std::to_string(size) + " is too large: 4 GiB or more");
  }
}

// The numbers in the log lines are the Linux errno values the fake returns: 12 is ENOMEM, 22
// EINVAL and 17 EEXIST. A mapping that lands elsewhere has no error number, since the call itself
// succeeded, and is reported on standard output instead.
TEST_F(CircularBufferFake, FinalFailureIsReportedOnceAfterSixAttempts) {
  struct Row {
    FakeVm::Fail fail;
    const char* log_line;  // null: the report goes to standard output
  } rows[] = {
      {FakeVm::allocate, "Buffer allocation 12"},
      {FakeVm::deallocate, "Buffer deallocation 22"},
      {FakeVm::remap, "Remap buffer memory 17"},
      {FakeVm::elsewhere, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fail);
    FakeVm::fail = row.fail;
    // held is not cleared between rows: each row must end at zero, or the next one starts with a
    // wrong balance and the test in do_deallocate no longer matches.
    FakeVm::attempts = 0;
    testing::CapturedLog log;
    ::testing::internal::CaptureStdout();
    circular_buffer b;
    bool ok = b.init(kPage);
    // Ends the capture before the checks, so their own failure messages still reach the terminal.
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(FakeVm::attempts, 6);
    EXPECT_EQ(FakeVm::held, 0) << "an attempt kept memory";
    EXPECT_EQ(b.buffer(), nullptr);
    if (row.log_line) {
      EXPECT_EQ(log.lines(), std::vector<std::string>{row.log_line});
      EXPECT_EQ(out, "");
    } else {
      EXPECT_TRUE(log.lines().empty());
      EXPECT_EQ(out, "Couldn't map buffer memory to end of buffer\n");
    }
  }
}

TEST_F(CircularBufferFake, RetriesAfterLosingTheRangeAndReportsNothing) {
  FakeVm::fail = FakeVm::remap;
  FakeVm::fail_times = 2;
  testing::CapturedLog log;
  circular_buffer b;
  // The second argument is the number of retries after the first attempt: 2 retries allow 3
  // attempts, and the third is the first one past fail_times.
  ASSERT_TRUE(b.alloc(kPage, 2));
  EXPECT_EQ(FakeVm::attempts, 3);
  EXPECT_TRUE(log.lines().empty());
  b.buffer()[1] = 7;
  EXPECT_EQ(b.buffer()[kPage + 1], 7);
  b.release();
  EXPECT_EQ(FakeVm::held, 0);

  // With fewer retries than lost races the call fails.
  FakeVm::attempts = 0;
  EXPECT_FALSE(b.alloc(kPage, 1));
  EXPECT_EQ(FakeVm::attempts, 2);
}

// A refused size must leave the buffer already held untouched: the 10 bytes stay queued and the
// mapping keeps its size.
TEST(CircularBuffer, FailedInitKeepsPositionsAndCounter) {
  circular_buffer b;
  ASSERT_TRUE(b.init(kPage));
  char bytes[10] = {};
  ASSERT_EQ(b.write(bytes, 10), 10u);
  testing::CapturedLog log;
  EXPECT_FALSE(b.init(std::uint64_t{1} << 40));
  EXPECT_EQ(b.used(), 10u);
  EXPECT_EQ(b.write_position(), 10u);
  EXPECT_EQ(b.size(), kPage);
  b.release();
}

TEST(CircularBuffer, QueueWritesAndReadsAcrossTheWrapInOneBlock) {
  circular_buffer b;
  ASSERT_TRUE(b.init(kPage));
  const std::uint64_t n = b.size();
  std::vector<std::uint8_t> junk(n - 10, 1), out(n);
  // Filling and draining n - 10 bytes leaves the ring empty with both positions 10 before the end.
  // The 30 bytes that follow end at n + 20, which wraps to 20.
  ASSERT_EQ(b.write(junk.data(), junk.size()), n - 10);
  ASSERT_EQ(b.read(out.data(), n), n - 10);

  // 30 bytes starting 10 before the end: the write and the read both cross the wrap.
  std::vector<std::uint8_t> data(30);
  for (int i = 0; i < 30; ++i) data[i] = static_cast<std::uint8_t>(100 + i);
  ASSERT_EQ(b.write(data.data(), data.size()), 30u);
  EXPECT_EQ(b.write_position(), 20u);
  EXPECT_EQ(b.buffer()[0], 110);  // byte 10 of the run sits at the start of the ring
  ASSERT_EQ(b.read(out.data(), 100), 30u);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 30), data);
  EXPECT_EQ(b.read_position(), 20u);

  // Full and empty: writes stop at the free space, reads at what was written.
  std::vector<std::uint8_t> big(n + 5, 9);
  // Both positions stand at 20 before this write and again after it, so positions alone can't tell
  // a full ring from an empty one; the count of used bytes has to.
  EXPECT_EQ(b.write(big.data(), big.size()), n);
  EXPECT_EQ(b.free_space(), 0u);
  EXPECT_EQ(b.write(big.data(), 1), 0u);
  EXPECT_EQ(b.read(out.data(), n + 5), n);
  EXPECT_EQ(b.read(out.data(), 1), 0u);
  b.release();

  EXPECT_EQ(b.write(data.data(), 1), 0u);  // nothing mapped
  EXPECT_EQ(b.read(out.data(), 1), 0u);
}

// The pattern repeats every 251 bytes, a prime that does not divide a page, so data shifted by a
// lap shows up as wrong bytes. Writes of up to 777 and reads of up to 1000 bytes make the wrap
// fall at changing places.
TEST(CircularBuffer, QueueCarriesAStreamBetweenTwoThreadsInOrder) {
  circular_buffer b;
  ASSERT_TRUE(b.init(kPage));
  constexpr std::uint64_t kTotal = 2 << 20;  // hundreds of laps of a one-page ring
  // Both loops check the deadline, so a ring that gets stuck ends in a failed count rather than a
  // hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

  std::thread producer([&] {
    std::uint8_t chunk[777];
    std::uint64_t sent = 0;
    while (sent < kTotal && std::chrono::steady_clock::now() < deadline) {
      std::uint64_t want = std::min<std::uint64_t>(sizeof chunk, kTotal - sent);
      for (std::uint64_t i = 0; i < want; ++i)
        chunk[i] = static_cast<std::uint8_t>((sent + i) % 251);
      std::uint64_t done = 0;
      while (done < want && std::chrono::steady_clock::now() < deadline) {
        done += b.write(chunk + done, want - done);
      }
      sent += done;
    }
  });

  std::uint64_t received = 0, wrong = 0;
  std::uint8_t in[1000];
  while (received < kTotal && std::chrono::steady_clock::now() < deadline) {
    std::uint64_t got = b.read(in, sizeof in);
    for (std::uint64_t i = 0; i < got; ++i) {
      if (in[i] != static_cast<std::uint8_t>((received + i) % 251)) ++wrong;
    }
    received += got;
  }
  // The thread must end before used() is checked and the buffer is released, as it may write into
  // b until then.
  producer.join();
  EXPECT_EQ(received, kTotal);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(b.used(), 0u);
  b.release();
}

// The macOS calls (Mach VM) over a fake task that keeps real memory: vm_allocate is a shared
// anonymous mapping, vm_remap with VM_FLAGS_FIXED maps the same pages again (mremap of size 0)
// only where nothing is mapped, and every call is recorded.
struct FakeMach {
  struct Call {
    char op;  // 'a'llocate, 'd'eallocate, 'r'emap
    std::uintptr_t address;
    std::uint64_t size;
    std::uintptr_t source;
    bool operator==(const Call& o) const {
      return op == o.op && address == o.address && size == o.size && source == o.source;
    }
  };
  static inline std::vector<Call> calls;
  static inline int fail_remaps = 0;  // the range was taken: KERN_NO_SPACE
  static inline std::int64_t held = 0;

  // mincore fails for an address that is not mapped, so one success means the range is taken. It
  // is asked page by page, which is why a single result byte is enough.
  static bool unmapped(std::uintptr_t address, std::uint64_t size) {
    unsigned char in_core;
    for (std::uint64_t off = 0; off < size; off += kPage) {
      if (mincore(reinterpret_cast<void*>(address + off), kPage, &in_core) == 0) return false;
    }
    return true;
  }
  static int allocate(std::uintptr_t* address, std::uint64_t size) {
    // The mapping has to be shared: mremap with an old size of 0 gives a second view of the same
    // pages only for shared mappings.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 3;
    *address = reinterpret_cast<std::uintptr_t>(p);
    calls.push_back({'a', *address, size, 0});
    held += static_cast<std::int64_t>(size);
    return 0;
  }
  static int deallocate(std::uintptr_t address, std::uint64_t size) {
    calls.push_back({'d', address, size, 0});
    if (munmap(reinterpret_cast<void*>(address), size) != 0) return 1;
    held -= static_cast<std::int64_t>(size);
    return 0;
  }
  static int remap(std::uintptr_t* target, std::uint64_t size, std::uintptr_t source) {
    calls.push_back({'r', *target, size, source});
    if (fail_remaps > 0) {
      --fail_remaps;
      return 3;
    }
    // MREMAP_FIXED replaces whatever lies at the target without asking, so a taken range has to be
    // detected first and refused.
    if (!unmapped(*target, size)) return 3;
    void* p = mremap(reinterpret_cast<void*>(source), 0, size, MREMAP_MAYMOVE | MREMAP_FIXED,
                     reinterpret_cast<void*>(*target));
    if (p == MAP_FAILED) return 3;
    held += static_cast<std::int64_t>(size);
    return 0;
  }
  static inline const platform::detail::mach_vm mach = {allocate, deallocate, remap};

  static int vm_allocate(std::uint64_t bytes, std::uint64_t backed, std::uintptr_t* a, int* f) {
    return platform::detail::mach_allocate(mach, bytes, backed, a, f);
  }
  static int vm_deallocate(std::uintptr_t address, std::uint64_t bytes) {
    return platform::detail::mach_deallocate(mach, address, bytes);
  }
  static int vm_remap(std::uintptr_t target, std::uint64_t bytes, std::uintptr_t source, int,
                      std::uintptr_t* placed) {
    return platform::detail::mach_remap(mach, target, bytes, source, placed);
  }
  // No file backs the memory on this path, so -1 is the only descriptor that may arrive here.
  static void close_file(int file) { EXPECT_EQ(file, -1); }
  static inline const vm_calls table = {vm_allocate, vm_deallocate, vm_remap, close_file};
};

class CircularBufferMach : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeMach::calls.clear();
    FakeMach::fail_remaps = 0;
    FakeMach::held = 0;
    platform::set_vm_calls(&FakeMach::table);
  }
  void TearDown() override { platform::set_vm_calls(nullptr); }
};

TEST_F(CircularBufferMach, MirrorsTheLowerHalfAboveItself) {
  circular_buffer b;
  ASSERT_TRUE(b.init(2 * kPage + 1));
  const std::uint64_t n = b.size();
  ASSERT_EQ(n, 3 * kPage);
  const auto start = reinterpret_cast<std::uintptr_t>(b.buffer());
  // Reserve twice the size, give back the upper half, remap the lower half onto it.
  const std::vector<FakeMach::Call> want = {
      {'a', start, 2 * n, 0}, {'d', start + n, n, 0}, {'r', start + n, n, start}};
  EXPECT_EQ(FakeMach::calls, want);

  std::vector<std::uint8_t> data(40), out(40);
  for (int i = 0; i < 40; ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  std::vector<std::uint8_t> junk(n - 15);
  // Moves both positions to n - 15, so 15 of the 40 bytes fit before the end and the sixteenth,
  // with value 16, lands at index 0.
  ASSERT_EQ(b.write(junk.data(), junk.size()), junk.size());
  ASSERT_EQ(b.read(junk.data(), junk.size()), junk.size());
  ASSERT_EQ(b.write(data.data(), data.size()), 40u);  // crosses the end in one copy
  EXPECT_EQ(b.buffer()[0], 16);
  ASSERT_EQ(b.read(out.data(), 40), 40u);
  EXPECT_EQ(out, data);

  b.release();
  EXPECT_EQ(FakeMach::calls.back(), (FakeMach::Call{'d', start, 2 * n, 0}));
  EXPECT_EQ(FakeMach::held, 0);
}

TEST_F(CircularBufferMach, ATakenRangeIsRetriedThenReportedWithTheKernelCode) {
  // Two refusals and two retries: the third attempt succeeds and holds two views of one page.
  FakeMach::fail_remaps = 2;
  circular_buffer b;
  ASSERT_TRUE(b.alloc(kPage, 2));
  EXPECT_EQ(FakeMach::held, static_cast<std::int64_t>(2 * kPage));
  b.release();

  FakeMach::fail_remaps = 100;
  testing::CapturedLog log;
  EXPECT_FALSE(b.init(kPage));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Remap buffer memory 3"});
  EXPECT_EQ(FakeMach::held, 0) << "an attempt kept memory";
}

}  // namespace
}  // namespace tarn::core
