// The core JSON reader against nlohmann's parser on the same texts: a host message and a
// document of about 100 KiB.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bench/bench.h"
#include "core/json.h"

namespace tarn::bench {
namespace {

// A key press as the host sends it.
const char kHostMessage[] =
    R"({"action":"com.tarnvistrel.scopes.action","event":"keyDown",)"
    R"("context":"A1B2C3D4E5F60718293A4B5C6D7E8F90","device":"5F2A8C10B3E94D7A86F1C2D3E4F5A6B7",)"
    R"("payload":{"settings":{"action":"12","label":"Waveform"},)"
    R"("coordinates":{"column":3,"row":1},"state":0,"userDesiredState":1,)"
    R"("isInMultiAction":false}})";

// Records of every kind of value, nested, until the text passes 100 KiB.
std::string large_document() {
  std::string text = "{\"version\":3,\"records\":[";
  // The size is tested before each record, so the last one carries the text past 102400 bytes and
  // is still written whole.
  for (int i = 0; text.size() < 100 * 1024; ++i) {
    // The comma goes before every record but the first, since JSON allows none after the last.
    if (i > 0) text += ',';
    // The doubled backslashes leave escapes in the JSON itself, so the parsers must decode \" and
    // \n. The gain has six decimals and starts negative: record 0 gets -3.500000.
    text += "{\"id\":" + std::to_string(i * 7919) + ",\"name\":\"record " + std::to_string(i) +
            " \\\"quoted\\\" \\n line\",\"gain\":" + std::to_string(i * 0.125 - 3.5) +
            ",\"enabled\":" + (i % 3 == 0 ? "true" : "false") +
            ",\"tags\":[\"scope\",\"vector\",\"parade\"],\"range\":[-1.5e-3,2.25E+2,0,null]" +
            ",\"position\":{\"x\":" + std::to_string(i % 640) +
            ",\"y\":" + std::to_string(i % 480) + "}}";
  }
  text += "]}";
  return text;
}

// The value is destroyed at the end of each pass, so the time covers building and freeing the
// tree; the nlohmann loop does the same.
void load_ours(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    core::json::JSON value = core::json::JSON::Load(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_nlohmann(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // Throws on malformed text, and nothing here catches it, so both inputs must be valid JSON.
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

void register_json() {
  // The benchmarks run after this function has returned; static storage keeps both texts alive
  // until then, and each is built once.
  static const std::string host_message = kHostMessage;
  static const std::string document = large_document();
  benchmark::RegisterBenchmark("json.load/host_message/ours", load_ours, host_message);
  benchmark::RegisterBenchmark("json.load/host_message/nlohmann", parse_nlohmann, host_message);
  // The "json.load/" goal matches by prefix, so it covers this size and the host message alike.
  benchmark::RegisterBenchmark("json.load/100KiB/ours", load_ours, document);
  benchmark::RegisterBenchmark("json.load/100KiB/nlohmann", parse_nlohmann, document);
}

}  // namespace tarn::bench
