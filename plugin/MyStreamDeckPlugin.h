// The plugin object: turns every key press into the number at the end of the key's action
// identifier and sends it to the TarnVistrel application over the application link, shows on
// every visible key whether the application is reachable, and answers its settings panel.
// Everything the plugin knows lives on one event loop with a thread of its own: the host link's
// callbacks post to it and return, and the link, the keys, the panels and their connection tests
// are changed only there. Nothing on that loop blocks, and no lock is held across a call.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "applink/StreamdeckClient.h"
#include "applink/event_loop.h"
#include "hostlink/ESDBasePlugin.h"
#include "plugin/app_address.h"
#include "plugin/host_language.h"
#include "plugin/key_states.h"
#include "plugin/panel.h"

class ESDConnectionManager;

class MyStreamDeckPlugin : public ESDBasePlugin {
 public:
  using Clock = std::chrono::steady_clock;

  /// How long a press waits for a link that is opening before it counts as lost.
  static constexpr std::chrono::milliseconds kPressWait{1000};
  /// How long a link that looks open after a wake has to answer a ping.
  static constexpr std::chrono::milliseconds kWakeCheck{1000};
  /// How long ending a link waits for the application's closing handshake.
  static constexpr std::chrono::milliseconds kCloseWait{400};
  /// How long a panel's connection test waits for the handshake.
  static constexpr std::chrono::milliseconds kTestWait{5000};
  /// A link that found no route is tried once more after this before its reason is shown: the
  /// first attempt may meet a system question about the local network still unanswered.
  static constexpr std::chrono::milliseconds kNoRouteRetry{1000};
  /// At most kMaxTestsPerWindow connection tests start in any kTestWindow, over all panels.
  static constexpr std::chrono::milliseconds kTestWindow{10000};
  static constexpr std::size_t kMaxTestsPerWindow = 20;

  /// Reads `streamdeck_port` and `streamdeck_ip` from the application's configuration (never
  /// writing it), starts the plugin's loop and the application link on it, and waits until the
  /// link has opened or failed, at most the link's 100 ms start. A handshake still under way then
  /// continues, and the link counts as open when it completes. While the link is down and none is
  /// opening it is retried 0.5 s later, doubling the wait up to 5 s. `info` is the host's "-info"
  /// block (its platform decides how a missing route is explained).
  explicit MyStreamDeckPlugin(const std::string& info = "");

  /// Ends the panels' tests and the application link (frames handed over before still leave, and
  /// an application that does not answer the closing handshake is not waited for longer than
  /// kCloseWait), then the loop. Returns within kCloseWait and a little, whatever the link does.
  ~MyStreamDeckPlugin() override;

  /// Sends the number that follows the action prefix ("com.brightwick.tarnvistrel.channel"). The
  /// prefix's length of characters is dropped without being compared; the rest is read as by
  /// `std::stoi`. Throws std::invalid_argument or std::out_of_range when it holds no number (the
  /// host link drops the press; nothing is shown), after asking for a link that is down to be
  /// retried. On an open link the press goes out at once; otherwise it waits for the link that is
  /// opening (one is started if none is), at most kPressWait from the press, and presses go out in
  /// the order pressed. A press is delivered once the application's pong confirms it; one that
  /// could not go out, or was not confirmed within the link's 1.5 s, shows the host's alert on its
  /// key (`inContext`) and is never sent again; the first of a run of such presses also writes one
  /// line to the host's log naming the address and the reason. A delivered press ends the run.
  void KeyDownForAction(const std::string& inAction, const std::string& inContext,
                        const nlohmann::json& inPayload, const std::string& inDeviceID) override;
  void KeyUpForAction(const std::string& inAction, const std::string& inContext,
                      const nlohmann::json& inPayload, const std::string& inDeviceID) override;

  /// A dial push and a tap on the touch strip (a long one too) each send the action's number
  /// once, exactly as a key press does: the same queue, order, wait and alert on the dial.
  void DialDownForAction(const std::string& inAction, const std::string& inContext,
                         const nlohmann::json& inPayload, const std::string& inDeviceID) override;
  void TouchTapForAction(const std::string& inAction, const std::string& inContext,
                         const nlohmann::json& inPayload, const std::string& inDeviceID) override;
  /// Releasing and turning a dial send nothing: the application's actions have no amount to
  /// turn.
  void DialUpForAction(const std::string& inAction, const std::string& inContext,
                       const nlohmann::json& inPayload, const std::string& inDeviceID) override;
  void DialRotateForAction(const std::string& inAction, const std::string& inContext,
                           const nlohmann::json& inPayload, const std::string& inDeviceID) override;

  /// Keep the set of keys the host currently shows and the state each shows (payload "state"):
  /// a key appearing in the wrong state for the link (0 "Ready" while the application is not
  /// reachable, 1 "Offline" while it is) gets one `setState` at once; a key in the right state
  /// gets nothing. A dial (payload "controller" "Encoder") gets its display at once with
  /// `setFeedback` (see DialStates), and again at every change of the link.
  void WillAppearForAction(const std::string& inAction, const std::string& inContext,
                           const nlohmann::json& inPayload, const std::string& inDeviceID) override;
  void WillDisappearForAction(const std::string& inAction, const std::string& inContext,
                              const nlohmann::json& inPayload,
                              const std::string& inDeviceID) override;

  void DeviceDidConnect(const std::string& inDeviceID, const nlohmann::json& inDeviceInfo) override;
  void DeviceDidDisconnect(const std::string& inDeviceID) override;

