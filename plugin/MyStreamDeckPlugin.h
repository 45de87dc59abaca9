// The plugin object: turns every key press into the number at the end of the key's action
// identifier and sends it to the TarnVistrel application over the application link, shows on
// every visible key whether the application is reachable, and answers its settings panel. All
// event operations run on the host link's event-loop thread and never wait for the link: a keeper
// thread of the plugin opens and watches the link, sends the presses that had to wait for it,
// sets the keys' states and tells a visible panel of every change; a panel's connection test runs
// on a thread of its own. The mutexes guard the visible keys, the link, the keeper's requests and
// waiting presses, the visible panels, the lost-press log state and the tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "applink/StreamdeckClient.h"
#include "hostlink/ESDBasePlugin.h"
#include "plugin/app_address.h"
#include "plugin/key_states.h"
#include "plugin/panel.h"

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

  /// Reads `streamdeck_port` and `streamdeck_ip` from the application's configuration (never
  /// writing it) and starts the application link; waits until it has opened or failed, at most
  /// the link's 100 ms start. A handshake still under way then continues, and the link counts as
  /// open when it completes. Then starts the keeper thread: while the link is down and none is
  /// opening it retries 0.5 s later, doubling the wait up to 5 s.
  MyStreamDeckPlugin();

  /// Ends the panel's tests and the keeper thread, then the application link: frames handed over
  /// before still leave as far as the socket takes them, and an application that does not answer
  /// the closing handshake is not waited for longer than kCloseWait.
  ~MyStreamDeckPlugin() override;

  /// Sends the number that follows the action prefix ("com.brightwick.tarnvistrel.channel"). The
  /// prefix's length of characters is dropped without being compared; the rest is read as by
  /// `std::stoi`. Throws std::invalid_argument or std::out_of_range when it holds no number (the
  /// host link drops the press; nothing is shown), after asking for a link that is down to be
  /// retried. On an open link the press goes out at once; otherwise it waits, without holding up
  /// this thread, for the link that is opening (one is started if none is), at most kPressWait
  /// from the press, and presses go out in the order pressed. A press that could not go out
  /// shows the host's alert on its key (`inContext`), and the first of a run of such presses
  /// also writes one line to the host's log naming the address and the reason; a delivered
  /// press ends the run.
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

  /// A panel's request (see plugin/panel.h): "status" is answered at once on the event's own
  /// action and context; "test" tries the given address with a throw-away connection that sends
  /// no action and answers within kTestWait and a little; anything else is ignored.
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
  /// ignored with one line to the host's log and standard output.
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
    // The link whose opening (or check) the press waits for, by generation; 0 until the keeper
    // starts one for it. It is lost with that link.
    unsigned waits_for;
  };

  /// A new client that tells the keeper whenever its connection changes.
  std::unique_ptr<tq::StreamdeckClient> new_client();

  /// Wakes the keeper: the link may have changed (`retry` false) or should be retried now.
  void poke_keeper(bool retry);

  /// The keeper thread: opens the link while presses wait or in the background, sends waiting
  /// presses once it is open, alerts those that waited too long, sets the keys' states and tells
  /// visible panels of changes.
  void keep_link();

  /// The panel's view of the link. Requires m_link_mutex.
  LinkStatus status_locked() const;
  LinkStatus status();

  /// Sends `commands` to the host. Requires m_visible_contexts_mutex, so commands from the two
  /// threads reach the host in the order they were decided.
  void send_states(const std::vector<KeyStates::Command>& commands);
  /// Sends the dials' displays to the host; likewise under m_visible_contexts_mutex.
  void send_feedback(const std::vector<DialStates::Command>& commands);

  /// Sends the status to every visible panel when it differs from the last one sent.
  void publish_status(const LinkStatus& status);
  void send_to_panel(const std::string& action, const std::string& context,
                     const nlohmann::json& payload);

  /// Shows the alert on the key of a press the link could not carry; logs the address and
  /// `reason` once per run of such presses. Callable from any thread.
  void report_lost_press(const std::string& context, const std::string& reason);

  /// A panel's connection test, on a thread of its own.
  void start_test(const std::string& action, const std::string& context, PanelRequest request);
  void run_test(const std::string& action, const std::string& context, const PanelRequest& request);

  // The visible keys and dials and what each shows; the keeper and the event operations both use
  // them.
  std::mutex m_visible_contexts_mutex;
  KeyStates m_visible_contexts{false};
  DialStates m_visible_dials{false};

  // Guards the link and its address: the pointer, every start of it and the address in use.
  // Taken before m_keeper_mutex, never while holding it.
  mutable std::mutex m_link_mutex;
  std::unique_ptr<tq::StreamdeckClient> m_client;
  unsigned m_generation = 0;  // of m_client; counts every link started
  AppAddress m_address;       // in use
  AppAddress m_file_address;  // from TarnVistrel's settings, read once
  std::string m_last_reason;  // why the last link ended, kept after it was let go

  std::mutex m_lost_press_mutex;
  bool m_lost_press_logged = false;  // since the last delivered press (under m_lost_press_mutex)
  std::string m_address_label;       // the address in use, for the log line (likewise)

  std::mutex m_keeper_mutex;  // guards the requests and presses below
  std::condition_variable m_keeper_wake;
  bool m_link_changed = false;
  bool m_retry_now = false;
  bool m_stopping = false;
  std::optional<AppAddress> m_next_address;  // to move the link to
  std::deque<Press> m_presses;               // waiting for the link, in pressing order
  std::thread m_keeper;

  // The visible panels (action, context) and the status they were last sent. A leaf lock.
  std::mutex m_panel_mutex;
  std::set<std::pair<std::string, std::string>> m_panels;
  std::optional<LinkStatus> m_last_status;
  std::string m_ignored_settings;  // the invalid address setting logged last

  // The panels' connection tests. A leaf lock, apart from the tests' own links.
  struct Test {
    std::thread thread;
    bool done = false;
  };
  std::mutex m_test_mutex;
  std::condition_variable m_test_changed;
  std::list<Test> m_tests;
  bool m_tests_stopping = false;
};
