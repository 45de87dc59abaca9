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
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/ws_peer.h"
#include "tools/sim/host_peer.h"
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
  HostTranscript& transcript;  ///< what the plugin told the host, said as the modes go
  std::string app_address;     ///< "host:port" the plugin goes to, for the transcript
};

/// How the plugin is started afresh, for the measurements that time its starts.
struct PluginLaunch {
  std::string executable;
  std::string home;
  std::string config_in_home;  ///< the configuration file below `home`; empty when not ours
  std::string temp_root;
  nlohmann::json info;
};

/// Key presses from the host, each followed to what became of it: the frame the simulated
/// application received, or, with an application of its own, the plugin handing the frame to its
/// link; and the alerts and log lines the plugin sent the host meanwhile.
class Session {
 public:
  explicit Session(Simulation& sim) : m_sim(sim) {}

  /// Presses a key of action `action` (the transcript names it: "7 Hide Menu & Tabs") on key
  /// `context`. With the simulated application, waits up to `wait` for the frame the press
  /// produces and returns its latency in ms; otherwise, or when no frame came, returns a
  /// negative value (with an application of its own, after waiting up to `wait` for the plugin
  /// to hand the frame to its link or to alert on the key).
  double press(int action, const std::string& context,
               std::chrono::milliseconds wait = std::chrono::milliseconds(1000),
               bool report = true);
  /// The same for a key whose action identifier is `identifier`, named `label`.
  double press_identifier(const std::string& identifier, const std::string& label,
                          const std::string& context, std::chrono::milliseconds wait, bool report);

  /// A dial or touch-strip event `event` ("dialDown", followed by its "dialUp"; "touchTap";
  /// "dialRotate") of action `action` on dial `context`, with `extra` in its payload, followed
  /// as a press is.
  double dial(const std::string& event, int action, const std::string& context,
              const nlohmann::json& extra, std::chrono::milliseconds wait);

  /// Whether the plugin handed the last press's frame to its link (seen in its output).
  bool handed() const { return m_handed; }
  /// Whether the plugin has shown the host's alert on `context` since the last press, waiting
  /// up to `timeout` for it.
  bool alerted(const std::string& context, std::chrono::milliseconds timeout) const;
  /// The message of the first logMessage the plugin sent the host since the last press, waiting
  /// up to `timeout` for one (the plugin sends it just after the alert); else that of the newest
  /// before, or empty when there is none.
  std::string log_message(std::chrono::milliseconds timeout) const;

 private:
  bool alert_since_press(const std::string& context) const;
  /// Sends the host's `frames` (said as `pressed`) and follows what became of them.
  double follow(const std::vector<std::string>& frames, const std::string& pressed,
                const std::string& context, std::chrono::milliseconds wait, bool report);

  Simulation& m_sim;
  std::size_t m_host_mark = 0;  ///< host frames received before the last press
  bool m_handed = false;
};

}  // namespace tarn::sim
