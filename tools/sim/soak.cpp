#include "tools/sim/soak.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/actions.h"
#include "tools/sim/host_peer.h"
#include "tools/sim/process_stats.h"
#include "tools/sim/transcript.h"

namespace tarn::sim {

using testing::ChildProcess;
using testing::WsPeer;

class Soak::Player {
 public:
  Player(WsPeer& host, std::optional<WsPeer>& app, std::uint16_t app_port, ChildProcess& plugin,
         PluginOutput& lines, std::uint64_t seed)
      : m_host(host),
        m_app(app),
        m_app_port(app_port),
        m_plugin(plugin),
        m_lines(lines),
        m_rng(seed),
        m_external(!app) {}

  // Plays events until `seconds` have passed or `events` have been played (0: no limit).
  void run(double seconds, long events) {
    const auto begin = Clock::now();
    m_begin = begin;
    const auto until = begin + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(seconds > 0 ? seconds : 1e9));
    m_rss_start = rss_kib(m_plugin.pid());
    m_sends_start = m_lines.sends.load();
    m_fds_start = open_fds(m_plugin.pid());
    double next_progress = 60;
    long played = 0;
    while ((events <= 0 || played < events) && Clock::now() < until && m_failures < 20) {
      play_one();
      ++played;
      const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
      if (seconds >= 120 && elapsed >= next_progress) {
        next_progress += 60;
        char text[200];
        std::snprintf(text, sizeof(text),
                      "soak %.0f s: %zu presses, resident %ld KiB, %ld open fds", elapsed,
                      m_presses.size(), rss_kib(m_plugin.pid()), open_fds(m_plugin.pid()));
        say(text);
      }
    }
    settle();
    check_final_states();
    m_rss_end = rss_kib(m_plugin.pid());
    m_fds_end = open_fds(m_plugin.pid());
    m_elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    m_played = played;
  }

