// Simulates the two peers of the plugin: a Stream Deck host and the TarnVistrel application's
// action endpoint, both WebSocket servers on 127.0.0.1. It starts the plugin as a host does,
// plays a script of key events (or reads channels from standard input, or measures latency)
// and prints a transcript of what each side saw, each key's state (0 Ready, 1 Offline) included.
//
//   streamdeck-sim                       scripted session against the built plugin
//   streamdeck-sim --interactive         one key press per channel number read from stdin
//   streamdeck-sim --presses 10000       latency percentiles, restarts, start-up time, idle footprint,
//                                        the application's returns: ready keys, first press
//   streamdeck-sim --soak 600            random presses, link drops and host noise for 600 s,
//                                        every press checked; --soak-events N for a fixed count
//   streamdeck-sim --bundle DIR.sdPlugin run the plugin from an installed bundle folder
//                  [--arch aarch64]      (its Linux executable for that architecture, emulated)
//   streamdeck-sim --home DIR            use an existing HOME (and its configuration)
//   streamdeck-sim --app HOST:PORT       point the plugin at a real application endpoint
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "config/FileUtils.h"
#include "tests/support/child_process.h"
#include "tests/support/ws_peer.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tarn::testing::ChildProcess;
using tarn::testing::WsPeer;

constexpr const char* kPrefix = "com.brightwick.tarnvistrel.channel";
constexpr const char* kPluginFolder = "com.brightwick.tarnvistrel.sdPlugin";
constexpr const char* kExecutable = "tarnvistrel-streamdeck";

struct Options {
  std::string plugin;  // the executable to copy into a temporary bundle
  std::string bundle;  // an existing bundle folder to run from
  std::string arch;    // whose Linux executable of the bundle to run; empty: this machine's
  std::string home;    // an existing HOME to use as it is
  std::string app;     // "host:port" of a real application endpoint
  std::string language = "en";
  bool interactive = false;
  int presses = 0;
  int restarts = 200;       // presses that restart a dropped link, in --presses
  int launches = 20;        // plugin starts timed to registration, per case, in --presses
  int returns = 20;         // application stops and returns timed to ready keys, in --presses
  double soak_seconds = 0;  // --soak
  long soak_events = 0;     // --soak-events
  std::uint64_t seed = 0;   // --seed; 0 picks one
  bool quiet_plugin = false;
};

void usage(std::ostream& out) {
  out << "usage: streamdeck-sim [--plugin PATH | --bundle DIR [--arch ARCH]] [--home DIR]\n"
         "                      [--app HOST:PORT] [--language CODE] [--quiet]\n"
         "                      [--interactive | --presses N [--restarts N] [--launches N]\n"
         "                                       [--returns N] |\n"
         "                       --soak SECONDS | --soak-events N] [--seed N]\n"
         "\n"
         "  --plugin PATH      the plugin executable to copy into a temporary bundle\n"
         "                     (default: tarnvistrel-streamdeck beside this program)\n"
         "  --bundle DIR       run the plugin from this bundle folder as a Linux host does: the\n"
         "                     executable manifest.linux.json names for the architecture, made\n"
         "                     runnable (mode 755)\n"
         "  --arch ARCH        with --bundle: x86_64 or aarch64 (default: this machine's); another\n"
         "                     architecture's executable runs under qemu-ARCH-static\n"
         "  --home DIR         use this HOME and its configuration as they are\n"
         "  --app HOST:PORT    drive a running application instead of the simulated one\n"
         "  --language CODE    the language the host announces (default en)\n"
         "  --quiet            do not echo the plugin's own output\n"
         "  --interactive      one key press per channel number read from standard input\n"
         "  --presses N        N timed presses: latency percentiles, start-up, idle footprint\n"
         "  --restarts N       of those, presses that restart a dropped link (default 200)\n"
         "  --launches N       plugin starts timed to registration, per case (default 20)\n"
         "  --returns N        application stops and returns timed to ready keys (default 20)\n"
         "  --soak SECONDS     random presses, link drops and host noise, every press checked\n"
         "  --soak-events N    the same for a fixed number of events\n"
         "  --seed N           the soak's random seed (default: a new one, printed)\n"
         "  --help             this text\n";
}

// The value of a numeric option: all of `text` must be a number of type T in [low, high];
// otherwise says so and ends the program with status 2, like any other misuse.
template <class T>
T number_option(const std::string& option, const std::string& text, T low, T high) {
  T value{};
  bool ok = !text.empty() && !std::isspace(static_cast<unsigned char>(text[0]));
  if (ok) {
    char* end = nullptr;
    errno = 0;
    if constexpr (std::is_floating_point_v<T>) {
      const double parsed = std::strtod(text.c_str(), &end);
      ok = errno == 0 && std::isfinite(parsed);
      value = static_cast<T>(parsed);
    } else if constexpr (std::is_unsigned_v<T>) {
      ok = text[0] != '-';
      const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
      ok = ok && errno == 0 && parsed <= static_cast<unsigned long long>(high);
      value = static_cast<T>(parsed);
    } else {
      const long long parsed = std::strtoll(text.c_str(), &end, 10);
      ok = errno == 0 && parsed >= static_cast<long long>(low) &&
           parsed <= static_cast<long long>(high);
      value = static_cast<T>(parsed);
    }
    ok = ok && end != nullptr && *end == '\0' && value >= low && value <= high;
  }
  if (!ok) {
    std::cerr << "streamdeck-sim: " << option << " wants a number from " << low << " to " << high
              << ", not '" << text << "'\n";
    std::exit(2);
  }
  return value;
}

