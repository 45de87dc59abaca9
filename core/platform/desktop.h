// Process and desktop calls behind the core library's desktop helpers: starting programs with an
// argument vector (never through a shell; CreateProcessW with a quoted command line on Windows),
// opening URLs with the default application (xdg-open on Linux, /usr/bin/open on macOS,
// ShellExecuteW on Windows), the main-thread queue (a process-wide queue on Linux and Windows,
// libdispatch's main queue on macOS), URL checks, thread names, loadable modules and the current
// folder. Every function is safe to call from any thread.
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
  int error = 0;         ///< errno value (GetLastError value on Windows) of a failed start
  int exit_code = -1;    ///< the exit status; -1 when the program was ended by a signal
  std::string out;       ///< everything it wrote to standard output
};

/// Starts `argv[0]`, found through PATH, with the arguments `argv` (no shell, no expansion), waits
/// for it to end and collects its standard output. Standard input and error are inherited; the
/// program gets no other descriptor of ours (see detail::start_program; on Windows no handle but
/// the three standard ones, named in the start's handle list). An empty `argv` does not start
/// anything. On Windows `argv[0]` is found as CreateProcessW finds a program: its folder, the
/// current folder, the system folders, then PATH (".exe" added when it has no extension).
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
/// not waited for; ShellExecuteW("open") on Windows, with a "file://" URL turned back into the
/// path it names (detail::windows_path_of_file_url), since Explorer opens paths, not URLs. Check
/// the text with `looks_like_url` first: no argument may start with "-". Returns false when the
/// program could not be started.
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
/// macOS, none on Windows, where SetThreadDescription is looked up at run time and a Windows
/// without it names nothing), never inside a UTF-8 sequence. A null name changes nothing.
void set_current_thread_name(const char* name);

/// Absolute form of `path` against the current folder, with "/" separators on every system
/// ("C:/Users/x" on Windows); `path` itself when it is already absolute, "" when the current
/// folder cannot be read.
std::string absolute_path(const std::string& path);

/// A loaded module: dlopen(RTLD_NOW) / LoadLibraryW. Null on failure with `*error` saying why.
void* load_library(const std::string& path, std::string* error);
/// The address of `name` in `module`, or null.
void* library_symbol(void* module, const char* name);
/// Unloads `module` (null is ignored).
void free_library(void* module);

namespace detail {

/// The argument vectors that open a URL or a "file://" folder URL.
///   xdg_open_argv("https://x.org") -> {"xdg-open", "https://x.org"}
///   mac_open_argv("file:///a%20b/") -> {"/usr/bin/open", "file:///a%20b/"}
std::vector<std::string> xdg_open_argv(const std::string& url);
std::vector<std::string> mac_open_argv(const std::string& url);

/// `argument` as the C runtime's command-line parser (CommandLineToArgvW's rules) reads it back
/// as one argument: unchanged when it has no blank, tab, newline or quote and is not empty;
/// otherwise in quotes, each quote preceded by a backslash, and each run of backslashes doubled
/// where a quote follows it (inside, or the closing one).
///   a b -> "a b"    a"b -> "a\"b"    C:\x y\ -> "C:\x y\\"    (empty) -> ""
std::string windows_quote_argument(const std::string& argument);

/// The command line of `argv` for CreateProcessW: the quoted arguments, one blank between them.
/// The program name is quoted only when it holds a blank or tab (the system reads the first
/// argument by simpler rules, without backslash escapes, so a quote cannot be in it: false).
bool windows_command_line(const std::vector<std::string>& argv, std::string* line);

/// The Windows path that a "file://" URL names, percent-escapes decoded and "/" turned into "\":
/// "file:///C:/a%20b/" -> "C:\a b\", "file:///C%3A/x" -> "C:\x", "file://host/share/x" ->
/// "\\host\share\x". "" for any other URL, an escape that gives a zero byte or a text
/// that is not valid UTF-8.
std::string windows_path_of_file_url(const std::string& url);

/// `path` with every "\" turned into "/" (the layer hands out paths with one separator).
std::string forward_slashes(std::string path);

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
