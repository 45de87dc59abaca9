#include "tools/sim/soak.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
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

namespace {

// A TCP relay on 127.0.0.1 between the plugin and the simulated application, for the network's
// faults: it can go silent (forward nothing either way, holding the bytes, as a pulled cable or
// a sleeping computer does), heal, and reset every connection (both sides closed with SO_LINGER
// 0). It models what the kernels would do with the held bytes: a connection whose plugin side
// was reset during the silence loses them (an abortive close drops what is unsent); one that
// is still there, or was closed gracefully, delivers them once the network heals (the kernel
// retransmits them). One thread of its own runs a poll loop; the public operations hand their
// work to it and wait for it.
class FaultRelay {
 public:
  // Listens on 127.0.0.1:`port` (address reuse on) and relays to 127.0.0.1:`target`. Throws
  // std::runtime_error when it cannot listen.
  FaultRelay(std::uint16_t port, std::uint16_t target) : m_port(port), m_target(target) {
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe");
    if (!open_listener()) {
      close_fd(m_wake[0]);
      close_fd(m_wake[1]);
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    m_thread = std::thread([this] { loop(); });
  }
  ~FaultRelay() {
    call([this] {
      m_stop = true;
      for (Pair& pair : m_pairs) close_pair(pair, true);
      m_pairs.clear();
      close_fd(m_listener);
    });
    m_thread.join();
    close_fd(m_wake[0]);
    close_fd(m_wake[1]);
  }
  FaultRelay(const FaultRelay&) = delete;
  FaultRelay& operator=(const FaultRelay&) = delete;

  // Whether new connections are accepted (the application listens) or refused (it is away).
  bool listen(bool on) {
    bool done = false;
    call([&] {
      if (!on) close_fd(m_listener);
      done = on ? (m_listener >= 0 || open_listener()) : true;
    });
    return done;
  }
  void silence() {
    call([this] { m_silent = true; });
  }
  void heal() {
    call([this] {
      m_silent = false;
      for (Pair& pair : m_pairs) {
        // A reset the plugin sent just before the heal may not have been read yet.
        if (pair.client.fd >= 0 && !pair.client.eof && !pair.client.reset)
          read_side(pair.client, pair.server);
        if (pair.client.reset) continue;  // the loop drops it with what it held
        if (pair.server.fd < 0 && !pair.client.eof) connect_server(pair);
      }
    });
  }
  void reset_all() {
    call([this] {
      for (Pair& pair : m_pairs) close_pair(pair, true);
      m_pairs.clear();
    });
  }

 private:
  struct Side {
    int fd = -1;
    std::string out;  // bytes waiting to be written to this side
    bool eof = false;
    bool reset = false;
  };
  struct Pair {
    Side client;  // the plugin
    Side server;  // the application; fd -1 until connected (accepted while silent)
  };

  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  static void abort_fd(int& fd) {
    if (fd < 0) return;
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    close_fd(fd);
  }
  static void close_pair(Pair& pair, bool abortive) {
    if (abortive) {
      abort_fd(pair.client.fd);
      abort_fd(pair.server.fd);
    } else {
      close_fd(pair.client.fd);
      close_fd(pair.server.fd);
    }
  }
  static void tune(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  bool open_listener() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 64) != 0) {
      close_fd(m_listener);
      return false;
    }
    return true;
  }

  void connect_server(Pair& pair) {
    pair.server.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_target);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On the loopback a connection is accepted or refused at once.
    if (pair.server.fd < 0 ||
        ::connect(pair.server.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close_fd(pair.server.fd);
      pair.server.reset = true;  // the plugin's side is reset in turn
      return;
    }
    tune(pair.server.fd);
  }

