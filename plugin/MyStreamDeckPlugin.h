// The plugin object: turns every key press into the number at the end of the key's action
// identifier and sends it to the TarnVistrel application over the application link. All event
// operations run on the host link's event-loop thread; the mutexes guard the set of visible key
// contexts and the lost-press log state (a press the link refuses is reported from its thread).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "applink/StreamdeckClient.h"
#include "core/conv.h"
#include "hostlink/ESDBasePlugin.h"

class MyStreamDeckPlugin : public ESDBasePlugin {
 public:
  /// Reads `streamdeck_port` and `streamdeck_ip` from the application's configuration (never
  /// writing it) and starts the application link; blocks until the link has opened or failed, at
  /// most the link's 100 ms start. When the application is not reachable the plugin keeps no
  /// link and retries on the next key press.
  MyStreamDeckPlugin();

  /// Stops and destroys the application link, if any.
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

  /// Keep the set of contexts the host currently shows.
  void WillAppearForAction(const std::string& inAction, const std::string& inContext,
                           const nlohmann::json& inPayload, const std::string& inDeviceID) override;
  void WillDisappearForAction(const std::string& inAction, const std::string& inContext,
                              const nlohmann::json& inPayload,
                              const std::string& inDeviceID) override;

  void DeviceDidConnect(const std::string& inDeviceID, const nlohmann::json& inDeviceInfo) override;
  void DeviceDidDisconnect(const std::string& inDeviceID) override;
  void SendToPlugin(const std::string& inAction, const std::string& inContext,
                    const nlohmann::json& inPayload, const std::string& inDeviceID) override;

 private:
  /// Replaces the link with a new started client; keeps none when it does not open in time.
  void restart_link();

  /// Shows the alert on the key of a press the link could not carry; logs the address once per
  /// run of such presses. Callable from any thread.
  void report_lost_press(const std::string& context);

  std::mutex m_visible_contexts_mutex;
  std::set<std::string> m_visible_contexts;
  std::unique_ptr<tq::StreamdeckClient> m_client;
  int m_port = 0;
  tarn::fbstring m_host = "127.0.0.1";
  std::mutex m_lost_press_mutex;
  bool m_lost_press_logged = false;  // since the last delivered press (under m_lost_press_mutex)
};