  // Checks every press against what the peers received. Call after the plugin has exited, so
  // that all of its output has been read. Returns the number of failed checks, those found
  // while playing included.
  int verify() {
    std::vector<int> expected_frames;
    long alerted = 0, delivered = 0, streaks = 0, unknowable = 0;
    bool in_streak = false;
    for (const Press& press : m_presses) {
      const auto found = m_alerts.find(press.context);
      const int alerts = found == m_alerts.end() ? 0 : found->second;
      // One counted as lost unknowably whose alert came after all (a very slow plugin) is an
      // alerted press like any other.
      if (press.unknowable && alerts == 0) {
        ++unknowable;
        continue;
      }
      if (alerts > 1) fail("press " + press.context + " got " + std::to_string(alerts) + " alerts");
      if (press.expect == Expect::delivered && alerts != 0)
        fail("press " + press.context + " made while the link was up got an alert");
      if (press.expect == Expect::alerted && alerts == 0)
        fail("press " + press.context + " made while the application was down got no alert");
      if (alerts == 0) {
        expected_frames.push_back(press.channel);
        ++delivered;
        in_streak = false;
      } else {
        ++alerted;
        if (!in_streak) ++streaks;
        in_streak = true;
      }
    }
    for (const auto& [context, count] : m_alerts) {
      if (m_press_contexts.count(context) == 0)
        fail("alert for a context never pressed: " + context);
    }
    if (!m_external && m_frames != expected_frames) {
      std::size_t i = 0;
      while (i < m_frames.size() && i < expected_frames.size() && m_frames[i] == expected_frames[i])
        ++i;
      fail("the application received " + std::to_string(m_frames.size()) + " frames, expected " +
           std::to_string(expected_frames.size()) + "; first difference at " + std::to_string(i));
    }
    if (m_log_messages != streaks)
      fail(std::to_string(m_log_messages) + " host log lines for " + std::to_string(streaks) +
           " runs of lost presses");
    // Every delivered press was sent, and so was every press lost unknowably; an alerted press
    // was sent too when the link refused its frame.
    if (m_lines.sends.load() < delivered + unknowable ||
        m_lines.sends.load() > delivered + unknowable + alerted)
      fail(std::to_string(m_lines.sends.load()) + " send_action lines for " +
           std::to_string(delivered) + " delivered presses, " + std::to_string(unknowable) +
           " lost in flight and " + std::to_string(alerted) + " alerted");
    if (m_lines.unexpected.load() != 0) {
      std::string samples;
      for (const std::string& line : m_lines.unexpected_samples()) samples += " [" + line + "]";
      fail(std::to_string(m_lines.unexpected.load()) + " unexpected output lines:" + samples);
    }
    if (m_unexpected_host_frames != 0)
      fail(std::to_string(m_unexpected_host_frames) + " unexpected frames at the host");

    char text[512];
    std::snprintf(text, sizeof(text),
                  "soak: %.1f s, %ld events: %zu presses (%ld delivered, %ld alerted, %ld in "
                  "flight when the application vanished; %ld while the application was down, "
                  "%ld restarting a dropped link), %ld noise messages, %ld link drops, %ld "
                  "application stops and %ld restarts; %ld host log lines",
                  m_elapsed, m_played, m_presses.size(), delivered, alerted, unknowable,
                  m_down_presses, m_restart_presses, m_noise, m_drops, m_stops, m_app_restarts,
                  m_log_messages);
    say(text);
    const auto worst = [](const std::vector<double>& v) {
      return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    std::snprintf(text, sizeof(text),
                  "soak: %ld setState commands (%ld excused as crossed by a reappearance), %ld "
                  "links reopened in the background after a drop; keys ready after the "
                  "application came back: %zu times, at most %.0f ms; offline after it "
                  "stopped: %zu times, at most %.0f ms",
                  m_set_states, m_crossed_states, m_background_reopens, m_ready_ms.size(),
                  worst(m_ready_ms), m_offline_ms.size(), worst(m_offline_ms));
    say(text);
    std::snprintf(text, sizeof(text),
                  "soak: plugin resident memory %ld KiB at start, %ld KiB at end; open fds %ld "
                  "at start, %ld at end",
                  m_rss_start, m_rss_end, m_fds_start, m_fds_end);
    say(text);
    return m_failures;
  }

 private:
  enum class Expect { delivered, alerted, either };
  struct Press {
    int channel;
    std::string context;
    Expect expect;
    bool unknowable = false;  // lost in a link that ended under it, unknown to the plugin
  };

  // The first failure also says what led to it: the soak's last steps and the plugin's last
  // output lines, in the order they happened.
  void fail(const std::string& what) {
    ++m_failures;
    say("SOAK FAILURE: " + what);
    if (m_failures == 1) say_trail();
  }

  void trail(std::string what) {
    m_trail.emplace_back(Clock::now(), std::move(what));
    if (m_trail.size() > PluginOutput::kRecent) m_trail.pop_front();
  }

  void say_trail() {
    std::vector<std::pair<Clock::time_point, std::string>> lines(m_trail.begin(), m_trail.end());
    for (auto& [when, line] : m_lines.recent()) lines.emplace_back(when, "plugin> " + line);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    say("the soak's last steps and the plugin's last output before the failure:");
    char stamp[32];
    for (const auto& [when, line] : lines) {
      std::snprintf(stamp, sizeof(stamp), "  %10.3f ms  ", ms_between(m_begin, when));
      say(stamp + line);
    }
  }

  int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }

  void play_one() {
    const int r = uniform(0, 999);
    if (r < 550) {
      presses();
    } else if (r < 900) {
      noise();
    } else if (r < 950) {
      if (m_app) drop_link();
    } else if (r < 975) {
      if (m_app) stop_app();
    } else {
      if (!m_app && !m_external) restore_app();
    }
    if (uniform(0, 3) == 0) std::this_thread::sleep_for(std::chrono::microseconds(uniform(0, 500)));
  }

  void presses() {
    Expect expect = Expect::delivered;
    int count = uniform(1, 40);
    if (m_external) {
      expect = Expect::either;  // the application is not ours to see
    } else if (!m_app) {
      expect = Expect::alerted;
      count = uniform(1, 5);
    } else if (!m_link_up) {
      expect = Expect::either;  // this press restarts the link; the next ones wait for it
      count = 1;
    }
    m_burst_start = m_presses.size();
    m_burst_closes = m_lines.closes.load();
    trail(std::to_string(count) + " press(es) from key" + std::to_string(m_presses.size()) +
          (expect == Expect::delivered ? ", to be delivered"
           : expect == Expect::alerted ? ", to be alerted"
                                       : ", either outcome"));
    for (int i = 0; i < count; ++i) {
      // An application of its own gets only actions it knows; the simulated one, any number the
      // plugin forwards.
      const std::vector<KeyAction>& listed = key_actions();
      const int channel =
          m_external
              ? listed[static_cast<std::size_t>(uniform(0, static_cast<int>(listed.size()) - 1))]
                    .number
              : uniform(-5, 40);
      Press press{channel, "key" + std::to_string(m_presses.size()), expect};
      m_host.send_text(key_event("keyDown", action_uuid(channel), press.context));
      if (uniform(0, 1) == 0) {
        m_host.send_text(key_event("keyUp", action_uuid(channel), press.context));
      }
      m_press_contexts.insert(press.context);
      m_presses.push_back(std::move(press));
      if (expect == Expect::alerted) ++m_down_presses;
      if (expect == Expect::either && !m_external) ++m_restart_presses;
    }
    settle();
    if (expect == Expect::either && m_alerts.count(m_presses.back().context) == 0) m_link_up = true;
  }

