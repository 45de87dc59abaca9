// Runs the real plugin executable the way the Stream Deck host does: from a copy inside a
// temporary "*.sdPlugin" folder, with a temporary HOME whose configuration names a loopback
// application peer, against a loopback host peer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/ws_peer.h"

namespace tarn::testing {

inline constexpr const char* kActionPrefix = "com.brightwick.tarnvistrel.channel";
inline constexpr std::chrono::milliseconds kWait{5000};

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Writes the application's configuration file in the temporary HOME with this address.
  void write_config(const std::string& ip, int port);
  std::string config_path() const;

  /// The four option pairs the host passes, for the host peer's port.
  std::vector<std::string> host_args(
      const std::string& info = R"({"application":{"language":"en"}})") const;

  /// Starts the plugin with `args`; `env` changes its environment (HOME is the temporary one
  /// unless `env` says otherwise).
  void start_plugin(const std::vector<std::string>& args,
                    std::map<std::string, std::optional<std::string>> env = {});
  /// Starts the plugin with the host's usual arguments and waits for its registration.
  void start_registered();

  /// Sends a host event for a key.
  void send_key(const std::string& event, const std::string& action,
                const std::string& context = "ctx");
  /// Sends a host event for `context`, carrying action 3, with `payload` when it is not null.
  void host_event(const std::string& event, const std::string& context,
                  const nlohmann::json& payload = {});

  /// Presses channel `number` until the application has received `count` frames in all (and
  /// confirmed them, see wait_confirmed). A
  /// press that has to start a new link is dropped when that link misses its 100 ms start (a
  /// busy machine can make it miss), and a press racing the link's end is lost with it; the next
  /// press tries again. The failure message carries the plugin's output.
  ::testing::AssertionResult press_until_received(int number, std::size_t count);

  /// Waits until `app` has answered a ping that came after its `pings_before`th: the plugin's
  /// confirmation of the frames sent before it. A press counts as delivered only then; an
  /// application that ends before its pong left makes the plugin alert the press.
  static bool wait_confirmed(const WsPeer& app, int pings_before);

  /// What the plugin sent the host after registering, without its request for the global
  /// settings.
  std::vector<std::string> host_messages() const;

  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kWait) {
    return m_plugin.wait(timeout);
  }

  std::string m_root;
  std::string m_home;
  std::string m_bundle;
  std::string m_executable;
  WsPeer m_host;
  std::unique_ptr<WsPeer> m_app = std::make_unique<WsPeer>();
  ChildProcess m_plugin;
};

}  // namespace tarn::testing
