// Process and desktop calls behind the core library's desktop helpers: starting programs with an
// argument vector (never through a shell), the process-wide main-thread queue, URL checks and
// thread names. Every function is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tarn {
namespace core {
namespace platform {

/// Outcome of a program run to its end.
struct run_result {
  bool started = false;  ///< false when the program could not be started (`error` says why)
  int error = 0;         ///< errno value of a failed start
  int exit_code = -1;    ///< the exit status; -1 when the program was ended by a signal
  std::string out;       ///< everything it wrote to standard output
};

/// Starts `argv[0]`, found through PATH, with the arguments `argv` (no shell, no expansion), waits
/// for it to end and collects its standard output. Standard input and error are inherited.
/// An empty `argv` does not start anything.
run_result run_and_capture(const std::vector<std::string>& argv);

/// Starts `argv[0]`, found through PATH, with the arguments `argv` and returns without waiting;
/// the program is reaped in the background when it ends. Returns false when it could not be
/// started.
bool spawn_detached(const std::vector<std::string>& argv);

/// True when `text` has the shape of an absolute URL: a scheme (a letter, then letters, digits,
/// "+", "-" or "."), a ":" and at least one more character, every character from the set RFC 3986
/// allows in a URL, and every "%" followed by two hexadecimal digits. Blanks, control characters,
/// bytes above 127 and `"<>\^`{|}` are refused.
///   "https://x.org/a?b=c%20d" -> true   "mailto:a@b.c" -> true   "x.org" -> false
///   "-h" -> false   "http://a b" -> false   "http:" -> false   "http://%zz" -> false
bool looks_like_url(const std::string& text);

/// Adds `fn` at the back of the process-wide main-thread queue. Never waits.
void main_queue_post(std::function<void()> fn);

/// Runs, in the calling thread and in the order they were posted, the functions that are queued
/// when it starts (functions posted meanwhile wait for the next call). When the queue is empty it
/// first waits up to `max_wait` for one to arrive. An exception leaving a function is logged at
/// error level ("run_in_main_thread: " and its text) and the next function runs.
/// Returns how many functions ran.
std::size_t main_queue_drain(std::chrono::milliseconds max_wait);

/// Names the calling thread; the name is cut to the kernel's 15 bytes, never inside a UTF-8
/// sequence. A null name changes nothing.
void set_current_thread_name(const char* name);

}  // namespace platform
}  // namespace core
}  // namespace tarn
