// Process and desktop calls behind the core library's desktop helpers: starting programs with an
// argument vector (never through a shell), opening URLs with the default application (xdg-open on
// Linux, /usr/bin/open on macOS), the main-thread queue (a process-wide queue on Linux,
// libdispatch's main queue on macOS), URL checks and thread names. Every function is safe to
// call from any thread.
#pragma once

#include <spawn.h>
#include <sys/types.h>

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
/// for it to end and collects its standard output. Standard input and error are inherited; the
/// program gets no other descriptor of ours (see detail::start_program). An empty `argv` does not
/// start anything.
run_result run_and_capture(const std::vector<std::string>& argv);

/// Starts `argv[0]`, found through PATH, with the arguments `argv` and returns without waiting;
/// the program is reaped in the background when it ends. It inherits our three standard streams
/// and nothing else. Returns false when it could not be started.
bool spawn_detached(const std::vector<std::string>& argv);

/// True when `text` has the shape of an absolute URL: a scheme (a letter, then letters, digits,
/// "+", "-" or "."), a ":" and at least one more character, every character from the set RFC 3986
/// allows in a URL, and every "%" followed by two hexadecimal digits. Blanks, control characters,
/// bytes above 127 and `"<>\^`{|}` are refused.
///   "https://x.org/a?b=c%20d" -> true   "mailto:a@b.c" -> true   "x.org" -> false
///   "-h" -> false   "http://a b" -> false   "http:" -> false   "http://%zz" -> false
bool looks_like_url(const std::string& text);

/// Opens `url` with the user's default application for it: `xdg-open` on Linux, `/usr/bin/open`
/// on macOS, started with the argument vector of detail::xdg_open_argv / detail::mac_open_argv and
/// not waited for. Check the text with `looks_like_url` first: no argument may start with "-".
/// Returns false when the program could not be started.
bool open_with_default_app(const std::string& url);

/// Adds `fn` at the back of the main-thread queue. Never waits. On macOS the queue is
/// libdispatch's main queue (dispatch_async_f), served only while the main thread runs
/// dispatch_main or a run loop: without one, `fn` never runs.
void main_queue_post(std::function<void()> fn);

/// Linux: runs, in the calling thread and in the order they were posted, the functions that are
/// queued when it starts (functions posted meanwhile wait for the next call). When the queue is
/// empty it first waits up to `max_wait` for one to arrive.
/// macOS: the main thread serves libdispatch's main queue by itself; this call only waits up to
/// `max_wait` when no function has finished since the last call.
/// Either way an exception leaving a function is logged at error level ("run_in_main_thread: "
/// and its text) and the next function runs. Returns how many functions finished.
std::size_t main_queue_drain(std::chrono::milliseconds max_wait);

/// Names the calling thread; the name is cut to the system's limit (15 bytes on Linux, 63 on
/// macOS), never inside a UTF-8 sequence. A null name changes nothing.
void set_current_thread_name(const char* name);

namespace detail {

/// A pipe whose two ends are closed on exec: pipe2 with O_CLOEXEC on Linux, pipe and then
/// FD_CLOEXEC on each end on macOS (which has no pipe2). 0, or the errno value.
int cloexec_pipe(int fds[2]);

/// The calls that start a program, as a table so that the attributes and file actions a start
/// sets up can be watched (tests pass one of their own).
struct spawn_calls {
  int (*set_flags)(posix_spawnattr_t* attr, short flags);  ///< posix_spawnattr_setflags
  int (*add_dup2)(posix_spawn_file_actions_t* actions, int from, int to);  ///< ..._adddup2
  /// Keeps the descriptor `fd` as it is in the child: posix_spawn_file_actions_addinherit_np on
  /// macOS; nothing on Linux, where every descriptor without FD_CLOEXEC is inherited anyway.
  int (*add_inherit)(posix_spawn_file_actions_t* actions, int fd);
  /// posix_spawn_file_actions_addopen
  int (*add_open)(posix_spawn_file_actions_t* actions, int fd, const char* path, int flags,
                  mode_t mode);
  /// posix_spawnp
  int (*spawnp)(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
  /// The attribute flags: POSIX_SPAWN_CLOEXEC_DEFAULT on macOS, so that the child gets only the
  /// descriptors the file actions name (another thread's pipe, between its pipe() and its
  /// FD_CLOEXEC, is not one of them); 0 on Linux, whose descriptors are all made with O_CLOEXEC.
  short flags;
};

/// The system's table.
const spawn_calls& system_spawn_calls();

/// Starts `argv[0]`, found through PATH, with `calls`: the attribute flags `calls.flags`, then one
/// file action per standard stream in the order 0, 1, 2, so that the child has exactly those
/// three: standard output is `out_fd` copied onto 1 (dup2) unless `out_fd` is -1; every other
/// stream is inherited, or opened on /dev/null when it is closed here. Stores the child's pid.
/// 0, or the errno value of the step that failed (EINVAL for an empty `argv`, which starts
/// nothing).
int start_program(const spawn_calls& calls, const std::vector<std::string>& argv, int out_fd,
                  pid_t* pid);

/// The argument vectors that open a URL or a "file://" folder URL.
///   xdg_open_argv("https://x.org") -> {"xdg-open", "https://x.org"}
///   mac_open_argv("file:///a%20b/") -> {"/usr/bin/open", "file:///a%20b/"}
std::vector<std::string> xdg_open_argv(const std::string& url);
std::vector<std::string> mac_open_argv(const std::string& url);

/// The longest prefix of `name` of at most `max_bytes` bytes that does not end inside a UTF-8
/// sequence.
std::string thread_name_prefix(const char* name, std::size_t max_bytes);

/// Runs `fn`, logging an exception that leaves it as main_queue_drain describes.
void run_logged(const std::function<void()>& fn);

/// A main-queue job for a C callback queue (dispatch_async_f): `main_queue_job` moves `fn` into a
/// new context; `run_main_queue_job` runs it once as `run_logged` does and frees it.
void* main_queue_job(std::function<void()> fn);
void run_main_queue_job(void* job);

}  // namespace detail

}  // namespace platform
}  // namespace core
}  // namespace tarn
