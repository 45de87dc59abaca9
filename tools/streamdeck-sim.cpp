// Simulates the two peers of the plugin: a Stream Deck host and the TarnVistrel application's
// action endpoint, both WebSocket servers on 127.0.0.1. It starts the plugin as a host does,
// plays a script of key events (or reads channels from standard input, or measures latency)
// and prints a transcript of what each side saw.
//
//   streamdeck-sim                       scripted session against the built plugin
//   streamdeck-sim --interactive         one key press per channel number read from stdin
//   streamdeck-sim --presses 10000       latency percentiles, start-up time, idle footprint
//   streamdeck-sim --bundle DIR.sdPlugin run the plugin from an installed bundle folder
//   streamdeck-sim --home DIR            use an existing HOME (and its configuration)
//   streamdeck-sim --app HOST:PORT       point the plugin at a real application endpoint
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/FileUtils.h"
#include "tests/support/child_process.h"
#include "tests/support/ws_peer.h"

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
  std::string home;    // an existing HOME to use as it is
  std::string app;     // "host:port" of a real application endpoint
  std::string language = "en";
  bool interactive = false;
  int presses = 0;
  bool quiet_plugin = false;
};

void usage() {
  std::cerr
      << "usage: streamdeck-sim [--plugin PATH | --bundle DIR] [--home DIR] [--app HOST:PORT]\n"
         "                      [--language CODE] [--interactive | --presses N] [--quiet]\n";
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

std::string key_event(const std::string& event, const std::string& action,
                      const std::string& context) {
  nlohmann::json message = {{"event", event},
                            {"action", action},
                            {"context", context},
                            {"device", "SIMDEVICE0"},
                            {"payload",
                             {{"settings", nlohmann::json::object()},
                              {"coordinates", {{"column", 0}, {"row", 0}}},
                              {"isInMultiAction", false}}}};
  return message.dump();
}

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

void report_percentiles(std::vector<double> samples, const std::string& what) {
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
  std::snprintf(text, sizeof(text), "%s over %zu presses: p50 %.3f ms, p99 %.3f ms, max %.3f ms",
                what.c_str(), samples.size(), at(0.50), at(0.99), samples.back());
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
    app_port = std::atoi(options.app.c_str() + colon + 1);
  }
  WsPeer* app = app_peer ? &*app_peer : nullptr;
  say("host endpoint    ws://127.0.0.1:" + std::to_string(host.port()));
  say("application      ws://" + app_host + ":" + std::to_string(app_port) +
      (app ? " (simulated)" : " (external)"));

  // HOME and the application's configuration.
  std::string home = options.home;
  if (home.empty()) {
    home = std::string(temp_root) + "/home";
    setenv("HOME", home.c_str(), 1);
    const std::string config_path = tq::FileUtils::get_tarn_vistrel_config_path();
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
  if (!options.bundle.empty()) {
    executable = (stdfs::path(options.bundle) / kExecutable).string();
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

  ChildProcess plugin;
  const bool echo = !options.quiet_plugin && options.presses == 0;
  const auto spawned = Clock::now();
  if (!plugin.start(executable,
                    {"-port", std::to_string(host.port()), "-pluginUUID", uuid, "-registerEvent",
                     "registerPlugin", "-info", info.dump()},
                    {{"HOME", home}}, [echo](const std::string& line) {
                      if (echo) say("plugin> " + line);
                    })) {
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
  } else if (options.presses > 0) {
    if (app) app->wait_for_opens(1, std::chrono::milliseconds(2000));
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
      app->drop();
      const double restart =
          session.press(action(5), "ctx", std::chrono::milliseconds(1000), false);
      char text[96];
      std::snprintf(text, sizeof(text), "press that restarts a lost link: %.3f ms", restart);
      say(text);
    }
    const double cpu_before = cpu_ms(plugin.pid());
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu_after = cpu_ms(plugin.pid());
    char text[160];
    std::snprintf(text, sizeof(text), "idle for 10 s: resident %ld KiB, CPU %.1f ms",
                  rss_kib(plugin.pid()), cpu_after - cpu_before);
    say(text);
  } else {
    for (int i = 1; i <= 3; ++i) {
      host.send_text(key_event("willAppear", action(i), "ctx" + std::to_string(i)));
      say("host -> willAppear " + action(i));
    }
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
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      say("next press restores it:");
      if (session.press(action(3), "ctx3") < 0) ++failures;
      if (session.press(action(4), "ctx3") < 0) ++failures;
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
  if (failures) say(std::to_string(failures) + " press(es) did not reach the application");
  return (*status == 0 && failures == 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--plugin")
      options.plugin = value();
    else if (arg == "--bundle")
      options.bundle = value();
    else if (arg == "--home")
      options.home = value();
    else if (arg == "--app")
      options.app = value();
    else if (arg == "--language")
      options.language = value();
    else if (arg == "--interactive")
      options.interactive = true;
    else if (arg == "--presses")
      options.presses = std::atoi(value().c_str());
    else if (arg == "--quiet")
      options.quiet_plugin = true;
    else {
      usage();
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  return run(options);
}