  /// A panel's request (see plugin/panel.h): "status" is answered on the event's own action and
  /// context; "test" tries the given address with a throw-away connection that sends no action and
  /// is answered within kTestWait and a little. Every test is answered: one that cannot run now
  /// (this panel's test still runs, or kMaxTestsPerWindow started in the last kTestWindow) at once
  /// with "busy". Anything else is ignored.
  void SendToPlugin(const std::string& inAction, const std::string& inContext,
                    const nlohmann::json& inPayload, const std::string& inDeviceID) override;

  /// Retries a link that is down at once and starts its back-off over; a link that still looks
  /// open must answer a ping within kWakeCheck (presses wait for that answer) or counts as
  /// dropped. Does not wait.
  void SystemDidWakeUp() override;

  /// Asks the host for the global settings, which may hold this plugin's address setting.
  void DidRegister() override;
  /// Applies this plugin's address setting (plugin/app_address.h): a valid one moves the link
  /// there at once, an absent one moves it back to TarnVistrel's settings, an invalid one is
  /// ignored with one line to the host's log and standard output. Visible panels then get the
  /// status at once.
  void DidReceiveGlobalSettings(const nlohmann::json& inPayload) override;
  /// While a panel is visible it gets a "status" message at once and at every change.
  void PropertyInspectorDidAppear(const std::string& inAction, const std::string& inContext,
                                  const std::string& inDeviceID) override;
  void PropertyInspectorDidDisappear(const std::string& inAction, const std::string& inContext,
                                     const std::string& inDeviceID) override;

 private:
  struct Press {
    int action;
    std::string context;
    Clock::time_point deadline;
    // The link whose opening (or check) the press waits for, by generation; 0 until one is
    // started for it. It is lost with that link.
    unsigned waits_for;
  };
  struct Test {
    std::string action;
    std::string context;
    PanelRequest request;
    std::unique_ptr<tq::StreamdeckClient> client;
    std::unique_ptr<tq::EventLoop::Timer> deadline;
  };

  // Everything below runs on the loop.

  /// Posts `work` to the loop, with the host connection as this thread sees it.
  void post(std::function<void()> work);

  void press(int action, const std::string& context, Clock::time_point made);
  /// Sends one press on the open link; its outcome is told later.
  void send_press(int action, const std::string& context);
  /// The plugin's turn after anything changed: lets go of a link that is over, sends waiting
  /// presses once the link is usable, alerts those that waited too long, starts a link where
  /// none is left and one is wanted, and shows the result on keys, dials and panels.
  void review();
  void start_link();
  void let_go_of_link();
  /// The background attempt and the press deadline, for the state after a turn.
  void arm_timers(bool up);

  LinkStatus status() const;
  /// Sends the status to every visible panel when it differs from the last one sent (always
  /// with `force`).
  void publish_status(bool force = false);
  /// Runs `message` on the host link, if there is one. A text that is not UTF-8 (a host name from
  /// the settings file, a language file's text) cannot go into a host message: that one message
  /// is dropped.
  void to_host(const std::function<void(ESDConnectionManager&)>& message);
  void send_to_panel(const std::string& action, const std::string& context,
                     const nlohmann::json& payload);
  void send_states(const std::vector<KeyStates::Command>& commands);
  void send_feedback(const std::vector<DialStates::Command>& commands);

  /// Shows the alert on the key of a press the link could not carry; logs the address and
  /// `reason` once per run of such presses.
  void report_lost_press(const std::string& context, const std::string& reason);
  /// `reason` with the advice the host's platform calls for.
  std::string explained(const std::string& reason) const;

  void move_to(const AppAddress& next);
  void start_test(const std::string& action, const std::string& context, PanelRequest request);
  void finish_test(unsigned id);
  void shut_down();
  /// Stops the loop once no connection is left closing on it, or at `deadline`.
  void stop_when_closed(Clock::time_point deadline);

  // Declared first, so it goes last: every timer and link below belongs to it.
  tq::EventLoop m_loop;
  std::thread m_loop_thread;

  ESDConnectionManager* m_host = nullptr;  // as the host link's thread last posted it
  HostPlatform m_platform;

  KeyStates m_visible_contexts{false};
  DialStates m_visible_dials{false};

  std::unique_ptr<tq::StreamdeckClient> m_client;
  unsigned m_generation = 0;  // of m_client; counts every link started
  AppAddress m_address;       // in use
  AppAddress m_file_address;  // from TarnVistrel's settings, read once
  std::string m_last_reason;  // why the last link ended, kept after it was let go
  bool m_retry_now = false;
  bool m_no_route_retried = false;  // since the last open link or move
  bool m_stopping = false;
  RetryBackoff m_backoff;
  tq::EventLoop::Timer m_background{m_loop};  // the next attempt while the link is down
  tq::EventLoop::Timer m_no_route_retry{m_loop};
  tq::EventLoop::Timer m_press_deadline{m_loop};
  tq::EventLoop::Timer m_stop_timer{m_loop};
  std::deque<Press> m_presses;  // waiting for the link, in pressing order

  bool m_lost_press_logged = false;  // since the last delivered press
  std::string m_address_label;       // the address in use, for the log line

  std::set<std::pair<std::string, std::string>> m_panels;  // visible (action, context)
  std::optional<LinkStatus> m_last_status;
  std::string m_ignored_setting;  // the problem of the rejected address setting, "" when none

  std::map<unsigned, Test> m_tests;  // running, by id
  unsigned m_next_test = 0;
  std::deque<Clock::time_point> m_test_starts;  // within the last kTestWindow

  std::function<void()> m_opened_or_failed;  // the constructor's wait, told once
};
