// The parallel copies against one plain memcpy of the same block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench.h"
#include "core/cpu.h"

namespace tarn::bench {
namespace {

struct Size {
  const char* label;
  std::size_t bytes;
};
constexpr Size kSizes[] = {{"4MiB", std::size_t{4} << 20}, {"64MiB", std::size_t{64} << 20}};

// 64-byte aligned blocks, written once so that no page fault lands inside the timing.
struct Buffers {
  explicit Buffers(std::size_t n)
      : src(static_cast<char*>(std::aligned_alloc(64, n))),
        dst(static_cast<char*>(std::aligned_alloc(64, n))) {
    std::memset(src.get(), 0x5A, n);
    std::memset(dst.get(), 0, n);
  }
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> src;
  std::unique_ptr<char, Free> dst;
};

// As many threads as the copies will use here (they cap it at four and at the hardware).
unsigned copy_threads() { return 4; }

template <typename Copy>
void run_copy(benchmark::State& state, std::size_t n, Copy copy) {
  Buffers buffers(n);
  for (auto _ : state) {
    copy(buffers.dst.get(), buffers.src.get(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// The least a split can cost: the calling thread copies one half while one new thread copies the
// other. It shows how much a second thread can add on this machine at all.
void split_by_hand(void* dst, const void* src, std::size_t len) {
  const std::size_t half = len / 2;
  std::thread other([=] {
    std::memcpy(static_cast<char*>(dst) + half, static_cast<const char*>(src) + half, len - half);
  });
  std::memcpy(dst, src, half);
  other.join();
}

}  // namespace

void register_memcpy() {
  for (const Size& size : kSizes) {
    const std::string prefix = std::string("memcpy_mt/") + size.label + "/";
    const std::string prefix_sse2 = std::string("memcpy_mt_sse2/") + size.label + "/";
    const std::size_t n = size.bytes;
    auto plain = [](benchmark::State& state, std::size_t bytes) {
      run_copy(state, bytes, [](void* d, const void* s, std::size_t l) { std::memcpy(d, s, l); });
    };
    benchmark::RegisterBenchmark((prefix + "ours").c_str(),
                                 [](benchmark::State& state, std::size_t bytes) {
                                   run_copy(state, bytes,
                                            [](void* d, const void* s, std::size_t l) {
                                              core::utils::memcpy_mt(d, s, l, copy_threads());
                                            });
                                 },
                                 n)
        ->UseRealTime();
    benchmark::RegisterBenchmark((prefix + "memcpy").c_str(), plain, n)->UseRealTime();
    benchmark::RegisterBenchmark(
        (prefix + "split_by_hand").c_str(),
        [](benchmark::State& state, std::size_t bytes) { run_copy(state, bytes, split_by_hand); },
        n)
        ->UseRealTime();
    benchmark::RegisterBenchmark((prefix_sse2 + "ours").c_str(),
                                 [](benchmark::State& state, std::size_t bytes) {
                                   run_copy(state, bytes,
                                            [](void* d, const void* s, std::size_t l) {
                                              core::utils::memcpy_mt_sse2(d, s, l, copy_threads());
                                            });
                                 },
                                 n)
        ->UseRealTime();
    benchmark::RegisterBenchmark((prefix_sse2 + "memcpy").c_str(), plain, n)->UseRealTime();
  }
}

}  // namespace tarn::bench
