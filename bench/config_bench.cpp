// Reading and writing the configuration file with all 169 settings, against reading the same
// file and parsing it with nlohmann (or dumping and writing it) as the yardstick.
// The process's HOME is a fresh temporary folder for the whole run (set up in main).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "bench/bench.h"
#include "config/ConfigProxy.h"
#include "config/FileUtils.h"
#include "config/TqConfig.h"

namespace tarn::bench {
namespace {

// A record whose every kind of value has content: settings maps, per-scope maps, byte buffers.
tq::TqConfig filled_config() {
  tq::TqConfig config;
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    config.image_input_settings["path_" + n] = "/Users/u/Pictures/still_" + n + ".png";
    config.scope_settings[i]["gain"] = "1." + n;
    config.scope_settings[i]["mode"] = "waveform";
  }
  config.window_geometry.assign(64, 0x42);
  config.window_state.assign(128, 0x17);
  return config;
}

std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void read_ours(benchmark::State& state) {
  const std::string path = tq::FileUtils::get_tarn_vistrel_config_path();
  tq::ConfigProxy::save_config_in(filled_config(), path);
  for (auto _ : state) {
    tq::TqConfig config = tq::ConfigProxy::read_tarn_vistrel_config();
    benchmark::DoNotOptimize(config);
  }
  state.counters["file_bytes"] = static_cast<double>(whole_file(path).size());
}

void read_nlohmann(benchmark::State& state) {
  const std::string path = tq::FileUtils::get_tarn_vistrel_config_path();
  tq::ConfigProxy::save_config_in(filled_config(), path);
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(whole_file(path));
    benchmark::DoNotOptimize(value);
  }
}

void write_ours(benchmark::State& state) {
  const std::string path = tq::FileUtils::get_tarn_vistrel_config_path();
  const tq::TqConfig config = filled_config();
  for (auto _ : state) tq::ConfigProxy::save_config_in(config, path);
}

// Dumps the parsed file and writes it the same safe way: a temporary file, flushed to the disk,
// then renamed over the file.
void write_nlohmann(benchmark::State& state) {
  const std::string path = tq::FileUtils::get_tarn_vistrel_config_path();
  tq::ConfigProxy::save_config_in(filled_config(), path);
  const nlohmann::json value = nlohmann::json::parse(whole_file(path));
  const std::string temporary = path + ".tmp";
  for (auto _ : state) {
    const std::string text = value.dump(4);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
      state.SkipWithError("cannot write the file");
      break;
    }
  }
}

}  // namespace

void register_config() {
  // Reading is measured in CPU time (system calls included), writing in wall time: its flush to
  // the disk is waiting, not computing.
  benchmark::RegisterBenchmark("config.read/169_settings/ours", read_ours);
  benchmark::RegisterBenchmark("config.read/169_settings/nlohmann", read_nlohmann);
  benchmark::RegisterBenchmark("config.write/169_settings/ours", write_ours)->UseRealTime();
  benchmark::RegisterBenchmark("config.write/169_settings/nlohmann", write_nlohmann)->UseRealTime();
}

}  // namespace tarn::bench