  void noise() {
    ++m_noise;
    const std::string action = action_uuid(uniform(0, 40));
    const std::string context = "noise" + std::to_string(uniform(0, 9));
    const int kind = uniform(0, 9);
    trail("noise " + std::to_string(kind) + " on " + context);
    switch (kind) {
      case 0:
        // The host sends the state the key shows: whatever the plugin set last.
        collect();
        m_host.send_text(key_event("willAppear", action, context, m_shown[context]));
        m_visible.insert(context);
        m_appeared.insert(context);
        m_appear_tick[context] = ++m_tick;
        break;
      case 1:
        m_host.send_text(key_event("willDisappear", action, context));
        m_visible.erase(context);
        break;
      case 2:
        m_host.send_text(key_event("keyUp", action, context));
        break;
      case 3:
        m_host.send_text(key_event("deviceDidConnect", action, context));
        break;
      case 4:
        m_host.send_text(key_event("sendToPlugin", action, context));
        break;
      case 5:
        m_host.send_text(key_event("titleParametersDidChange", action, context));
        break;
      case 6:
        m_host.send_text("this is not JSON {");
        break;
      case 7:
        m_host.send_binary("\x01\x02 binary");
        break;
      case 8:
        // A malformed press: no message anywhere, but it may restart a dropped link, after
        // which the link's state is unknown until the next press tells.
        m_host.send_text(key_event("keyDown", std::string(kActionPrefix) + "X", context));
        break;
      default:
        m_host.send_text(R"({"event":"keyDown","action":)");
        break;  // cut off
    }
  }

  // The application ends the plugin's link without a closing handshake and keeps listening.
  // A link that a malformed press has just opened may not be known to the application's
  // endpoint yet (the plugin can see its handshake answered before the endpoint has finished
  // it), so the drop is repeated until the plugin has seen every link end.
  void drop_link() {
    settle();
    ++m_drops;
    m_link_up = false;
    trail("the application drops the link");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool ended = false;
    do {
      m_app->drop();
      ended = m_lines.wait_links_ended(std::chrono::milliseconds(50));
    } while (!ended && Clock::now() < deadline);
    if (!ended) {
      fail("a dropped link did not end");
      return;
    }
    // Half the time the next press has to restart the link; otherwise the plugin reopens it
    // in the background, and the keys end ready without a press.
    if (uniform(0, 1) == 0) return;
    if (!m_lines.wait_link_open(std::chrono::seconds(10))) {
      fail("a dropped link was not reopened in the background");
      return;
    }
    m_link_up = true;
    ++m_background_reopens;
    if (wait_keys(KeyState::ready, std::chrono::seconds(10)) < 0)
      fail("keys not ready after the link was reopened in the background");
  }

  // The application goes away: its link drops and its port refuses connections.
  void stop_app() {
    settle();
    ++m_stops;
    trail("the application stops");
    m_app->drop();
    m_app.reset();
    m_link_up = false;
    if (!m_lines.wait_links_ended(std::chrono::seconds(10))) fail("a dropped link did not end");
    const double offline = wait_keys(KeyState::offline, std::chrono::seconds(10));
    if (offline < 0)
      fail("keys not offline 10 s after the application stopped");
    else
      m_offline_ms.push_back(offline);
  }

