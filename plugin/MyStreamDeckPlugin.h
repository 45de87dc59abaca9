// The plugin object: turns every key press into the number at the end of the key's action
// identifier and sends it to the TarnVistrel application over the application link, and shows on
// every visible key whether the application is reachable. All event operations run on the host
// link's event-loop thread; a keeper thread of the plugin watches the link, reopens it in the
// background while it is down and sets the keys' states. The mutexes guard the set of visible key
// contexts, the lost-press log state (a press the link refuses is reported from its thread) and
// the keeper's requests.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "applink/StreamdeckClient.h"
#include "core/conv.h"
#include "hostlink/ESDBasePlugin.h"
#include "plugin/key_states.h"

class MyStreamDeckPlugin : public ESDBasePlugin {
 public:
  /// Reads `streamdeck_port` and `streamdeck_ip` from the application's configuration (never
  /// writing it) and starts the application link; blocks until the link has opened or failed, at
  /// most the link's 100 ms start. Then starts the keeper thread: while the link is down it
  /// retries 0.5 s later, doubling the wait up to 5 s, and a key press retries at once.
  MyStreamDeckPlugin();

  /// Stops the keeper thread, then stops and destroys the application link, if any.
  ~MyStreamDeckPlugin() override;

  /// Sends the number that follows the action prefix ("com.brightwick.tarnvistrel.channel"),
  /// restarting a lost link first. The prefix's length of characters is dropped without being
  /// compared; the rest is read as by `std::stoi`. Throws std::invalid_argument or
  /// std::out_of_range when it holds no number (the host link drops the press; nothing is shown).
  /// A press dropped because the link could not be restarted shows the host's alert on its key
  /// (`inContext`), and the first of a run of such presses also writes one line to the host's
  /// log naming the address; a delivered press ends the run and sends the host nothing.
  void KeyDownForAction(const std::string& inAction, const std::string& inContext,
                        const nlohmann::json& inPayload, const std::string& inDeviceID) override;
  void KeyUpForAction(const std::string& inAction, const std::string& inContext,
                      const nlohmann::json& inPayload, const std::string& inDeviceID) override;

  /// Keep the set of keys the host currently shows and the state each shows (payload "state"):
  /// a key appearing in the wrong state for the link (0 "Ready" while the application is not
  /// reachable, 1 "Offline" while it is) gets one `setState` at once; a key in the right state
  /// gets nothing.
  void WillAppearForAction(const std::string& inAction, const std::string& inContext,
                           const nlohmann::json& inPayload, const std::string& inDeviceID) override;
  void WillDisappearForAction(const std::string& inAction, const std::string& inContext,
                              const nlohmann::json& inPayload,
                              const std::string& inDeviceID) override;

  void DeviceDidConnect(const std::string& inDeviceID, const nlohmann::json& inDeviceInfo) override;
  void DeviceDidDisconnect(const std::string& inDeviceID) override;
  void SendToPlugin(const std::string& inAction, const std::string& inContext,
                    const nlohmann::json& inPayload, const std::string& inDeviceID) override;

  /// Retries a link that is down at once, and starts its back-off over. Does not wait.
  void SystemDidWakeUp() override;

 private:
  /// A new client that tells the keeper whenever its connection changes.
  std::unique_ptr<tq::StreamdeckClient> new_client();

  /// Replaces the link with a new started client; keeps none when it does not open in time.
  /// Requires m_link_mutex.
  void restart_link();

  /// Wakes the keeper: the link may have changed (`retry` false) or should be retried now.
  void poke_keeper(bool retry);

  /// The keeper thread: sets the keys' states whenever the link's reachability changes and
  /// reopens the link in the background while it is down.
  void keep_link();

  /// True when the link is up. Takes m_link_mutex.
  bool link_up();

  /// Sends `commands` to the host. Requires m_visible_contexts_mutex, so commands from the two
  /// threads reach the host in the order they were decided.
  void send_states(const std::vector<KeyStates::Command>& commands);

  /// Shows the alert on the key of a press the link could not carry; logs the address once per
  /// run of such presses. Callable from any thread.
  void report_lost_press(const std::string& context);

  // The visible keys and what each shows; the keeper and the event operations both use it.
  std::mutex m_visible_contexts_mutex;
  KeyStates m_visible_contexts{false};

  // Guards the link (the pointer, and every start and stop of it): the event operations and the
  // keeper both start links. Taken before m_keeper_mutex, never while holding it.
  std::mutex m_link_mutex;
  std::unique_ptr<tq::StreamdeckClient> m_client;
  int m_port = 0;
  tarn::fbstring m_host = "127.0.0.1";
  std::mutex m_lost_press_mutex;
  bool m_lost_press_logged = false;  // since the last delivered press (under m_lost_press_mutex)

  std::mutex m_keeper_mutex;  // guards the three requests below
  std::condition_variable m_keeper_wake;
  bool m_link_changed = false;
  bool m_retry_now = false;
  bool m_stopping = false;
  std::thread m_keeper;
};