  void call(std::function<void()> work) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_work.emplace_back([&work, &done] {
        work();
        done.set_value();
      });
    }
    const char byte = 1;
    (void)!::write(m_wake[1], &byte, 1);
    finished.wait();
  }

  // Reads what `from` has into `to`'s queue.
  static void read_side(Side& from, Side& to) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(from.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        to.out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) from.eof = true;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) from.reset = true;
      return;
    }
  }
  static void write_side(Side& side) {
    while (!side.out.empty()) {
      const ssize_t n = ::send(side.fd, side.out.data(), side.out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        side.out.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) side.reset = true;
      return;
    }
  }

  // A reset passes to the other side as a reset; what it would have carried is dropped with it.
  static bool drop_if_reset(Pair& pair) {
    if (!pair.client.reset && !pair.server.reset) return false;
    close_pair(pair, true);
    return true;
  }

  // Ends what has to end once the network carries bytes: a reset as a reset, a graceful end as
  // a graceful end after the bytes before it.
  static bool settle_pair(Pair& pair) {
    if (drop_if_reset(pair)) return true;
    // A connection made during a silence and given up before the heal never reached the
    // application: its bytes have nowhere to go.
    if ((pair.client.eof && (pair.server.out.empty() || pair.server.fd < 0)) ||
        (pair.server.eof && pair.client.out.empty())) {
      close_pair(pair, false);
      return true;
    }
    return false;
  }

  void loop() {
    while (!m_stop) {
      std::vector<pollfd> fds;
      fds.push_back({m_wake[0], POLLIN, 0});
      if (m_listener >= 0) fds.push_back({m_listener, POLLIN, 0});
      for (Pair& pair : m_pairs) {
        for (Side* side : {&pair.client, &pair.server}) {
          short events = 0;
          if (side->fd >= 0 && !side->eof && !side->reset) events |= POLLIN;
          if (side->fd >= 0 && !m_silent && !side->out.empty()) events |= POLLOUT;
          // A side with nothing to wait for is left out: an ended socket would report its
          // hang-up at every turn.
          fds.push_back({events != 0 ? side->fd : -1, events, 0});
        }
      }
      ::poll(fds.data(), fds.size(), -1);

      std::size_t at = 1;
      if (m_listener >= 0) {
        if (fds[at].revents & POLLIN) accept_one();
        ++at;
      }
      for (std::size_t i = 0; i < m_pairs.size() && at + 1 < fds.size(); ++i, at += 2) {
        Pair& pair = m_pairs[i];
        if (fds[at].revents & (POLLIN | POLLERR | POLLHUP)) read_side(pair.client, pair.server);
        if (fds[at + 1].revents & (POLLIN | POLLERR | POLLHUP)) read_side(pair.server, pair.client);
      }
      if (!m_silent) {
        // A reset first, before its bytes could be written.
        m_pairs.erase(std::remove_if(m_pairs.begin(), m_pairs.end(), drop_if_reset), m_pairs.end());
        for (Pair& pair : m_pairs) {
          if (pair.client.fd >= 0) write_side(pair.client);
          if (pair.server.fd >= 0) write_side(pair.server);
        }
        m_pairs.erase(std::remove_if(m_pairs.begin(), m_pairs.end(), settle_pair), m_pairs.end());
      }

      char drain[64];
      while (::read(m_wake[0], drain, sizeof(drain)) > 0) {
      }
      std::deque<std::function<void()>> work;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        work.swap(m_work);
      }
      for (auto& job : work) job();
    }
  }

  void accept_one() {
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    tune(fd);
    Pair pair;
    pair.client.fd = fd;
    // During a silence the connection waits for the heal, as a SYN retransmitted would.
    if (!m_silent) connect_server(pair);
    m_pairs.push_back(std::move(pair));
  }

  const std::uint16_t m_port;
  const std::uint16_t m_target;
  int m_wake[2] = {-1, -1};
  int m_listener = -1;
  bool m_silent = false;  // loop thread only, like everything below but the queue
  bool m_stop = false;
  std::vector<Pair> m_pairs;
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_work;
  std::thread m_thread;
};

}  // namespace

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
    if (!m_external && m_app) move_behind_relay();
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
    // The frames the application must have received, in order; an optional one may be missing.
    struct Expected {
      int channel;
      bool optional;
    };
    std::vector<Expected> expected_frames;
    long alerted = 0, delivered = 0, streaks = 0, unknowable = 0;
    double worst_alert = 0, worst_silent_alert = 0;
    bool in_streak = false;
    for (const Press& press : m_presses) {
      const auto found = m_alerts.find(press.context);
      const int alerts = found == m_alerts.end() ? 0 : found->second;
      // One counted as lost unknowably whose alert came after all (a very slow plugin) is an
      // alerted press like any other. Without one, the press was lost without anyone knowing:
      // a fault, whatever the link was doing.
      if (press.unknowable && alerts == 0) {
        ++unknowable;
        fail("press " + press.context + " was lost without an alert");
        expected_frames.push_back({press.channel, true});  // it may still come, late
        continue;
      }
      if (alerts > 1) fail("press " + press.context + " got " + std::to_string(alerts) + " alerts");
      if (press.expect == Expect::delivered && alerts != 0)
        fail("press " + press.context + " made while the link was up got an alert");
      if (press.expect == Expect::alerted && alerts == 0)
        fail("press " + press.context +
             (press.in_silence ? " made into a silent network got no alert"
                               : " made while the application was down got no alert"));
      if (alerts == 0) {
        expected_frames.push_back({press.channel, false});
        ++delivered;
        in_streak = false;
      } else {
        if (press.may_arrive_alerted) expected_frames.push_back({press.channel, true});
        const double after = ms_between(press.pressed, m_alert_at[press.context]);
        worst_alert = std::max(worst_alert, after);
        if (press.in_silence) worst_silent_alert = std::max(worst_silent_alert, after);
        ++alerted;
        if (!in_streak) ++streaks;
        in_streak = true;
      }
    }
    for (const auto& [context, count] : m_alerts) {
      if (m_press_contexts.count(context) == 0)
        fail("alert for a context never pressed: " + context);
    }
    long arrived_alerted = 0;
    if (!m_external) {
      // The frames in order, each expected one once, an optional one there or not.
      std::size_t i = 0;
      bool matched = true;
      for (const Expected& entry : expected_frames) {
        if (i < m_frames.size() && m_frames[i] == entry.channel) {
          ++i;
          arrived_alerted += entry.optional;
        } else if (!entry.optional) {
          matched = false;
          break;
        }
      }
      if (!matched || i != m_frames.size())
        fail("the application received " + std::to_string(m_frames.size()) + " frames, expected " +
             std::to_string(expected_frames.size()) + " (some optional); first difference at " +
             std::to_string(i));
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
                  "soak: %ld network partitions (%ld presses into them), %ld resets of every "
                  "connection (%ld presses around them, %ld alerted ones arrived too); press "
                  "to alert at most %.0f ms (into a partition: %.0f ms); keys ready after a "
                  "heal: %zu times, at most %.0f ms",
                  m_partitions, m_silent_presses, m_resets, m_reset_presses, arrived_alerted,
                  worst_alert, worst_silent_alert, m_heal_ready_ms.size(), worst(m_heal_ready_ms));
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
    // In flight when every connection was reset: the application may have read it although
    // its confirmation could not come back, so an alerted one may have arrived too.
    bool may_arrive_alerted = false;
    bool in_silence = false;  // made while the network was silent
    bool arrived = false;     // one of those: its frame reached the application
    // Made just before its keyDown goes out.
    Clock::time_point pressed = Clock::now();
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
    if (r < 530) {
      presses();
    } else if (r < 870) {
      noise();
    } else if (r < 910) {
      if (m_app) drop_link();
    } else if (r < 935) {
      if (m_app) stop_app();
    } else if (r < 960) {
      if (!m_app && !m_external) restore_app();
    } else if (r < 970) {
      // Rarer than the rest: a press into a silence takes the plugin's confirmation wait.
      if (m_app && m_relay) partition();
    } else {
      if (m_app && m_relay) reset_while_pressing();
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
      press_one(channel, expect);
      if (expect == Expect::alerted) ++m_down_presses;
      if (expect == Expect::either && !m_external) ++m_restart_presses;
    }
    settle();
    if (expect == Expect::either && m_alerts.count(m_presses.back().context) == 0) m_link_up = true;
  }

  Press& press_one(int channel, Expect expect) {
    Press press{channel, "key" + std::to_string(m_presses.size()), expect};
    m_host.send_text(key_event("keyDown", action_uuid(channel), press.context));
    if (uniform(0, 1) == 0) {
      m_host.send_text(key_event("keyUp", action_uuid(channel), press.context));
    }
    m_press_contexts.insert(press.context);
    m_presses.push_back(std::move(press));
    return m_presses.back();
  }

  // The network between the plugin and the application goes silent (a pulled cable, a computer
  // asleep), presses are made into it or not, and it heals. A press made into the silence can
  // only be alerted: it must not arrive, then or after the heal (the plugin abandons the
  // connection abortively, so the kernel does not deliver its bytes late).
  void partition() {
    settle();
    ++m_partitions;
    const int count = uniform(0, 4);
    trail("the network goes silent, " + std::to_string(count) + " press(es) into it");
    m_relay->silence();
    m_burst_start = m_presses.size();
    m_burst_closes = m_lines.closes.load();
    for (int i = 0; i < count; ++i) {
      Press& press = press_one(uniform(-5, 40), Expect::alerted);
      press.in_silence = true;
      ++m_silent_presses;
    }
    settle();
    // An idle stretch, shorter or longer than the plugin's checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(uniform(0, 600)));
    if (count > 0) m_lines.wait_links_ended(std::chrono::seconds(2));
    m_relay->heal();
    trail("the network heals");
    m_link_up = false;
    if (count > 0) {
      const double ready = wait_keys(KeyState::ready, std::chrono::seconds(15));
      if (ready < 0)
        fail("keys not ready 15 s after the network healed");
      else
        m_heal_ready_ms.push_back(ready);
    }
  }

  // Every connection between the plugin and the application is reset, amid a burst of presses.
  // Each press arrives once in order or is alerted; one in flight at the reset may be alerted
  // although the application read it (its confirmation had no way back), so these presses use
  // channels of their own (41 to 60), which keeps the order check unambiguous.
  void reset_while_pressing() {
    settle();
    ++m_resets;
    const int count = uniform(0, 6);
    const int before = uniform(0, count);
    trail("every connection is reset after " + std::to_string(before) + " of " +
          std::to_string(count) + " press(es)");
    m_burst_start = m_presses.size();
    m_burst_closes = m_lines.closes.load();
    for (int i = 0; i <= count; ++i) {
      if (i == before) m_relay->reset_all();
      if (i == count) break;
      const int channel = 41 + static_cast<int>(m_reset_presses++ % 20);
      Press& press = press_one(channel, Expect::either);
      press.may_arrive_alerted = true;
      m_reset_pending[channel] = m_presses.size() - 1;
      m_reset_indices.push_back(m_presses.size() - 1);
    }
    m_link_up = false;
    settle();
  }

  // The application moves behind the relay on a port of its own, so that the network between
  // it and the plugin can fail; the plugin still goes to the port it was given.
  void move_behind_relay() {
    trail("the application moves behind the network");
    m_app->drop();
    m_app.reset();
    if (!m_lines.wait_links_ended(std::chrono::seconds(10))) fail("a dropped link did not end");
    try {
      m_app.emplace(0);
      m_app_seen = 0;
      m_app_target = m_app->port();
      m_relay = std::make_unique<FaultRelay>(m_app_port, m_app_target);
    } catch (const std::exception& e) {
      fail(std::string("the application could not move behind the network: ") + e.what());
      return;
    }
    if (!m_lines.wait_link_open(std::chrono::seconds(15)))
      fail("the link did not reopen through the network");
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
    if (m_relay) m_relay->listen(false);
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
      m_app.emplace(m_relay ? m_app_target : m_app_port);
      m_app_seen = 0;
      if (m_relay && !m_relay->listen(true)) throw std::runtime_error("the relay cannot listen");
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
    std::optional<Clock::time_point> links_ended;  // when the burst's link was first seen gone
    while (true) {
      collect();
      // An application of its own: a frame handed to the link is all there is to see.
      std::size_t outcomes =
          (m_external ? static_cast<std::size_t>(m_lines.sends.load() - m_sends_start)
                      : m_frames.size()) +
          m_missing;
      for (const auto& entry : m_alerts) outcomes += static_cast<std::size_t>(entry.second);
      // A press that arrived and was alerted too is one outcome, not two; so is one counted as
      // lost unknowably whose alert came after all.
      for (const std::size_t index : m_reset_indices) {
        if (m_presses[index].arrived && m_alerts.count(m_presses[index].context) != 0) --outcomes;
      }
      for (const std::size_t index : m_unknowable_indices) {
        if (m_alerts.count(m_presses[index].context) != 0) --outcomes;
      }
      // More outcomes than presses: a press arrived twice, or arrived and was alerted though
      // it was made when it could not be both.
      if (outcomes > m_presses.size() && !m_overcounted) {
        m_overcounted = true;
        fail(std::to_string(outcomes) + " outcomes for " + std::to_string(m_presses.size()) +
             " presses");
      }
      if (outcomes >= m_presses.size() && !confirming(deadline)) {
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
      // an outcome a second later went into a link that was gone (see the class comment). The
      // second counts from the end, which the plugin may tell just before the alerts it causes.
      if (!links_ended && m_lines.closes.load() > m_burst_closes && m_lines.wait_links_ended({}))
        links_ended = Clock::now();
      if (links_ended && Clock::now() - *links_ended > std::chrono::seconds(1) &&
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
      m_unknowable_indices.push_back(i);
      ++m_missing;
      --count;
    }
  }

  // A press counts as delivered once the application has read it, but the plugin counts it so
  // only when the application answers a ping sent after it: a drop between the two is a press
  // the plugin rightly alerts. So a burst that reached the application is settled once a ping
  // came after its last frame (its pong then leaves before any close), or after a short wait
  // when none comes (a silent network holds it). True while that is still awaited.
  bool confirming(Clock::time_point deadline) {
    if (m_external || !m_app || m_app_seen == 0) return false;
    const Clock::time_point last_frame = m_app->frame(m_app_seen - 1).received;
    if (m_app->last_ping() >= last_frame) return false;
    const Clock::time_point give_up = last_frame + std::chrono::seconds(2);
    return Clock::now() < std::min(give_up, deadline);
  }

  void collect() {
    if (m_app) {
      // Frames of an application that went away were read before it did.
      for (std::size_t n = m_app->frame_count(); m_app_seen < n; ++m_app_seen) {
        const std::string payload = m_app->frame(m_app_seen).payload;
        try {
          const nlohmann::json frame = nlohmann::json::parse(payload);
          m_frames.push_back(frame.at("action").get<int>());
          const auto pending = m_reset_pending.find(m_frames.back());
          if (pending != m_reset_pending.end()) {
            m_presses[pending->second].arrived = true;
            m_reset_pending.erase(pending);
          }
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
      const testing::WsFrame host_frame = m_host.frame(m_host_seen);
      const std::string& payload = host_frame.payload;
      try {
        const nlohmann::json frame = nlohmann::json::parse(payload);
        const std::string event = frame.at("event").get<std::string>();
        if (event == "showAlert" && frame.size() == 2) {
          const std::string context = frame.at("context").get<std::string>();
          if (++m_alerts[context] == 1) m_alert_at[context] = host_frame.received;
          trail("host <- alert on " + context);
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
  // The network between the plugin and the application, once the soak has moved it there.
  std::unique_ptr<FaultRelay> m_relay;
  std::uint16_t m_app_target = 0;  // the application's own port behind the relay
  long m_partitions = 0, m_resets = 0, m_silent_presses = 0, m_reset_presses = 0;
  std::vector<double> m_heal_ready_ms;
  // The presses around resets (channels 41 to 60), and those whose frame has not come yet.
  std::vector<std::size_t> m_reset_indices;
  std::map<int, std::size_t> m_reset_pending;
  bool m_overcounted = false;  // reported once
  std::vector<std::size_t> m_unknowable_indices;
  std::map<std::string, Clock::time_point> m_alert_at;  // the first alert, by context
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