std::mutex g_out_mutex;
Clock::time_point g_start = Clock::now();

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - g_start).count();
  std::printf("[%9.3f ms] %s\n", ms, line.c_str());
  std::fflush(stdout);
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The folder this program lives in, where the plugin executable is built too.
std::string own_folder() {
  std::error_code ec;
  const stdfs::path self = stdfs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

// This machine's architecture as the bundle's Linux target triples begin with it.
std::string host_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

// The executable a Linux host of architecture `arch` (empty: this machine's) starts from
// `bundle`: manifest.linux.json merged over manifest.json, then CodePaths[<arch>-unknown-linux-gnu],
// else CodePathLin, else CodePath (a folder without a manifest: the executable at its top).
// std::nullopt, with the reason on stderr, when the bundle names none.
std::optional<std::string> linux_code_path(const std::string& bundle, std::string& arch) {
  if (arch.empty()) arch = host_arch();
  try {
    std::ifstream manifest_file(stdfs::path(bundle) / "manifest.json");
    // A bare folder holding just the executable, as a test makes one.
    if (!manifest_file && arch == host_arch()) return std::string(kExecutable);
    if (!manifest_file) throw std::runtime_error("no manifest.json");
    nlohmann::json manifest = nlohmann::json::parse(manifest_file);
    std::ifstream patch_file(stdfs::path(bundle) / "manifest.linux.json");
    if (patch_file) manifest.merge_patch(nlohmann::json::parse(patch_file));
    const std::string triple = arch + "-unknown-linux-gnu";
    const nlohmann::json code_paths = manifest.value("CodePaths", nlohmann::json::object());
    if (code_paths.contains(triple)) return code_paths[triple].get<std::string>();
    if (arch != host_arch()) throw std::runtime_error("no executable for " + triple);
    return manifest.value("CodePathLin", manifest.value("CodePath", std::string(kExecutable)));
  } catch (const std::exception& e) {
    std::cerr << "streamdeck-sim: " << bundle << ": " << e.what() << "\n";
    return std::nullopt;
  }
}

// Resident memory (KiB) and CPU time (ms) of a process, from /proc.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream rest(text.substr(close_paren + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Open file descriptors of a process: the entries of /proc/PID/fd.
long open_fds(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  long count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// What the plugin writes on standard output, counted as it arrives (on the reader thread). The
// application link's lines are the only ones expected; anything else is counted as unexpected.
struct PluginLines {
  std::atomic<long> opens{0};
  std::atomic<long> closes{0};
  std::atomic<long> fails{0};
  std::atomic<long> sends{0};
  std::atomic<long> unexpected{0};
  std::mutex mutex;
  std::vector<std::string> unexpected_samples;  // the first few, for the report
  bool echo = false;

  void operator()(const std::string& line) {
    if (echo) say("plugin> " + line);
    const auto starts = [&line](const char* head) { return line.rfind(head, 0) == 0; };
    if (line == "OnOpen") {
      ++opens;
    } else if (line == "OnClose") {
      ++closes;
    } else if (line == "OnFail") {
      ++fails;
    } else if (line == "send_action") {
      ++sends;
    } else if (line == "OnMessage" || line == "Ping timeout" ||
               starts("Failed with reason: ") || starts("> Error closing connection: ")) {
    } else {
      ++unexpected;
      std::lock_guard<std::mutex> lock(mutex);
      if (unexpected_samples.size() < 5) unexpected_samples.push_back(line);
    }
  }

  // Waits until a link is open (the plugin reopened it, in the background or for a press).
  bool wait_link_open(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (closes.load() >= opens.load()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  // Waits until every link that opened has ended again.
  bool wait_links_ended(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (closes.load() < opens.load()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
};

// `state`, when given, is the state the key shows ("willAppear" carries it).
std::string key_event(const std::string& event, const std::string& action,
                      const std::string& context, std::optional<int> state = std::nullopt) {
  nlohmann::json message = {{"event", event},
                            {"action", action},
                            {"context", context},
                            {"device", "SIMDEVICE0"},
                            {"payload",
                             {{"settings", nlohmann::json::object()},
                              {"coordinates", {{"column", 0}, {"row", 0}}},
                              {"isInMultiAction", false}}}};
  if (state) message["payload"]["state"] = *state;
  return message.dump();
}

// The state each key shows at the host, as the plugin's setState commands set it (a key the host
// has not been told about shows 0). Reads the host peer's frames from `first` on.
class KeyStates {
 public:
  KeyStates(WsPeer& host, std::size_t first) : m_host(host), m_seen(first) {}

  // Reads the frames that arrived since the last call; with `report`, says each setState.
  void collect(bool report) {
    for (const std::size_t n = m_host.frame_count(); m_seen < n; ++m_seen) {
      try {
        const nlohmann::json frame = nlohmann::json::parse(m_host.frame(m_seen).payload);
        if (frame.value("event", "") != "setState") continue;
        const std::string context = frame.at("context").get<std::string>();
        const int state = frame.at("payload").at("state").get<int>();
        m_state[context] = state;
        ++m_commands;
        if (report) {
          say("plugin -> host   setState " + context + " " + std::to_string(state) +
              (state == 0 ? " (Ready)" : state == 1 ? " (Offline)" : " (no such state)"));
        }
      } catch (const std::exception&) {
      }
    }
  }
  // A key appears showing `state` (the host tells the plugin in "willAppear").
  void shows(const std::string& context, int state) { m_state[context] = state; }
  int state(const std::string& context) const {
    const auto found = m_state.find(context);
    return found == m_state.end() ? 0 : found->second;
  }
  long commands() const { return m_commands; }

  // Waits until every key in `contexts` shows `state`; the time it took in ms, or a negative
  // value when the deadline passed first.
  double wait_all(const std::vector<std::string>& contexts, int wanted,
                  std::chrono::milliseconds timeout, bool report) {
    const auto began = Clock::now();
    for (;;) {
      collect(report);
      bool all = true;
      for (const std::string& context : contexts) all = all && state(context) == wanted;
      if (all) return ms_between(began, Clock::now());
      if (Clock::now() - began > timeout) return -1;
      m_host.wait_for_frames(m_seen + 1, std::chrono::milliseconds(5));
    }
  }

 private:
  WsPeer& m_host;
  std::size_t m_seen;
  std::map<std::string, int> m_state;
  long m_commands = 0;
};

class Session {
 public:
  Session(WsPeer& host, WsPeer* app) : m_host(host), m_app(app) {}

  // Sends a key press and, when the application endpoint is ours, waits for the frame it
  // produces. Returns the latency in ms, or a negative value when no frame arrived.
  double press(const std::string& action, const std::string& context,
               std::chrono::milliseconds wait = std::chrono::milliseconds(1000),
               bool report = true) {
    const size_t before = m_app ? m_app->frame_count() : 0;
    const auto sent = Clock::now();
    m_host.send_text(key_event("keyDown", action, context));
    m_host.send_text(key_event("keyUp", action, context));
    if (!m_app) {
      if (report) say("host -> keyDown " + action);
      return -1;
    }
    if (!m_app->wait_for_frames(before + 1, wait)) {
      if (report) say("host -> keyDown " + action + "  (no frame reached the application)");
      return -1;
    }
    const auto frame = m_app->frame(before);
    const double latency = ms_between(sent, frame.received);
    if (report) {
      char text[64];
      std::snprintf(text, sizeof(text), "%.3f ms", latency);
      say("host -> keyDown " + action + "  => app received " + frame.payload + " after " + text);
    }
    return latency;
  }

 private:
  WsPeer& m_host;
  WsPeer* m_app;
};

// The soak: random key presses on random channels, the application dropping its link or going
// away and coming back at random moments, and host noise (other events, malformed presses,
// frames that are not JSON). Every press gets its own context, so its outcome can be told from
// what the two peers received:
//   - a press made while the link is up must reach the application exactly once, in order;
//   - a press made while the application is down must get the host's alert on its key;
//   - a press that has to restart a dropped link must do one or the other, never both;
//   - the host's log gets one line per run of lost presses;
//   - the host plays the keys' states: each key keeps the state the plugin last set (sent back in
//     "willAppear"); a setState must name a key that appeared, select state 0 or 1 and change
//     what the key shows (one that a key's reappearance crossed on the way is excused), and
//     after every change of the application's reachability every visible key must end in the
//     state it asks for (1 while the application is away, 0 once it is back, without a press);
//   - nothing else reaches the host.
// The soak waits for the outcome of each burst before it changes the application's state, and
// for the plugin to have seen a dropped link end before it presses again. One race remains: a
// link the plugin was still opening when the application went away (a malformed press restarts
// links unobserved) can open in the plugin after the soak looked, then end under the next burst.
// A frame the plugin hands to such a link after its end is refused, and the plugin alerts as for
// any lost press; one the link wrote into its socket before seeing the end is gone without
// anyone knowing. A press with neither outcome whose burst saw the plugin's link end is counted
// as such ("in flight when the application vanished"), a figure and not a failure.
class Soak {
 public:
  Soak(WsPeer& host, std::optional<WsPeer>& app, std::uint16_t app_port, ChildProcess& plugin,
       PluginLines& lines, std::uint64_t seed)
      : m_host(host),
        m_app(app),
        m_app_port(app_port),
        m_plugin(plugin),
        m_lines(lines),
        m_rng(seed) {}

  // Plays events until `seconds` have passed or `events` have been played (0: no limit).
  void run(double seconds, long events) {
    const auto begin = Clock::now();
    const auto until = begin + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(seconds > 0 ? seconds : 1e9));
    m_rss_start = rss_kib(m_plugin.pid());
    m_fds_start = open_fds(m_plugin.pid());
    double next_progress = 60;
    long played = 0;
    while ((events <= 0 || played < events) && Clock::now() < until && m_failures < 20) {
      play_one();
      ++played;
      const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
      if (seconds >= 120 && elapsed >= next_progress) {
        next_progress += 60;
        char text[200];
        std::snprintf(text, sizeof(text),
                      "soak %.0f s: %zu presses, resident %ld KiB, %ld open fds", elapsed,
                      m_presses.size(), rss_kib(m_plugin.pid()), open_fds(m_plugin.pid()));
        say(text);
      }
    }
    settle();
    check_final_states();
    m_rss_end = rss_kib(m_plugin.pid());
    m_fds_end = open_fds(m_plugin.pid());
    m_elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    m_played = played;
  }

  // Checks every press against what the peers received. Call after the plugin has exited, so
  // that all of its output has been read. Returns the number of failed checks, those found
  // while playing included.
  int verify() {
    std::vector<int> expected_frames;
    long alerted = 0, delivered = 0, streaks = 0, unknowable = 0;
    bool in_streak = false;
    for (const Press& press : m_presses) {
      const auto found = m_alerts.find(press.context);
      const int alerts = found == m_alerts.end() ? 0 : found->second;
      // One counted as lost unknowably whose alert came after all (a very slow plugin) is an
      // alerted press like any other.
      if (press.unknowable && alerts == 0) {
        ++unknowable;
        continue;
      }
      if (alerts > 1) fail("press " + press.context + " got " + std::to_string(alerts) + " alerts");
      if (press.expect == Expect::delivered && alerts != 0)
        fail("press " + press.context + " made while the link was up got an alert");
      if (press.expect == Expect::alerted && alerts == 0)
        fail("press " + press.context + " made while the application was down got no alert");
      if (alerts == 0) {
        expected_frames.push_back(press.channel);
        ++delivered;
        in_streak = false;
      } else {
        ++alerted;
        if (!in_streak) ++streaks;
        in_streak = true;
      }
    }
    for (const auto& [context, count] : m_alerts) {
      if (m_press_contexts.count(context) == 0) fail("alert for a context never pressed: " + context);
    }
    if (m_frames != expected_frames) {
      std::size_t i = 0;
      while (i < m_frames.size() && i < expected_frames.size() && m_frames[i] == expected_frames[i])
        ++i;
      fail("the application received " + std::to_string(m_frames.size()) + " frames, expected " +
           std::to_string(expected_frames.size()) + "; first difference at " + std::to_string(i));
    }
    if (m_log_messages != streaks)
      fail(std::to_string(m_log_messages) + " host log lines for " + std::to_string(streaks) +
           " runs of lost presses");
    // Every delivered press was sent, and so was every press lost unknowably; an alerted press
    // was sent too when the link refused its frame.
    if (m_lines.sends.load() < delivered + unknowable ||
        m_lines.sends.load() > delivered + unknowable + alerted)
      fail(std::to_string(m_lines.sends.load()) + " send_action lines for " +
           std::to_string(delivered) + " delivered presses, " + std::to_string(unknowable) +
           " lost in flight and " + std::to_string(alerted) + " alerted");
    if (m_lines.unexpected.load() != 0) {
      std::lock_guard<std::mutex> lock(m_lines.mutex);
      std::string samples;
      for (const std::string& line : m_lines.unexpected_samples) samples += " [" + line + "]";
      fail(std::to_string(m_lines.unexpected.load()) + " unexpected output lines:" + samples);
    }
    if (m_unexpected_host_frames != 0)
      fail(std::to_string(m_unexpected_host_frames) + " unexpected frames at the host");

    char text[512];
    std::snprintf(text, sizeof(text),
                  "soak: %.1f s, %ld events: %zu presses (%ld delivered, %ld alerted, %ld in "
                  "flight when the application vanished; %ld while the application was down, "
                  "%ld restarting a dropped link), %ld noise messages, %ld link drops, %ld "
                  "application stops and %ld restarts; %ld host log lines",
                  m_elapsed, m_played, m_presses.size(), delivered, alerted, unknowable,
                  m_down_presses, m_restart_presses, m_noise, m_drops, m_stops, m_app_restarts,
                  m_log_messages);
    say(text);
    const auto worst = [](const std::vector<double>& v) {
      return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    std::snprintf(text, sizeof(text),
                  "soak: %ld setState commands (%ld excused as crossed by a reappearance), %ld "
                  "links reopened in the background after a drop; keys ready after the "
                  "application came back: %zu times, at most %.0f ms; offline after it "
                  "stopped: %zu times, at most %.0f ms",
                  m_set_states, m_crossed_states, m_background_reopens, m_ready_ms.size(),
                  worst(m_ready_ms), m_offline_ms.size(), worst(m_offline_ms));
    say(text);
    std::snprintf(text, sizeof(text),
                  "soak: plugin resident memory %ld KiB at start, %ld KiB at end; open fds %ld "
                  "at start, %ld at end",
                  m_rss_start, m_rss_end, m_fds_start, m_fds_end);
    say(text);
    return m_failures;
  }

 private:
  enum class Expect { delivered, alerted, either };
  struct Press {
    int channel;
    std::string context;
    Expect expect;
    bool unknowable = false;  // lost in a link that ended under it, unknown to the plugin
  };

  void fail(const std::string& what) {
    ++m_failures;
    say("SOAK FAILURE: " + what);
  }

  int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }

  void play_one() {
    const int r = uniform(0, 999);
    if (r < 550) {
      presses();
    } else if (r < 900) {
      noise();
    } else if (r < 950) {
      if (m_app) drop_link();
    } else if (r < 975) {
      if (m_app) stop_app();
    } else {
      if (!m_app) restore_app();
    }
    if (uniform(0, 3) == 0) std::this_thread::sleep_for(std::chrono::microseconds(uniform(0, 500)));
  }

  void presses() {
    Expect expect = Expect::delivered;
    int count = uniform(1, 40);
    if (!m_app) {
      expect = Expect::alerted;
      count = uniform(1, 5);
    } else if (!m_link_up) {
      expect = Expect::either;  // this press restarts the link; the next ones wait for it
      count = 1;
    }
    m_burst_start = m_presses.size();
    m_burst_closes = m_lines.closes.load();
    for (int i = 0; i < count; ++i) {
      const int channel = uniform(-5, 40);
      Press press{channel, "key" + std::to_string(m_presses.size()), expect};
      m_host.send_text(key_event("keyDown", std::string(kPrefix) + std::to_string(channel),
                                 press.context));
      if (uniform(0, 1) == 0) {
        m_host.send_text(key_event("keyUp", std::string(kPrefix) + std::to_string(channel),
                                   press.context));
      }
      m_press_contexts.insert(press.context);
      m_presses.push_back(std::move(press));
      if (expect == Expect::alerted) ++m_down_presses;
      if (expect == Expect::either) ++m_restart_presses;
    }
    settle();
    if (expect == Expect::either && m_alerts.count(m_presses.back().context) == 0) m_link_up = true;
  }

  void noise() {
    ++m_noise;
    const std::string action = std::string(kPrefix) + std::to_string(uniform(0, 40));
    const std::string context = "noise" + std::to_string(uniform(0, 9));
    switch (uniform(0, 9)) {
      case 0:
        // The host sends the state the key shows: whatever the plugin set last.
        collect();
        m_host.send_text(key_event("willAppear", action, context, m_shown[context]));
        m_visible.insert(context);
        m_appeared.insert(context);
        m_appear_tick[context] = ++m_tick;
        break;
      case 1:
        m_host.send_text(key_event("willDisappear", action, context));
        m_visible.erase(context);
        break;
      case 2: m_host.send_text(key_event("keyUp", action, context)); break;
      case 3: m_host.send_text(key_event("deviceDidConnect", action, context)); break;
      case 4: m_host.send_text(key_event("sendToPlugin", action, context)); break;
      case 5: m_host.send_text(key_event("titleParametersDidChange", action, context)); break;
      case 6: m_host.send_text("this is not JSON {"); break;
      case 7: m_host.send_binary("\x01\x02 binary"); break;
      case 8:
        // A malformed press: no message anywhere, but it may restart a dropped link, after
        // which the link's state is unknown until the next press tells.
        m_host.send_text(key_event("keyDown", std::string(kPrefix) + "X", context));
        break;
      default: m_host.send_text(R"({"event":"keyDown","action":)"); break;  // cut off
    }
  }

  // The application ends the plugin's link without a closing handshake and keeps listening.
  // A link that a malformed press has just opened may not be known to the application's
  // endpoint yet (the plugin can see its handshake answered before the endpoint has finished
  // it), so the drop is repeated until the plugin has seen every link end.
  void drop_link() {
    settle();
    ++m_drops;
    m_link_up = false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool ended = false;
    do {
      m_app->drop();
      ended = m_lines.wait_links_ended(std::chrono::milliseconds(50));
    } while (!ended && Clock::now() < deadline);
    if (!ended) {
      fail("a dropped link did not end");
      return;
    }
    // Half the time the next press has to restart the link; otherwise the plugin reopens it
    // in the background, and the keys end ready without a press.
    if (uniform(0, 1) == 0) return;
    if (!m_lines.wait_link_open(std::chrono::seconds(10))) {
      fail("a dropped link was not reopened in the background");
      return;
    }
    m_link_up = true;
    ++m_background_reopens;
    if (wait_keys(KeyState::ready, std::chrono::seconds(10)) < 0)
      fail("keys not ready after the link was reopened in the background");
  }

  // The application goes away: its link drops and its port refuses connections.
  void stop_app() {
    settle();
    ++m_stops;
    m_app->drop();
    m_app.reset();
    m_link_up = false;
    if (!m_lines.wait_links_ended(std::chrono::seconds(10))) fail("a dropped link did not end");
    const double offline = wait_keys(KeyState::offline, std::chrono::seconds(10));
    if (offline < 0) fail("keys not offline 10 s after the application stopped");
    else m_offline_ms.push_back(offline);
  }

  void restore_app() {
    ++m_app_restarts;
    try {
      m_app.emplace(m_app_port);
      m_app_seen = 0;
    } catch (const std::exception& e) {
      fail(std::string("the application could not listen again: ") + e.what());
      return;
    }
    // No press: the plugin finds the application by itself.
    const auto began = Clock::now();
    if (!m_lines.wait_link_open(std::chrono::seconds(15))) {
      fail("the link was not reopened 15 s after the application came back");
      return;
    }
    m_link_up = true;
    if (wait_keys(KeyState::ready, std::chrono::seconds(15)) < 0) {
      fail("keys not ready 15 s after the application came back");
      return;
    }
    m_ready_ms.push_back(ms_between(began, Clock::now()));
  }

 public:
  enum class KeyState { ready = 0, offline = 1 };

  // Waits until every visible key shows `state` (as the host plays them); the time it took in
  // ms, or a negative value when the deadline passed first.
  double wait_keys(KeyState wanted, std::chrono::milliseconds timeout) {
    const auto began = Clock::now();
    for (;;) {
      collect();
      bool all = true;
      for (const std::string& context : m_visible) {
        all = all && m_shown[context] == static_cast<int>(wanted);
      }
      if (all) return ms_between(began, Clock::now());
      if (Clock::now() - began > timeout) return -1;
      m_host.wait_for_frames(m_host_seen + 1, std::chrono::milliseconds(5));
    }
  }

  // Every visible key in the state the application's reachability asks for, at the end.
  void check_final_states() {
    if (wait_keys(m_app ? KeyState::ready : KeyState::offline, std::chrono::seconds(15)) < 0)
      fail("visible keys not in the right state at the end");
  }

 private:

  // Reads what the two peers received until every press made so far has an outcome.
  void settle() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::size_t last_outcomes = 0;
    auto last_progress = Clock::now();
    while (true) {
      collect();
      std::size_t outcomes = m_frames.size() + m_missing;
      for (const auto& entry : m_alerts) outcomes += static_cast<std::size_t>(entry.second);
      if (outcomes >= m_presses.size()) return;
      if (outcomes != last_outcomes) {
        last_outcomes = outcomes;
        last_progress = Clock::now();
      }
      // The plugin's link ended under the burst and every link has ended: what is still without
      // an outcome a second later went into a link that was gone (see the class comment).
      if (m_lines.closes.load() > m_burst_closes && m_lines.wait_links_ended({}) &&
          Clock::now() - last_progress > std::chrono::seconds(1)) {
        mark_unknowable(m_presses.size() - outcomes);
        return;
      }
      if (Clock::now() > deadline) {
        fail(std::to_string(m_presses.size() - outcomes) + " press(es) without an outcome");
        m_missing += m_presses.size() - outcomes;  // so that one fault is reported once
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  // Marks the `count` oldest presses of the last burst that got no alert as lost unknowably: the
  // ones the plugin handed to the link before it saw that link end.
  void mark_unknowable(std::size_t count) {
    for (std::size_t i = m_burst_start; i < m_presses.size() && count > 0; ++i) {
      Press& press = m_presses[i];
      if (press.unknowable || m_alerts.count(press.context) != 0) continue;
      press.unknowable = true;
      ++m_missing;
      --count;
    }
  }

  void collect() {
    if (m_app) {
      // Frames of an application that went away were read before it did.
      for (std::size_t n = m_app->frame_count(); m_app_seen < n; ++m_app_seen) {
        const std::string payload = m_app->frame(m_app_seen).payload;
        try {
          const nlohmann::json frame = nlohmann::json::parse(payload);
          m_frames.push_back(frame.at("action").get<int>());
          if (payload != "{\"action\":" + std::to_string(m_frames.back()) +
                             ",\"event\":\"testEvent\"}")
            fail("unexpected application frame " + payload);
        } catch (const std::exception&) {
          fail("unexpected application frame " + payload);
        }
      }
    }
    for (std::size_t n = m_host.frame_count(); m_host_seen < n; ++m_host_seen) {
      if (m_host_seen == 0) continue;  // the registration
      const std::string payload = m_host.frame(m_host_seen).payload;
      try {
        const nlohmann::json frame = nlohmann::json::parse(payload);
        const std::string event = frame.at("event").get<std::string>();
        if (event == "showAlert" && frame.size() == 2) {
          ++m_alerts[frame.at("context").get<std::string>()];
        } else if (event == "setState" && frame.size() == 3) {
          const std::string context = frame.at("context").get<std::string>();
          const int state = frame.at("payload").at("state").get<int>();
          ++m_set_states;
          // Receipts of this key's last two setState commands before this one.
          auto& ticks = m_state_ticks[context];
          const long before_previous = ticks.first;
          ticks = {ticks.second, ++m_tick};
          if (state != 0 && state != 1) {
            fail("setState " + std::to_string(state) + " for " + context);
          } else if (m_appeared.count(context) == 0) {
            fail("setState for a key that never appeared: " + context);
          } else if (m_shown[context] == state) {
            // Redundant, unless the key reappeared while the one before was on its way: the
            // plugin then corrected the state the host reported, which was already out of date.
            if (m_appear_tick[context] > before_previous) {
              ++m_crossed_states;
            } else {
              fail("redundant setState " + std::to_string(state) + " for " + context);
            }
          }
          m_shown[context] = state;
        } else if (event == "logMessage" && frame.size() == 2) {
          ++m_log_messages;
          const std::string message = frame.at("payload").at("message").get<std::string>();
          if (message.rfind("TarnVistrel is not reachable at ", 0) != 0) ++m_unexpected_host_frames;
        } else {
          ++m_unexpected_host_frames;
        }
      } catch (const std::exception&) {
        ++m_unexpected_host_frames;
      }
    }
  }

  WsPeer& m_host;
  std::optional<WsPeer>& m_app;
  std::uint16_t m_app_port;
  ChildProcess& m_plugin;
  PluginLines& m_lines;
  std::mt19937_64 m_rng;

  bool m_link_up = false;  // a press has been delivered since the link last ended
  std::vector<Press> m_presses;
  std::set<std::string> m_press_contexts;
  std::vector<int> m_frames;              // action numbers the application received, in order
  std::map<std::string, int> m_alerts;    // alerts the host received, by context
  std::size_t m_app_seen = 0;
  std::size_t m_host_seen = 0;
  long m_log_messages = 0;
  long m_unexpected_host_frames = 0;
  long m_down_presses = 0, m_restart_presses = 0, m_noise = 0;
  long m_drops = 0, m_stops = 0, m_app_restarts = 0, m_background_reopens = 0;
  // The keys as the host plays them.
  std::set<std::string> m_visible;
  std::set<std::string> m_appeared;
  std::map<std::string, int> m_shown;  // the state each key shows; kept while it is hidden
  long m_tick = 0;                     // orders appearances and setState receipts
  std::map<std::string, long> m_appear_tick;
  std::map<std::string, std::pair<long, long>> m_state_ticks;
  long m_set_states = 0, m_crossed_states = 0;
  std::vector<double> m_ready_ms, m_offline_ms;
  long m_rss_start = 0, m_rss_end = 0, m_fds_start = 0, m_fds_end = 0;
  double m_elapsed = 0;
  long m_played = 0;
  std::size_t m_missing = 0;  // presses given up on by `settle`, or lost unknowably
  std::size_t m_burst_start = 0;  // the first press of the last burst
  long m_burst_closes = 0;        // the plugin's "OnClose" lines before the last burst
  int m_failures = 0;
};

void report_percentiles(std::vector<double> samples, const std::string& what,
                        const char* unit = "presses") {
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

int run(const Options& options) {
  // Temporary folders, removed at the end.
  char temp_template[] = "/tmp/streamdeck-sim-XXXXXX";
  const char* temp_root = mkdtemp(temp_template);
  if (!temp_root) {
    std::perror("streamdeck-sim: mkdtemp");
    return 2;
  }
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ec;
      stdfs::remove_all(path, ec);
    }
  } cleanup{temp_root};

  WsPeer host;
  std::optional<WsPeer> app_peer;
  std::string app_host = "127.0.0.1";
  int app_port = 0;
  if (options.app.empty()) {
    app_peer.emplace();
    app_port = app_peer->port();
  } else {
    const size_t colon = options.app.rfind(':');
    if (colon == std::string::npos) {
      std::cerr << "streamdeck-sim: --app wants HOST:PORT\n";
      return 2;
    }
    app_host = options.app.substr(0, colon);
    app_port = number_option("--app", options.app.substr(colon + 1), 1, 65535);
  }
  WsPeer* app = app_peer ? &*app_peer : nullptr;
  say("host endpoint    ws://127.0.0.1:" + std::to_string(host.port()));
  say("application      ws://" + app_host + ":" + std::to_string(app_port) +
      (app ? " (simulated)" : " (external)"));

  // HOME and the application's configuration.
  std::string home = options.home;
  std::string config_in_home;  // the configuration file's path below HOME, when we wrote it
  if (home.empty()) {
    home = std::string(temp_root) + "/home";
    setenv("HOME", home.c_str(), 1);
    const std::string config_path = tq::FileUtils::get_tarn_vistrel_config_path();
    config_in_home = config_path.substr(home.size());
    stdfs::create_directories(stdfs::path(config_path).parent_path());
    nlohmann::json config = {{"streamdeck_ip", app_host},
                             {"streamdeck_port", std::to_string(app_port)}};
    std::ofstream(config_path) << config.dump(4) << "\n";
    say("configuration    " + config_path);
  } else {
    say("HOME             " + home + " (its configuration decides the application address)");
  }

  // The plugin folder.
  std::string executable;
  std::string arch = options.arch;
  if (!options.bundle.empty()) {
    const std::optional<std::string> code_path = linux_code_path(options.bundle, arch);
    if (!code_path) return 2;
    executable = (stdfs::path(options.bundle) / *code_path).string();
    // A host makes the executable runnable itself: an archive keeps no file modes.
    if (::chmod(executable.c_str(), 0755) != 0 && ::access(executable.c_str(), X_OK) != 0) {
      std::cerr << "streamdeck-sim: cannot make " << executable
                << " runnable: " << std::strerror(errno) << "\n";
      return 2;
    }
  } else {
    const std::string source =
        options.plugin.empty() ? own_folder() + "/" + kExecutable : options.plugin;
    const stdfs::path bundle = stdfs::path(temp_root) / "Plugins" / kPluginFolder;
    stdfs::create_directories(bundle);
    std::error_code ec;
    stdfs::copy_file(source, bundle / kExecutable, ec);
    if (ec) {
      std::cerr << "streamdeck-sim: cannot copy " << source << ": " << ec.message() << "\n";
      return 2;
    }
    nlohmann::json language = {
        {"Localization", {{"TarnVistrel", "TarnVistrel"}, {"Channel", "Channel"}}}};
    std::ofstream(bundle / (options.language + ".json")) << language.dump(2) << "\n";
    executable = (bundle / kExecutable).string();
  }
  say("plugin           " + executable);
  if (!options.bundle.empty() && arch != host_arch()) {
    // Another architecture's executable runs under user-mode emulation, started through a small
    // script so that every start below goes the same way. The emulator shows the program its
    // own path as /proc/self/exe, so the plugin still finds its bundle folder.
    const std::string emulator = "/usr/bin/qemu-" + arch + "-static";
    if (::access(emulator.c_str(), X_OK) != 0) {
      std::cerr << "streamdeck-sim: " << emulator
                << " is missing (Debian's qemu-user-static; scripts/install-deps)\n";
      return 2;
    }
    const std::string script = std::string(temp_root) + "/run-" + arch;
    std::ofstream(script) << "#!/bin/sh\nexec " << emulator << " '" << executable
                          << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    executable = script;
    say("emulator         " + emulator);
  }

  const std::string uuid = "SIMPLUGIN0123456789ABCDEF";
  const nlohmann::json info = {
      {"application", {{"language", options.language}, {"platform", "linux"}, {"version", "6.0"}}},
      {"plugin", {{"uuid", "com.brightwick.tarnvistrel"}, {"version", "1.10.0"}}},
      {"devicePixelRatio", 1},
      {"devices",
       {{{"id", "SIMDEVICE0"},
         {"name", "Simulated"},
         {"type", 0},
         {"size", {{"columns", 5}, {"rows", 3}}}}}}};

  // Process start to registration, each case from fresh processes: the application up, and
  // absent (its port refuses connections).
  if (options.presses > 0 && app && options.launches > 0) {
    const auto time_launches = [&](const std::string& launch_home, const std::string& what) {
      WsPeer launch_host;
      std::vector<double> samples;
      for (int i = 0; i < options.launches; ++i) {
        ChildProcess child;
        const auto began = Clock::now();
        if (!child.start(executable,
                         {"-port", std::to_string(launch_host.port()), "-pluginUUID", uuid,
                          "-registerEvent", "registerPlugin", "-info", info.dump()},
                         {{"HOME", launch_home}})) {
          say("cannot start the plugin: " + child.error());
          return;
        }
        if (launch_host.wait_for_frames(static_cast<std::size_t>(i) + 1,
                                        std::chrono::milliseconds(5000))) {
          samples.push_back(ms_between(began, launch_host.frame(static_cast<std::size_t>(i)).received));
        }
        launch_host.close();
        child.wait(std::chrono::milliseconds(5000));
      }
      report_percentiles(samples, "start to registration, " + what, "starts");
    };
    // Yardstick: the same executable started with a command line it rejects, so it exits
    // before it creates anything; the difference to the figures below is the plugin's own
    // start-up.
    {
      std::vector<double> samples;
      for (int i = 0; i < options.launches; ++i) {
        pid_t pid = -1;
        char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
        const auto began = Clock::now();
        if (posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ) != 0) break;
        int status = 0;
        waitpid(pid, &status, 0);
        samples.push_back(ms_between(began, Clock::now()));
      }
      report_percentiles(samples, "start to exit, rejected command line (yardstick)", "starts");
    }
    time_launches(home, "application up");
    if (!config_in_home.empty()) {
      const std::string absent_home = std::string(temp_root) + "/home-absent";
      const std::string absent_config = absent_home + config_in_home;
      stdfs::create_directories(stdfs::path(absent_config).parent_path());
      const std::uint16_t refused_port = WsPeer().port();  // nothing listens there any more
      std::ofstream(absent_config) << nlohmann::json{{"streamdeck_ip", "127.0.0.1"},
                                                     {"streamdeck_port",
                                                      std::to_string(refused_port)}}
                                          .dump(4)
                                   << "\n";
      time_launches(absent_home, "application absent (connection refused)");
    }
  }

  ChildProcess plugin;
  PluginLines lines;
  lines.echo = !options.quiet_plugin && options.presses == 0 && options.soak_seconds <= 0 &&
               options.soak_events <= 0;
  const auto spawned = Clock::now();
  if (!plugin.start(executable,
                    {"-port", std::to_string(host.port()), "-pluginUUID", uuid, "-registerEvent",
                     "registerPlugin", "-info", info.dump()},
                    {{"HOME", home}}, [&lines](const std::string& line) { lines(line); })) {
    std::cerr << "streamdeck-sim: cannot start " << executable << ": " << plugin.error() << "\n";
    return 2;
  }
  say("started plugin, pid " + std::to_string(plugin.pid()));

  if (!host.wait_for_frames(1, std::chrono::milliseconds(5000))) {
    say("the plugin did not register within 5 s");
    return 1;
  }
  const auto registration = host.frame(0);
  char startup[64];
  std::snprintf(startup, sizeof(startup), "%.3f ms", ms_between(spawned, registration.received));
  say("plugin -> host   " + registration.payload + "  (registered " + startup + " after start)");

  Session session(host, app);
  std::optional<Soak> soak;
  const auto action = [](int channel) { return std::string(kPrefix) + std::to_string(channel); };
  int failures = 0;

  if (options.interactive) {
    say("type a channel number per line (end with Ctrl-D)");
    std::string line;
    int n = 0;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      session.press(kPrefix + line, "ctx" + std::to_string(n++));
    }
  } else if (options.soak_seconds > 0 || options.soak_events > 0) {
    if (!app) {
      say("--soak needs the simulated application (no --app)");
      return 2;
    }
    std::uint64_t seed = options.seed;
    if (seed == 0) seed = std::random_device{}();
    say("soak seed " + std::to_string(seed));
    soak.emplace(host, app_peer, static_cast<std::uint16_t>(app_port), plugin, lines, seed);
    soak->run(options.soak_seconds, options.soak_events);
  } else if (options.presses > 0) {
    if (app) app->wait_for_opens(1, std::chrono::milliseconds(2000));
    // One visible key, so that the plugin has a state to keep.
    KeyStates keys(host, 1);
    keys.shows("ctx", 0);
    host.send_text(key_event("willAppear", action(1), "ctx", 0));
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(options.presses));
    for (int i = 0; i < options.presses; ++i) {
      const double latency =
          session.press(action(1 + i % 32), "ctx", std::chrono::milliseconds(1000), false);
      if (latency < 0)
        ++failures;
      else
        samples.push_back(latency);
    }
    report_percentiles(samples, "key press to application frame");
    if (app) {
      // The application drops the link; once the plugin has seen it end, the next press has to
      // open a new one before its frame can go out.
      std::vector<double> restarts;
      int lost = 0;
      for (int i = 0; i < options.restarts; ++i) {
        app->drop();
        if (!lines.wait_links_ended(std::chrono::milliseconds(5000))) {
          say("a dropped link did not end");
          ++failures;
          break;
        }
        const double latency =
            session.press(action(5), "ctx", std::chrono::milliseconds(1000), false);
        if (latency < 0) {
          ++lost;  // the link missed its start; the press was dropped (with an alert)
        } else {
          restarts.push_back(latency);
        }
      }
      report_percentiles(restarts, "press that restarts a dropped link");
      if (lost) say(std::to_string(lost) + " restarting press(es) missed the link's start");
    }
    // Idle: CPU time (the kernel counts it in 10 ms ticks, so a longer window tells more) and
    // what reaches the host meanwhile.
    const auto idle = [&](const char* what, int seconds) {
      keys.collect(false);
      const std::size_t host_before = host.frame_count();
      const double cpu_before = cpu_ms(plugin.pid());
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      const double cpu = cpu_ms(plugin.pid()) - cpu_before;
      char text[240];
      std::snprintf(text, sizeof(text),
                    "idle for %d s, %s: resident %ld KiB, CPU %.1f ms (%.1f ms per 10 s), %zu "
                    "message(s) to the host",
                    seconds, what, rss_kib(plugin.pid()), cpu, cpu * 10 / seconds,
                    host.frame_count() - host_before);
      say(text);
    };
    if (app) {
      // The last restarts may still be followed by the key's Offline and Ready: let them pass.
      keys.wait_all({"ctx"}, 0, std::chrono::seconds(10), false);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      keys.collect(false);
    }
    idle(app ? "application up" : "external application", 10);
    if (app) {
      // The application stops and comes back after 0 to 4 s (the plugin's retries are then at
      // different points of their back-off): how long until the key is ready again, and the
      // first press after that, which must go out on the link the plugin reopened by itself.
      // Beside each, the yardstick: a press after as long a pause on a link that stayed up. A
      // machine whose idle processors are slow to wake makes any press after a pause slower;
      // the yardstick shows that cost apart from what the return itself costs.
      std::vector<double> ready, first, kept;
      const std::uint16_t port = app->port();
      for (int i = 0; i < options.returns; ++i) {
        app_peer.reset();
        if (keys.wait_all({"ctx"}, 1, std::chrono::seconds(10), false) < 0) {
          say("the key did not turn offline within 10 s after the application stopped");
          ++failures;
          break;
        }
        const auto away = std::chrono::seconds(i % 5);
        std::this_thread::sleep_for(away);
        app_peer.emplace(port);
        const double took = keys.wait_all({"ctx"}, 0, std::chrono::seconds(15), false);
        if (took < 0) {
          say("the key did not turn ready within 15 s after the application started");
          ++failures;
          break;
        }
        ready.push_back(took);
        // A press that is lost, or that had to open a link of its own, is a failure.
        const auto press_on_kept_link = [&](std::vector<double>& samples) {
          const double latency =
              session.press(action(2), "ctx", std::chrono::milliseconds(1000), false);
          if (latency < 0 || app->opens() != 1) {
            ++failures;
          } else {
            samples.push_back(latency);
          }
        };
        press_on_kept_link(first);
        std::this_thread::sleep_for(away + std::chrono::duration<double, std::milli>(took));
        press_on_kept_link(kept);
      }
      report_percentiles(ready, "application start to ready key", "returns");
      report_percentiles(first, "first press after the application returned", "returns");
      report_percentiles(kept, "press after as long a pause, link kept (yardstick)", "returns");

      // Away for good: the retries' back-off reaches its 5 s cap after 7.5 s; measured from
      // then on, the steady cost.
      app_peer.reset();
      keys.wait_all({"ctx"}, 1, std::chrono::seconds(10), false);
      std::this_thread::sleep_for(std::chrono::seconds(8));
      idle("application away", 60);
    }
  } else {
    KeyStates keys(host, 1);
    const std::vector<std::string> contexts = {"ctx1", "ctx2", "ctx3"};
    for (int i = 1; i <= 3; ++i) {
      // ctx3 shows "Offline", as a host keeps it in the profile from an earlier run.
      const int shown = i == 3 ? 1 : 0;
      keys.shows("ctx" + std::to_string(i), shown);
      host.send_text(key_event("willAppear", action(i), "ctx" + std::to_string(i), shown));
      say("host -> willAppear " + action(i) + " on ctx" + std::to_string(i) + ", showing state " +
          std::to_string(shown));
    }
    keys.wait_all(contexts, app ? 0 : 1, std::chrono::seconds(2), true);
    for (int channel : {1, 7, 12}) {
      if (app && session.press(action(channel), "ctx1") < 0) ++failures;
    }
    if (!app) session.press(action(1), "ctx1");
    say("host -> keyDown with a malformed identifier (nothing must reach the application)");
    const double malformed =
        session.press(std::string(kPrefix) + "X", "ctx1", std::chrono::milliseconds(300), false);
    say(malformed < 0 ? "  dropped, as expected" : "  a frame arrived: wrong");
    if (malformed >= 0) ++failures;
    if (app) {
      say("application drops the link");
      app->drop();
      keys.wait_all(contexts, 1, std::chrono::seconds(2), true);
      say("next press restores it:");
      if (session.press(action(3), "ctx3") < 0) ++failures;
      if (session.press(action(4), "ctx3") < 0) ++failures;
      keys.wait_all(contexts, 0, std::chrono::seconds(2), true);

      say("application stops");
      const std::uint16_t port = app->port();
      app_peer.reset();
      const double offline = keys.wait_all(contexts, 1, std::chrono::seconds(10), true);
      if (offline < 0) ++failures;
      say(offline < 0 ? "  the keys did not turn offline" : "  every key shows Offline");
      say("application starts again (no key is pressed)");
      app_peer.emplace(port);
      const double ready = keys.wait_all(contexts, 0, std::chrono::seconds(15), true);
      char text[120];
      std::snprintf(text, sizeof(text), "  every key shows Ready, %.0f ms after the start", ready);
      if (ready < 0) ++failures;
      say(ready < 0 ? "  the keys did not turn ready" : text);
      if (session.press(action(5), "ctx1") < 0) ++failures;
    }
  }

  say("host closes the connection");
  host.close();
  const auto status = plugin.wait(std::chrono::milliseconds(5000));
  if (!status) {
    say("the plugin did not exit within 5 s");
    return 1;
  }
  say("plugin exited with status " + std::to_string(*status));
  if (soak) {
    failures += soak->verify();
    if (failures) say(std::to_string(failures) + " soak check(s) failed");
  } else if (failures) {
    say(std::to_string(failures) + " press(es) did not reach the application");
  }
  return (*status == 0 && failures == 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage(std::cerr);
        std::exit(2);
      }
      return argv[++i];
    };
    constexpr int kIntMax = std::numeric_limits<int>::max();
    if (arg == "--plugin")
      options.plugin = value();
    else if (arg == "--bundle")
      options.bundle = value();
    else if (arg == "--arch") {
      options.arch = value();
      if (options.arch != "x86_64" && options.arch != "aarch64") {
        std::cerr << "streamdeck-sim: --arch wants x86_64 or aarch64, not '" << options.arch
                  << "'\n";
        return 2;
      }
    }
    else if (arg == "--home")
      options.home = value();
    else if (arg == "--app")
      options.app = value();
    else if (arg == "--language")
      options.language = value();
    else if (arg == "--interactive")
      options.interactive = true;
    else if (arg == "--presses")
      options.presses = number_option(arg, value(), 0, kIntMax);
    else if (arg == "--restarts")
      options.restarts = number_option(arg, value(), 0, kIntMax);
    else if (arg == "--launches")
      options.launches = number_option(arg, value(), 0, kIntMax);
    else if (arg == "--returns")
      options.returns = number_option(arg, value(), 0, kIntMax);
    else if (arg == "--soak")
      options.soak_seconds = number_option(arg, value(), 0.0, 1e9);
    else if (arg == "--soak-events")
      options.soak_events = number_option(arg, value(), 0L, std::numeric_limits<long>::max());
    else if (arg == "--seed")
      options.seed = number_option(arg, value(), std::uint64_t{0},
                                   std::numeric_limits<std::uint64_t>::max());
    else if (arg == "--quiet")
      options.quiet_plugin = true;
    else if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    } else {
      usage(std::cerr);
      return 2;
    }
  }
  if (!options.app.empty() && options.app.rfind(':') != std::string::npos) {
    number_option("--app", options.app.substr(options.app.rfind(':') + 1), 1, 65535);
  }
  signal(SIGPIPE, SIG_IGN);
  return run(options);
}