  void restore_app() {
    ++m_app_restarts;
    trail("the application listens again");
    try {
      m_app.emplace(m_app_port);
      m_app_seen = 0;
    } catch (const std::exception& e) {
      fail(std::string("the application could not listen again: ") + e.what());
      return;
    }
    // No press: the plugin finds the application by itself.
    const auto began = Clock::now();
    if (!m_lines.wait_link_open(std::chrono::seconds(15))) {
      fail("the link was not reopened 15 s after the application came back");
      return;
    }
    m_link_up = true;
    if (wait_keys(KeyState::ready, std::chrono::seconds(15)) < 0) {
      fail("keys not ready 15 s after the application came back");
      return;
    }
    m_ready_ms.push_back(ms_between(began, Clock::now()));
  }

 public:
  enum class KeyState { ready = 0, offline = 1 };

  // Waits until every visible key shows `state` (as the host plays them); the time it took in
  // ms, or a negative value when the deadline passed first.
  double wait_keys(KeyState wanted, std::chrono::milliseconds timeout) {
    const auto began = Clock::now();
    for (;;) {
      collect();
      bool all = true;
      for (const std::string& context : m_visible) {
        all = all && m_shown[context] == static_cast<int>(wanted);
      }
      if (all) return ms_between(began, Clock::now());
      if (Clock::now() - began > timeout) return -1;
      m_host.wait_for_frames(m_host_seen + 1, std::chrono::milliseconds(5));
    }
  }

  // Every visible key in the state the application's reachability asks for, at the end.
  void check_final_states() {
    if (m_external) return;  // whether that application is reachable is not known here
    if (wait_keys(m_app ? KeyState::ready : KeyState::offline, std::chrono::seconds(15)) < 0)
      fail("visible keys not in the right state at the end");
  }

