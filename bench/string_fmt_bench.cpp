// string_fmt against snprintf into a std::string, with the same format and arguments.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench.h"
#include "core/string_utils.h"

namespace tarn::bench {
namespace {

// A typical log or label line: text, an integer, a float and a hexadecimal number.
#define TARN_BENCH_FORMAT "%s: frame %d at %.3f ms, flags 0x%08x"
#define TARN_BENCH_ARGS "waveform", static_cast<int>(i), i * 0.04166, static_cast<unsigned>(i)

void format_ours(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    const char* text = core::string_utils::string_fmt(TARN_BENCH_FORMAT, TARN_BENCH_ARGS);
    benchmark::DoNotOptimize(text);
    ++i;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The usual idiom: ask for the length, size the string, format into it.
void format_snprintf(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    const int n = std::snprintf(nullptr, 0, TARN_BENCH_FORMAT, TARN_BENCH_ARGS);
    std::string text(static_cast<std::size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, TARN_BENCH_FORMAT, TARN_BENCH_ARGS);
    benchmark::DoNotOptimize(text.data());
    ++i;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The cheaper idiom: format into a stack buffer, then copy into the string.
void format_snprintf_buffer(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof buffer, TARN_BENCH_FORMAT, TARN_BENCH_ARGS);
    std::string text(buffer, static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(text.data());
    ++i;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

#undef TARN_BENCH_FORMAT
#undef TARN_BENCH_ARGS

}  // namespace

void register_string_fmt() {
  benchmark::RegisterBenchmark("string_fmt/ours", format_ours);
  benchmark::RegisterBenchmark("string_fmt/snprintf", format_snprintf);
  benchmark::RegisterBenchmark("string_fmt/snprintf_buffer", format_snprintf_buffer);
}

}  // namespace tarn::bench
