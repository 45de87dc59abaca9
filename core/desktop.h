// Desktop and process helpers: file dialogs, opening URLs, folders and mail links in the user's
// default applications, main-thread dispatch, thread names, run-time loading of shared libraries,
// scoped stopwatches and the indentation of trace output.
// Dialogs block the calling thread; run_in_main_thread may be called from any thread; everything
// else is safe from any thread except DTrace, whose depth is a plain process-wide integer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/conv.h"

namespace tarn {
namespace core {

namespace file_dialogs {

/// Asks the user for an existing file. `filter_list` is passed to the dialog unchanged:
/// extensions with "," between those of one filter and ";" between filters ("png,jpg;pdf").
/// `default_path` preselects a file or folder; "" passes none. `opaque` is not used.
/// Returns true and sets `out_path` when a file was chosen; on cancel or error returns false and
/// leaves `out_path` unchanged.
bool open(const fbstring& filter_list, fbstring& out_path, const fbstring& default_path,
          void* opaque = nullptr);

/// Asks the user for a file name to save to, filtered on `ext` (given without the dot) where the
/// system's dialog filters (not on macOS, whose save dialog takes any name).
/// On success `out_path` is the chosen name with "." + `ext` appended unless it already ends
/// with exactly that (the comparison is case-sensitive), on every system:
///   ext "png": "shot.png" -> "shot.png"   "shot" -> "shot.png"   "shot.PNG" -> "shot.PNG.png"
/// On cancel or error returns false and leaves `out_path` unchanged. Other arguments as `open`.
bool save(const fbstring& ext, fbstring& out_path, const fbstring& default_path,
          void* opaque = nullptr);

/// Asks the user for a folder, opening the dialog inside `path`; on success replaces `path` with
/// the chosen folder and returns true; otherwise returns false and leaves `path` unchanged.
bool open_folder(fbstring& path);

}  // namespace file_dialogs

namespace utils {

/// Opens `url` with the user's default application for it (through `xdg-open` on Linux and
/// `/usr/bin/open` on macOS, started with an argument vector; the call does not wait for it). A
/// text that is not a URL (no scheme, blanks, characters a URL cannot hold) opens nothing. Nothing
/// is reported either way.
void open_url(const fbstring& url);

/// Opens the folder `path` (made absolute against the working folder) in the default file
/// browser, as a "file://" URL. "" opens nothing. Nothing is reported.
void open_folder(const fbstring& path);

/// Opens a new message in the default mail application: the URL
/// "mailto:" + to + "?subject=" + subject + "&body=" + url_encode(body), opened as `open_url`.
/// Only the body is encoded: pass a recipient and subject that are already URL-safe (a blank in
/// them makes the text no URL, and nothing opens).
///   body "a b&c" -> "...&body=a%20b%26c"
void send_email(const fbstring& to, const fbstring& subject, const fbstring& body);

/// The "mailto:" URL that `send_email` opens.
fbstring mailto_url(const fbstring& to, const fbstring& subject, const fbstring& body);

/// Queues `fn` to run on the main thread and returns at once. Functions run one at a time, in
/// submission order. When they run differs by system:
/// - Linux: when the main thread calls `drain_main_queue`, and only then.
/// - macOS: when the main thread serves libdispatch's main queue, that is while it runs
///   dispatch_main or a run loop (the application's event loop, CFRunLoopRun); `drain_main_queue`
///   does not run them.
/// So a program must drain on Linux and run a run loop on macOS; a macOS program whose main thread
/// has no run loop (a command-line tool, a plugin process blocked in its own socket loop) never
/// runs what it queues here, and nothing reports it.
/// An empty `fn` throws std::bad_function_call when its turn comes, which is logged like any
/// exception a function lets out.
void run_in_main_thread(std::function<void()> fn);

/// For the application's main loop. Linux: runs the queued functions, waiting up to `max_wait`
/// for one when none is queued. macOS: runs nothing (the run loop does), only waits up to
/// `max_wait` unless a function finished since the last call. Returns how many functions finished
/// (see platform/desktop.h, main_queue_drain).
std::size_t drain_main_queue(std::chrono::milliseconds max_wait = std::chrono::milliseconds(0));

/// Names the calling thread (cut to the system's limit: 15 bytes on Linux, 63 on macOS). A null
/// name changes nothing.
void set_thread_name(const char* name);

}  // namespace utils

/// Loads the shared library at `path` with every symbol bound at once. Returns its handle, or null
/// after logging "load_input_source_driver: " followed by the loader's error text at error level.
void* load_module(const fbstring& path);

/// The address of the symbol `name` in `handle`; null when it is missing or `handle` is null.
void* get_proc_addr(void* handle, const char* name);

/// Unloads a library from `load_module`. A null handle is ignored.
void unload_module(void* handle);

/// Stopwatch for a scope: on destruction writes the whole milliseconds since construction
/// (truncated, kept to 32 bits) into the variable given to the constructor.
class PerfTimerMs {
 public:
  using clock = std::chrono::steady_clock;
  using time_point = clock::time_point;

  explicit PerfTimerMs(unsigned& out) : m_out(out), m_start(clock::now()) {}
  ~PerfTimerMs();
  PerfTimerMs(const PerfTimerMs&) = delete;
  PerfTimerMs& operator=(const PerfTimerMs&) = delete;

  /// The current instant of the steady clock.
  static time_point now() { return clock::now(); }
  /// True when the whole milliseconds elapsed since `start` are strictly more than `ms`.
  static bool elapsed(time_point start, std::uint32_t ms);

 private:
  unsigned& m_out;
  time_point m_start;
};

/// Same as PerfTimerMs in whole microseconds.
class PerfTimerMcs {
 public:
  explicit PerfTimerMcs(unsigned& out) : m_out(out), m_start(PerfTimerMs::clock::now()) {}
  ~PerfTimerMcs();
  PerfTimerMcs(const PerfTimerMcs&) = delete;
  PerfTimerMcs& operator=(const PerfTimerMcs&) = delete;

 private:
  unsigned& m_out;
  PerfTimerMs::time_point m_start;
};

/// Trace nesting: each live DTrace object raises the process-wide depth `s_tab` by one, and
/// `get_ident()` turns the depth into indentation for trace lines. Not synchronised.
class DTrace {
 public:
  DTrace() { ++s_tab; }
  ~DTrace() { --s_tab; }
  DTrace(const DTrace&) = delete;
  DTrace& operator=(const DTrace&) = delete;

  /// min(s_tab, 16) blanks when s_tab is above 0, else "".   0 -> ""  3 -> "   "  40 -> 16 blanks
  static fbstring get_ident();

  static std::int32_t s_tab;
};

}  // namespace core
}  // namespace tarn