 private:
  // Reads what the two peers received until every press made so far has an outcome.
  void settle() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::size_t last_outcomes = 0;
    auto last_progress = Clock::now();
    while (true) {
      collect();
      // An application of its own: a frame handed to the link is all there is to see.
      std::size_t outcomes =
          (m_external ? static_cast<std::size_t>(m_lines.sends.load() - m_sends_start)
                      : m_frames.size()) +
          m_missing;
      for (const auto& entry : m_alerts) outcomes += static_cast<std::size_t>(entry.second);
      if (outcomes >= m_presses.size()) {
        trail("settled: " + std::to_string(m_frames.size()) + " frames at the application, " +
              std::to_string(outcomes) + " outcomes for " + std::to_string(m_presses.size()) +
              " presses");
        return;
      }
      if (outcomes != last_outcomes) {
        last_outcomes = outcomes;
        last_progress = Clock::now();
      }
      // The plugin's link ended under the burst and every link has ended: what is still without
      // an outcome a second later went into a link that was gone (see the class comment).
      if (m_lines.closes.load() > m_burst_closes && m_lines.wait_links_ended({}) &&
          Clock::now() - last_progress > std::chrono::seconds(1)) {
        mark_unknowable(m_presses.size() - outcomes);
        return;
      }
      if (Clock::now() > deadline) {
        fail(std::to_string(m_presses.size() - outcomes) + " press(es) without an outcome");
        m_missing += m_presses.size() - outcomes;  // so that one fault is reported once
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  // Marks the `count` oldest presses of the last burst that got no alert as lost unknowably: the
  // ones the plugin handed to the link before it saw that link end.
  void mark_unknowable(std::size_t count) {
    for (std::size_t i = m_burst_start; i < m_presses.size() && count > 0; ++i) {
      Press& press = m_presses[i];
      if (press.unknowable || m_alerts.count(press.context) != 0) continue;
      press.unknowable = true;
      ++m_missing;
      --count;
    }
  }

  void collect() {
    if (m_app) {
      // Frames of an application that went away were read before it did.
      for (std::size_t n = m_app->frame_count(); m_app_seen < n; ++m_app_seen) {
        const std::string payload = m_app->frame(m_app_seen).payload;
        try {
          const nlohmann::json frame = nlohmann::json::parse(payload);
          m_frames.push_back(frame.at("action").get<int>());
          if (payload !=
              "{\"action\":" + std::to_string(m_frames.back()) + ",\"event\":\"testEvent\"}")
            fail("unexpected application frame " + payload);
        } catch (const std::exception&) {
          fail("unexpected application frame " + payload);
        }
      }
    }
    for (std::size_t n = m_host.frame_count(); m_host_seen < n; ++m_host_seen) {
      if (m_host_seen == 0) continue;  // the registration
      const std::string payload = m_host.frame(m_host_seen).payload;
      try {
        const nlohmann::json frame = nlohmann::json::parse(payload);
        const std::string event = frame.at("event").get<std::string>();
        if (event == "showAlert" && frame.size() == 2) {
          ++m_alerts[frame.at("context").get<std::string>()];
          trail("host <- alert on " + frame.at("context").get<std::string>());
        } else if (event == "setState" && frame.size() == 3) {
          const std::string context = frame.at("context").get<std::string>();
          const int state = frame.at("payload").at("state").get<int>();
          ++m_set_states;
          // Receipts of this key's last two setState commands before this one.
          auto& ticks = m_state_ticks[context];
          const long before_previous = ticks.first;
          ticks = {ticks.second, ++m_tick};
          if (state != 0 && state != 1) {
            fail("setState " + std::to_string(state) + " for " + context);
          } else if (m_appeared.count(context) == 0) {
            fail("setState for a key that never appeared: " + context);
          } else if (m_shown[context] == state) {
            // Redundant, unless the key reappeared while the one before was on its way: the
            // plugin then corrected the state the host reported, which was already out of date.
            if (m_appear_tick[context] > before_previous) {
              ++m_crossed_states;
            } else {
              fail("redundant setState " + std::to_string(state) + " for " + context);
            }
          }
          m_shown[context] = state;
        } else if (event == "getGlobalSettings" || event == "setGlobalSettings") {
          // The plugin's own settings, kept by the host (GlobalSettingsKeeper).
        } else if (event == "logMessage" && frame.size() == 2) {
          ++m_log_messages;
          const std::string message = frame.at("payload").at("message").get<std::string>();
          trail("host <- log " + message);
          if (message.rfind("TarnVistrel is not reachable at ", 0) != 0) ++m_unexpected_host_frames;
        } else {
          ++m_unexpected_host_frames;
        }
      } catch (const std::exception&) {
        ++m_unexpected_host_frames;
      }
    }
  }

  WsPeer& m_host;
  std::optional<WsPeer>& m_app;
  std::uint16_t m_app_port;
  ChildProcess& m_plugin;
  PluginOutput& m_lines;
  std::mt19937_64 m_rng;
  const bool m_external;   // the plugin drives an application this soak did not start
  long m_sends_start = 0;  // "send_action" lines before the soak

  bool m_link_up = false;  // a press has been delivered since the link last ended
  std::vector<Press> m_presses;
  std::set<std::string> m_press_contexts;
  std::vector<int> m_frames;            // action numbers the application received, in order
  std::map<std::string, int> m_alerts;  // alerts the host received, by context
  std::size_t m_app_seen = 0;
  std::size_t m_host_seen = 0;
  long m_log_messages = 0;
  long m_unexpected_host_frames = 0;
  long m_down_presses = 0, m_restart_presses = 0, m_noise = 0;
  long m_drops = 0, m_stops = 0, m_app_restarts = 0, m_background_reopens = 0;
  // The keys as the host plays them.
  std::set<std::string> m_visible;
  std::set<std::string> m_appeared;
  std::map<std::string, int> m_shown;  // the state each key shows; kept while it is hidden
  long m_tick = 0;                     // orders appearances and setState receipts
  std::map<std::string, long> m_appear_tick;
  std::map<std::string, std::pair<long, long>> m_state_ticks;
  long m_set_states = 0, m_crossed_states = 0;
  std::vector<double> m_ready_ms, m_offline_ms;
  long m_rss_start = 0, m_rss_end = 0, m_fds_start = 0, m_fds_end = 0;
  double m_elapsed = 0;
  long m_played = 0;
  std::size_t m_missing = 0;      // presses given up on by `settle`, or lost unknowably
  std::size_t m_burst_start = 0;  // the first press of the last burst
  long m_burst_closes = 0;        // the plugin's "OnClose" lines before the last burst
  int m_failures = 0;
  Clock::time_point m_begin = Clock::now();
  std::deque<std::pair<Clock::time_point, std::string>> m_trail;  // the last steps, for a failure
};

Soak::Soak(WsPeer& host, std::optional<WsPeer>& app, std::uint16_t app_port, ChildProcess& plugin,
           PluginOutput& output, std::uint64_t seed)
    : m_player(std::make_unique<Player>(host, app, app_port, plugin, output, seed)) {}

Soak::~Soak() = default;

void Soak::run(double seconds, long events) { m_player->run(seconds, events); }

int Soak::verify() { return m_player->verify(); }

}  // namespace tarn::sim
