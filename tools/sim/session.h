// What every mode of the simulator works with once the plugin runs: the two peers, the plugin's
// process and output, and the press that goes from the host to the application. Used on the
// main thread only; the peers and the output are safe to read from it while their own threads
// record.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/ws_peer.h"
#include "tools/sim/options.h"
#include "tools/sim/plugin_output.h"

namespace tarn::sim {

/// The running simulation. `app` points at `app_peer`'s storage when the application is
/// simulated (it stays valid while the peer is stopped and started again on `app_port`), and is
/// null when the plugin drives an application of its own.
struct Simulation {
  const Options& options;
  testing::WsPeer& host;
  std::optional<testing::WsPeer>& app_peer;
  testing::WsPeer* app;
  std::uint16_t app_port;
  testing::ChildProcess& plugin;
  PluginOutput& output;
};

/// How the plugin is started afresh, for the measurements that time its starts.
struct PluginLaunch {
  std::string executable;
  std::string home;
  std::string config_in_home;  ///< the configuration file below `home`; empty when not ours
  std::string temp_root;
  nlohmann::json info;
};

/// Key presses from the host, each followed to the application.
class Session {
 public:
  Session(testing::WsPeer& host, testing::WsPeer* app) : m_host(host), m_app(app) {}

  /// Sends a key press and, when the application endpoint is ours, waits for the frame it
  /// produces. Returns the latency in ms, or a negative value when no frame arrived.
  double press(const std::string& action, const std::string& context,
               std::chrono::milliseconds wait = std::chrono::milliseconds(1000),
               bool report = true);

 private:
  testing::WsPeer& m_host;
  testing::WsPeer* m_app;
};

}  // namespace tarn::sim
