#include "tools/sim/transcript.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace tarn::sim {
namespace {

std::mutex g_out_mutex;
const Clock::time_point g_start = Clock::now();

}  // namespace

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - g_start).count();
  std::printf("[%9.3f ms] %s\n", ms, line.c_str());
  std::fflush(stdout);
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void report_percentiles(std::vector<double> samples, const std::string& what, const char* unit) {
  if (samples.empty()) {
    say(what + ": no samples");
    return;
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    const size_t i = std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()));
    return samples[i];
  };
  char text[256];
  std::snprintf(text, sizeof(text), "%s over %zu %s: p50 %.3f ms, p99 %.3f ms, max %.3f ms",
                what.c_str(), samples.size(), unit, at(0.50), at(0.99), samples.back());
  say(text);
}

}  // namespace tarn::sim
