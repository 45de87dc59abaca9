// Runs every benchmark, prints Google Benchmark's usual table, then one line per figure: our
// result, the yardstick's, their ratio, and the goal where the figure has one.
// Single-threaded driver; the process gets a temporary HOME so the configuration benchmarks
// never touch the user's files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "config/tq_enums.h"
#include "core/cpu.h"

namespace tarn::bench {
namespace {

// One measurement: seconds per iteration on the benchmark's clock (median of the repetitions when
// there are several) and the processed-bytes rate when the benchmark counts bytes.
struct Figure {
  double seconds = 0;
  double bytes_per_second = 0;
  double items_per_second = 0;
  bool median = false;
  std::string error;
};

// A goal on a figure: either a ratio to one yardstick, or an absolute rate or time of ours.
struct Goal {
  const char* figure_prefix;
  const char* yardstick;          // ratio goals: the yardstick's role; null for absolute goals
  double at_least_ratio;          // ours faster than the yardstick by at least this
  double at_least_mb_per_second;  // absolute: ours processes at least this many MB (10^6) a second
  double at_most_seconds;         // absolute: ours takes at most this long per iteration
  const char* text;
};

const Goal kGoals[] = {
    {"base64.encode/", "openssl", 2.0, 0, 0, ">= 2x openssl"},
    {"base64.decode/", "openssl", 2.0, 0, 0, ">= 2x openssl"},
    {"aes128.ecb.", "openssl", 1.0, 0, 0, ">= 1x openssl"},
    {"aes128.cbc.encrypt/", "openssl", 0.9, 0, 0, ">= 0.9x openssl"},
    {"aes128.cbc.decrypt/", "openssl", 1.0, 0, 0, ">= 1x openssl"},
    {"aes128.cfb.encrypt/", "openssl", 0.9, 0, 0, ">= 0.9x openssl"},
    {"aes128.cfb.decrypt/", "openssl", 1.0, 0, 0, ">= 1x openssl"},
    {"aes192.ecb.", "openssl", 1.0, 0, 0, ">= 1x openssl"},
    {"aes192.cbc.encrypt/", "openssl", 0.9, 0, 0, ">= 0.9x openssl"},
    {"aes192.cbc.decrypt/", "openssl", 1.0, 0, 0, ">= 1x openssl"},
    {"aes192.cfb.encrypt/", "openssl", 0.9, 0, 0, ">= 0.9x openssl"},
    {"aes192.cfb.decrypt/", "openssl", 1.0, 0, 0, ">= 1x openssl"},
    {"aes256.ecb.", "openssl", 1.0, 0, 0, ">= 1x openssl"},
    {"aes256.cbc.encrypt/", "openssl", 0.9, 0, 0, ">= 0.9x openssl"},
    {"aes256.cbc.decrypt/", "openssl", 1.0, 0, 0, ">= 1x openssl"},
    {"aes256.cfb.encrypt/", "openssl", 0.9, 0, 0, ">= 0.9x openssl"},
    {"aes256.cfb.decrypt/", "openssl", 1.0, 0, 0, ">= 1x openssl"},
    {"memcpy_mt/64MiB", "memcpy", 1.0, 0, 0, ">= 1x memcpy"},
    {"json.load/", "nlohmann", 1.0, 0, 0, ">= 1x nlohmann"},
    {"config.read/", nullptr, 0, 0, 1e-3, "< 1 ms"},
    {"task_manager/", "locked_queue", 1.0, 0, 0, ">= 1x locked deque"},
};

bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string show_time(double seconds) {
  if (seconds >= 1) return format("%.2f s", seconds);
  if (seconds >= 1e-3) return format("%.3f ms", seconds * 1e3);
  if (seconds >= 1e-6) return format("%.3f us", seconds * 1e6);
  return format("%.1f ns", seconds * 1e9);
}

std::string show(const Figure& figure) {
  if (!figure.error.empty()) return "error: " + figure.error;
  if (figure.bytes_per_second > 0) {
    const double mb = figure.bytes_per_second / 1e6;
    return mb >= 1000 ? format("%.2f GB/s", mb / 1000) : format("%.1f MB/s", mb);
  }
  if (figure.items_per_second > 0) return format("%.3g M/s", figure.items_per_second / 1e6);
  return show_time(figure.seconds);
}

// The console reporter that also keeps every figure for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) record(run);
  }

