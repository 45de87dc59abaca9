// The simulator's transcript: numbered lines on standard output, each stamped with the
// milliseconds since the program started, and the percentile lines of its measurements. Safe to
// call from any thread (the peers' threads print too); lines never interleave.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tarn::sim {

using Clock = std::chrono::steady_clock;

/// Prints "[   12.345 ms] line" and flushes, so that a transcript piped elsewhere stays in step.
void say(const std::string& line);

/// Milliseconds from `a` to `b`, fractional.
double ms_between(Clock::time_point a, Clock::time_point b);

/// Says "<what> over N <unit>: p50 .. ms, p99 .. ms, max .. ms", or "<what>: no samples".
void report_percentiles(std::vector<double> samples, const std::string& what,
                        const char* unit = "presses");

}  // namespace tarn::sim
