// streamdeck-sim: plays the two peers of the plugin, a Stream Deck host and the TarnVistrel
// application's action endpoint, both WebSocket servers on 127.0.0.1. It starts the plugin as a
// host does, plays a script of key events (or reads channels from standard input, or measures
// latency, or soaks) and prints a transcript of what each side saw, each key's state (0 Ready,
// 1 Offline) included. `streamdeck-sim --help` lists the options.
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/ws_peer.h"
#include "tools/sim/application.h"
#include "tools/sim/bundle.h"
#include "tools/sim/host_peer.h"
#include "tools/sim/measure.h"
#include "tools/sim/options.h"
#include "tools/sim/plugin_output.h"
#include "tools/sim/scripted.h"
#include "tools/sim/session.h"
#include "tools/sim/soak.h"
#include "tools/sim/transcript.h"

namespace tarn::sim {
namespace {

using testing::ChildProcess;
using testing::WsPeer;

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
      std::filesystem::remove_all(path, ec);
    }
  } cleanup{temp_root};

  WsPeer host;
  std::optional<WsPeer> app_peer;
  std::string app_host = "127.0.0.1";
  int app_port = 0;
  std::optional<ConfiguredAddress> configured;
  if (!options.home.empty()) {
    // The plugin goes where that HOME's configuration says, whatever else the command line says.
    configured = read_app_config_in_home(options.home);
    if (!options.app.empty() &&
        (options.app_host != configured->host || options.app_port != configured->port)) {
      std::cerr << "streamdeck-sim: the configuration in " << options.home << " names "
                << configured->text() << ", where the plugin will go; --app " << options.app
                << " names another address\n";
      return 2;
    }
    app_host = configured->host;
    app_port = configured->port;
  } else if (options.app.empty()) {
    app_peer.emplace();
    app_port = app_peer->port();
  } else {
    app_host = options.app_host;
    app_port = options.app_port;
  }
  WsPeer* app = app_peer ? &*app_peer : nullptr;
  // An IPv6 address in brackets, as in a URI.
  const std::string address =
      (app_host.find(':') == std::string::npos ? app_host : "[" + app_host + "]") + ":" +
      std::to_string(app_port);
  say("host endpoint    ws://127.0.0.1:" + std::to_string(host.port()));
  if (configured) {
    say("application      ws://" + address +
        " (not simulated: whatever application listens there gets the presses)");
    say(configured->file.empty()
            ? "                 the default: " + options.home + " holds no configuration"
            : "                 read from " + configured->file);
  } else {
    say("application      ws://" + address + (app ? " (simulated)" : " (external)"));
  }
  const bool soaking = options.soak_seconds > 0 || options.soak_events > 0;
  if (soaking && !app && options.app.empty()) {
    std::cerr << "streamdeck-sim: refusing --soak against ws://" << address
              << ", an application this simulator did not start: its random presses would all "
                 "reach that application; name it with --app "
              << address << " to soak it all the same\n";
    return 2;
  }

  // HOME and the application's configuration.
  std::string home = options.home;
  std::string config_in_home;  // the configuration file's path below HOME, when we wrote it
  if (home.empty()) {
    home = std::string(temp_root) + "/home";
    const std::string config_path = write_app_config_in_home(home, app_host, app_port);
    config_in_home = config_path.substr(home.size());
    say("configuration    " + config_path);
  } else {
    say("HOME             " + home);
  }

  std::optional<WineRun> wine;  // ends before the temporary folders go
  const std::optional<std::string> executable = prepare_plugin(options, temp_root, wine);
  if (!executable) return 2;
  const nlohmann::json info = host_info(options.language);

  // Process start to registration, each case from fresh processes: the application up, and
  // absent (its port refuses connections).
  if (options.presses > 0 && app && options.launches > 0) {
    time_plugin_starts(options, {*executable, home, config_in_home, temp_root, info});
  }

  // On Windows the plugin reads no application settings file: the address is its own setting
  // in the host's global settings, as the settings panel stores it.
  nlohmann::json settings = nlohmann::json::object();
  if (options.arch == kWindowsArch) {
    settings = {{"applicationAddress", app_host}, {"applicationPort", app_port}};
    say("global settings  " + settings.dump());
  }
  const GlobalSettingsKeeper global_settings(host, settings);
  // The transcript shows what the plugin tells the host; the measurements keep quiet.
  HostTranscript transcript(host, options.interactive || (options.presses == 0 && !soaking));
  ChildProcess plugin;
  PluginOutput output(!options.quiet_plugin && options.presses == 0 && !soaking);
  const auto spawned = Clock::now();
  if (!plugin.start(*executable,
                    {"-port", std::to_string(host.port()), "-pluginUUID", kPluginUuid,
                     "-registerEvent", kRegisterEvent, "-info", info.dump()},
                    {{"HOME", home}}, [&output](const std::string& line) { output(line); })) {
    std::cerr << "streamdeck-sim: cannot start " << *executable << ": " << plugin.error() << "\n";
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

  Simulation sim{options, host,   app_peer,   app,    static_cast<std::uint16_t>(app_port),
                 plugin,  output, transcript, address};
  std::optional<Soak> soak;
  int failures = 0;
  if (options.interactive) {
    failures = run_interactive(sim);
  } else if (soaking) {
    if (!app) {
      say("soak against ws://" + address +
          ", which --app names: checked by what the plugin tells the host and writes");
    }
    std::uint64_t seed = options.seed;
    if (seed == 0) seed = std::random_device{}();
    say("soak seed " + std::to_string(seed));
    soak.emplace(host, app_peer, static_cast<std::uint16_t>(app_port), plugin, output, seed);
    soak->run(options.soak_seconds, options.soak_events);
  } else if (options.presses > 0) {
    failures = run_presses(sim);
  } else {
    failures = run_scripted(sim);
  }

  transcript.catch_up();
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
}  // namespace tarn::sim

int main(int argc, char** argv) {
  using tarn::sim::OptionError;
  tarn::sim::Options options;
  try {
    options = tarn::sim::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const OptionError& e) {
    if (*e.what() != '\0') std::cerr << "streamdeck-sim: " << e.what() << "\n";
    if (e.show_usage()) tarn::sim::print_usage(std::cerr);
    return 2;
  }
  if (options.help) {
    tarn::sim::print_usage(std::cout);
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);
  return tarn::sim::run(options);
}