  // Prints the table; returns how many goals were missed.
  int print_ratios(std::ostream& out) const {
    int missed = 0;
    out << "\nRatios (yardstick time / our time: above 1 means ours is faster)\n";
    char line[256];
    std::snprintf(line, sizeof line, "%-32s %-11s %-16s %12s %12s %8s  %s\n", "figure", "ours",
                  "yardstick", "ours", "yardstick", "ratio", "goal");
    out << line;
    for (const std::string& name : m_order) {
      const auto& roles = m_figures.at(name);
      for (const auto& [subject, ours] : roles) {
        if (!starts_with(subject, "ours")) continue;
        const Goal* goal = goal_for(name);
        bool any_yardstick = false;
        for (const auto& [role, theirs] : roles) {
          if (starts_with(role, "ours")) continue;
          any_yardstick = true;
          const double ratio = ours.error.empty() && theirs.error.empty() && ours.seconds > 0
                                   ? theirs.seconds / ours.seconds
                                   : 0;
          std::string verdict;
          if (goal != nullptr && (goal->yardstick == nullptr || role == goal->yardstick)) {
            const bool met = check(*goal, ours, ratio);
            verdict = std::string(goal->text) + (met ? "  met" : "  MISSED");
            if (!met) ++missed;
          }
          std::snprintf(line, sizeof line, "%-32s %-11s %-16s %12s %12s %7.2fx  %s\n", name.c_str(),
                        subject.c_str(), role.c_str(), show(ours).c_str(), show(theirs).c_str(),
                        ratio, verdict.c_str());
          out << line;
          // An absolute goal is judged once per subject, on its first row.
          if (goal != nullptr && goal->yardstick == nullptr) goal = nullptr;
        }
        if (!any_yardstick) {
          std::string verdict;
          if (goal != nullptr) {
            const bool met = check(*goal, ours, 0);
            verdict = std::string(goal->text) + (met ? "  met" : "  MISSED");
            if (!met) ++missed;
          }
          std::snprintf(line, sizeof line, "%-32s %-11s %-16s %12s %12s %8s  %s\n", name.c_str(),
                        subject.c_str(), "-", show(ours).c_str(), "-", "-", verdict.c_str());
          out << line;
        }
      }
    }
    out << (missed == 0 ? "Every goal met.\n" : std::to_string(missed) + " goal(s) missed.\n");
    return missed;
  }

 private:
  void record(const Run& run) {
    const bool median = run.run_type == Run::RT_Aggregate;
    if (median && run.aggregate_name != "median") return;
    const std::string& full = run.run_name.function_name;
    const std::size_t slash = full.rfind('/');
    if (slash == std::string::npos) return;
    const std::string name = full.substr(0, slash);
    const std::string role = full.substr(slash + 1);
    if (m_figures.find(name) == m_figures.end()) m_order.push_back(name);
    Figure& figure = m_figures[name][role];
    if (figure.median && !median) return;
    Figure now;
    now.median = median;
    if (run.error_occurred) {
      now.error = run.error_message;
    } else if (run.iterations > 0) {
      // The clock the benchmark asked for: wall time for those that run threads, else the CPU
      // time of the thread, which other work on this shared machine disturbs less.
      const bool wall = run.run_name.time_type == "real_time";
      now.seconds = (wall ? run.real_accumulated_time : run.cpu_accumulated_time) /
                    static_cast<double>(run.iterations);
      const auto bytes = run.counters.find("bytes_per_second");
      if (bytes != run.counters.end()) now.bytes_per_second = bytes->second.value;
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) now.items_per_second = items->second.value;
    }
    // Without aggregates, repetitions keep their best run: the least disturbed one.
    if (median || figure.seconds == 0 || (now.seconds > 0 && now.seconds < figure.seconds)) {
      figure = now;
    }
  }

  static const Goal* goal_for(const std::string& name) {
    for (const Goal& goal : kGoals) {
      if (starts_with(name, goal.figure_prefix)) return &goal;
    }
    return nullptr;
  }

  static bool check(const Goal& goal, const Figure& ours, double ratio) {
    if (!ours.error.empty()) return false;
    if (goal.yardstick != nullptr) return ratio >= goal.at_least_ratio;
    if (goal.at_least_mb_per_second > 0) {
      return ours.bytes_per_second / 1e6 >= goal.at_least_mb_per_second;
    }
    return ours.seconds > 0 && ours.seconds <= goal.at_most_seconds;
  }

  std::vector<std::string> m_order;
  std::map<std::string, std::map<std::string, Figure>> m_figures;
};

}  // namespace
}  // namespace tarn::bench

// The configuration code leaves translation to the program; the benchmarks show texts untranslated.
const char* tq::locale_pgettext(const char* /*context*/, const char* text) { return text; }

int main(int argc, char** argv) {
  // Before anything computes (and caches) the application's folders.
  char home[] = "/tmp/tarn_bench.XXXXXX";
  if (::mkdtemp(home) == nullptr) {
    std::perror("tarn_bench: cannot create a temporary home folder");
    return 1;
  }
  ::setenv("HOME", home, 1);
  boost::filesystem::create_directories(std::string(home) +
                                        "/Library/Application Support/TarnVistrel");

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::cout << "Machine: " << tarn::core::system_info::get_cpu_string() << "\n";

  tarn::bench::register_base64();
  tarn::bench::register_aes();
  tarn::bench::register_memcpy();
  tarn::bench::register_json();
  tarn::bench::register_string_fmt();
  tarn::bench::register_config();
  tarn::bench::register_tasks();

  tarn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(std::cout);
  benchmark::Shutdown();

  boost::system::error_code ignored;
  boost::filesystem::remove_all(home, ignored);
  return 0;
}
