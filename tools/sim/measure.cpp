#include "tools/sim/measure.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "tools/sim/actions.h"
#include "tools/sim/application.h"
#include "tools/sim/host_peer.h"
#include "tools/sim/process_stats.h"
#include "tools/sim/transcript.h"

extern char** environ;

namespace tarn::sim {

using testing::ChildProcess;
using testing::WsPeer;

void time_plugin_starts(const Options& options, const PluginLaunch& launch) {
  const std::string& executable = launch.executable;
  const std::string& home = launch.home;
  const std::string& config_in_home = launch.config_in_home;
  const nlohmann::json& info = launch.info;
  const auto time_launches = [&](const std::string& launch_home, const std::string& what) {
    WsPeer launch_host;
    std::vector<double> samples;
    for (int i = 0; i < options.launches; ++i) {
      ChildProcess child;
      // The registration is the first frame of each start; a plugin may send more after it.
      const std::size_t before = launch_host.frame_count();
      const auto began = Clock::now();
      if (!child.start(executable,
                       {"-port", std::to_string(launch_host.port()), "-pluginUUID", kPluginUuid,
                        "-registerEvent", kRegisterEvent, "-info", info.dump()},
                       {{"HOME", launch_home}})) {
        say("cannot start the plugin: " + child.error());
        return;
      }
      if (launch_host.wait_for_frames(before + 1, std::chrono::milliseconds(5000))) {
        samples.push_back(ms_between(began, launch_host.frame(before).received));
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
    const std::string absent_home = launch.temp_root + "/home-absent";
    const std::uint16_t refused_port = WsPeer().port();  // nothing listens there any more
    write_app_config(absent_home + config_in_home, "127.0.0.1", refused_port);
    time_launches(absent_home, "application absent (connection refused)");
  }
}

int run_presses(Simulation& sim) {
  const Options& options = sim.options;
  WsPeer& host = sim.host;
  WsPeer* app = sim.app;
  std::optional<WsPeer>& app_peer = sim.app_peer;
  ChildProcess& plugin = sim.plugin;
  PluginOutput& lines = sim.output;
  Session session(sim);
  const std::vector<KeyAction>& actions = key_actions();
  int failures = 0;
  if (app) app->wait_for_opens(1, std::chrono::milliseconds(2000));
  // One visible key, so that the plugin has a state to keep.
  KeyStates keys(host, 1);
  keys.shows("ctx", 0);
  host.send_text(key_event("willAppear", action_uuid(1), "ctx", 0));
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(options.presses));
  for (int i = 0; i < options.presses; ++i) {
    const double latency =
        session.press(actions[static_cast<std::size_t>(i) % actions.size()].number, "ctx",
                      std::chrono::milliseconds(1000), false);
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
      const double latency = session.press(5, "ctx", std::chrono::milliseconds(1000), false);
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
    keys.collect();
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
    keys.wait_all({"ctx"}, 0, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    keys.collect();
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
      if (keys.wait_all({"ctx"}, 1, std::chrono::seconds(10)) < 0) {
        say("the key did not turn offline within 10 s after the application stopped");
        ++failures;
        break;
      }
      const auto away = std::chrono::seconds(i % 5);
      std::this_thread::sleep_for(away);
      app_peer.emplace(port);
      const double took = keys.wait_all({"ctx"}, 0, std::chrono::seconds(15));
      if (took < 0) {
        say("the key did not turn ready within 15 s after the application started");
        ++failures;
        break;
      }
      ready.push_back(took);
      // A press that is lost, or that had to open a link of its own, is a failure.
      const auto press_on_kept_link = [&](std::vector<double>& samples) {
        const double latency = session.press(2, "ctx", std::chrono::milliseconds(1000), false);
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
    keys.wait_all({"ctx"}, 1, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(8));
    idle("application away", 60);
  }
  return failures;
}

}  // namespace tarn::sim
