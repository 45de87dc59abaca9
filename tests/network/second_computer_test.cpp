// The bundle's static Linux executable with TarnVistrel on another computer: the plugin and its
// host in one network namespace, the application (net_app, restartable) in another, joined by a
// veth pair, and the network between them failed with nftables the ways a Wi-Fi network, a
// sleeping laptop or a pulled cable fail it. Every press must reach the application once, in
// the order made, or be alerted on its key; each scenario prints its figures ("[ figures  ]").
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/network/netns.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_transcript.h"
#include "tests/support/ws_peer.h"

namespace {

namespace stdfs = std::filesystem;
using tarn::testing::ChildProcess;
using tarn::testing::NetworkPair;
using tarn::testing::WsPeer;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr int kAppPort = 4475;
constexpr const char* kActionPrefix = "com.brightwick.tarnvistrel.channel";
constexpr const char* kKey = "k";  // the visible key whose state the scenarios follow

long ms_since(Clock::time_point from, Clock::time_point to) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(to - from).count());
}

std::string ms_text(std::optional<long> value) {
  return value ? std::to_string(*value) + " ms" : std::string("never");
}

// The application on the second computer: net_app started inside the application's namespace,
// its lines read into frames. Killing it and starting another one is the application's
// computer restarting; connections are numbered over all runs.
class RemoteApp {
 public:
  struct Frame {
    int connection;
    Clock::time_point at;
    std::string payload;
  };

  explicit RemoteApp(const NetworkPair& net) : m_net(net) {}

  // Starts a new application and waits until it listens; false (with its output) when it does
  // not within 10 s.
  bool start() {
    m_child = std::make_unique<ChildProcess>();
    const int run = m_runs++;
    const bool started = m_child->start(
        NetworkPair::kIp,
        m_net.exec_in(m_net.app(), {NET_APP, NetworkPair::kAppAddress, std::to_string(kAppPort)}),
        {}, [this, run](const std::string& line) { read(run, line); });
    return started && m_child->wait_for_line("listening " + std::to_string(kAppPort), 1, 10s);
  }
  // Kills it at once: its connections end without a word reaching the plugin's computer while
  // the link is partitioned.
  void kill() { m_child.reset(); }

  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }
  std::size_t frame_count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
  }
  std::string lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

 private:
  void read(int run, const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines += "  app" + std::to_string(run) + "> " + line + "\n";
    if (line.rfind("frame ", 0) != 0) return;
    // frame CONNECTION NANOSECONDS PAYLOAD
    const std::size_t second = line.find(' ', 6);
    const std::size_t third = line.find(' ', second + 1);
    if (second == std::string::npos || third == std::string::npos) return;
    const long long nanoseconds = std::stoll(line.substr(second + 1, third - second - 1));
    m_frames.push_back({run * 1000 + std::stoi(line.substr(6, second - 6)),
                        Clock::time_point(std::chrono::nanoseconds(nanoseconds)),
                        line.substr(third + 1)});
  }

  const NetworkPair& m_net;
  std::unique_ptr<ChildProcess> m_child;
  int m_runs = 0;
  mutable std::mutex m_mutex;
  std::vector<Frame> m_frames;
  std::string m_lines;
};

// What became of the presses of a run, and the figures the scenarios print.
struct Outcome {
  int presses = 0;
  int arrived = 0;             // reached the application (each counted once)
  int alerted = 0;             // got the host's alert on their key
  int arrived_alerted = 0;     // both: the application read it, its confirmation came too late
  int silent = 0;              // neither
  int duplicates = 0;          // arrived more than once
  int out_of_order = 0;        // arrived after a later press
  std::vector<long> alert_ms;  // from the press to its alert
  std::string problems;
};

class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unavailable = tarn::testing::network_namespaces_unavailable();
    if (!unavailable.empty()) GTEST_SKIP() << "no second computer here: " << unavailable;
    // TARN_TEST_BUNDLE runs the scenarios against another bundle, an older one say.
    const char* other = std::getenv("TARN_TEST_BUNDLE");
    const stdfs::path bundle = other != nullptr && *other != '\0' ? other : TARN_BUNDLE_DIR;
    if (!stdfs::is_regular_file(bundle / "manifest.json")) {
      GTEST_SKIP() << bundle << " is missing: build the bundle (make package)";
    }
    m_bundle.emplace(bundle, "network");
    m_net = std::make_unique<NetworkPair>();
    m_app = std::make_unique<RemoteApp>(*m_net);
    ASSERT_TRUE(m_app->start()) << m_app->lines();
    // The host listens on the loopback of the plugin's computer, as a host does on its own.
    tarn::testing::in_namespace(m_net->plugin(), [this] { m_host = std::make_unique<WsPeer>(); });
  }

  void TearDown() override {
    m_plugin.reset();  // before the namespaces go
    m_host.reset();
    m_app.reset();
    m_net.reset();
  }

  // Starts the plugin inside the plugin's namespace, aimed at `address` by TarnVistrel's
  // settings file, registers it and shows the key (Offline, as kept from a run without the
  // application).
  void start_plugin(const std::string& address) {
    const stdfs::path config =
        stdfs::path(m_bundle->home) / "Library/Application Support/TarnVistrel/config_1_10.json";
    stdfs::create_directories(config.parent_path());
    std::ofstream(config) << json({{"streamdeck_ip", address},
                                   {"streamdeck_port", std::to_string(kAppPort)}})
                                 .dump(4);
    const std::vector<std::string> command = {m_bundle->executable.string(),
                                              "-port",
                                              std::to_string(m_host->port()),
                                              "-pluginUUID",
                                              "NETWORKTEST",
                                              "-registerEvent",
                                              "registerPlugin",
                                              "-info",
                                              R"({"application":{"language":"en"}})"};
    m_plugin = std::make_unique<ChildProcess>();
    ASSERT_TRUE(m_plugin->start(NetworkPair::kIp, m_net->exec_in(m_net->plugin(), command),
                                {{"HOME", m_bundle->home}}, m_output.sink(),
                                m_bundle->folder.string()))
        << m_plugin->error();
    ASSERT_TRUE(m_host->wait_for_frames(1, 20s)) << transcript();
    host_event("willAppear", kKey, 1, {{"state", 1}});
  }

  void host_event(const std::string& event, const std::string& context, int action,
                  const json& payload) {
    json message = {{"action", kActionPrefix + std::to_string(action)},
                    {"event", event},
                    {"context", context},
                    {"device", "DEVICE"},
                    {"payload", payload}};
    if (payload.is_null()) message.erase("payload");
    m_host->send_text(message.dump());
  }

  // Presses key "p<n>", whose action number is n.
  void press(int n) {
    m_pressed[n] = Clock::now();
    host_event("keyDown", "p" + std::to_string(n), n, {{"settings", json::object()}, {"state", 0}});
  }
  void presses(int first, int count, milliseconds gap) {
    for (int n = first; n < first + count; ++n) {
      if (n > first) std::this_thread::sleep_for(gap);  // the pace of a person pressing
      press(n);
    }
  }

  // From `since` to the first setState of the key to `state` received after it.
  std::optional<long> key_turned(int state, Clock::time_point since, milliseconds timeout) {
    std::optional<long> after;
    const std::string wanted =
        json({{"context", kKey}, {"event", "setState"}, {"payload", {{"state", state}}}}).dump();
    tarn::testing::eventually(
        [&] {
          for (const tarn::testing::WsFrame& frame : m_host->frames()) {
            if (frame.received >= since && frame.payload == wanted) {
              after = ms_since(since, frame.received);
              return true;
            }
          }
          return false;
        },
        timeout);
    return after;
  }

  // Waits until the key's newest state is Ready: from `since` to the setState that made it so,
  // 0 when it was Ready already; nullopt when it is not Ready within `timeout`.
  std::optional<long> key_ready(Clock::time_point since, milliseconds timeout) {
    std::optional<long> after;
    tarn::testing::eventually(
        [&] {
          std::optional<tarn::testing::WsFrame> newest;
          for (const tarn::testing::WsFrame& frame : m_host->frames()) {
            const json message = json::parse(frame.payload, nullptr, false);
            if (message.is_object() && message.value("event", "") == "setState" &&
                message.value("context", "") == kKey) {
              newest = frame;
            }
          }
          if (!newest ||
              newest->payload !=
                  json({{"context", kKey}, {"event", "setState"}, {"payload", {{"state", 0}}}})
                      .dump()) {
            return false;
          }
          after = newest->received < since ? 0 : ms_since(since, newest->received);
          return true;
        },
        timeout);
    return after;
  }

  // Alert times by press number.
  std::map<int, Clock::time_point> alerts() const {
    std::map<int, Clock::time_point> found;
    for (const tarn::testing::WsFrame& frame : m_host->frames()) {
      const json message = json::parse(frame.payload, nullptr, false);
      if (!message.is_object() || message.value("event", "") != "showAlert") continue;
      const std::string context = message.value("context", "");
      if (context.size() > 1 && context[0] == 'p' && !found.count(std::stoi(context.substr(1)))) {
        found[std::stoi(context.substr(1))] = frame.received;
      }
    }
    return found;
  }

  // What became of every press so far; `alert_within` bounds the time from a press to its
  // alert (none for the loss scenarios, whose retransmissions make any bound a guess).
  Outcome outcome(std::optional<milliseconds> alert_within) const {
    Outcome result;
    std::map<int, int> arrivals;
    int latest = -1;
    for (const RemoteApp::Frame& frame : m_app->frames()) {
      const json message = json::parse(frame.payload, nullptr, false);
      if (!message.is_object() || !message.contains("action")) continue;
      const int n = message["action"].get<int>();
      if (++arrivals[n] > 1) {
        ++result.duplicates;
        result.problems += "press " + std::to_string(n) + " arrived again\n";
      } else if (n < latest) {
        ++result.out_of_order;
        result.problems +=
            "press " + std::to_string(n) + " arrived after press " + std::to_string(latest) + "\n";
      }
      latest = std::max(latest, n);
    }
    const std::map<int, Clock::time_point> alerted = alerts();
    for (const auto& [n, at] : m_pressed) {
      ++result.presses;
      const bool arrived = arrivals.count(n) != 0;
      const auto alert = alerted.find(n);
      result.arrived += arrived;
      if (alert != alerted.end()) {
        ++result.alerted;
        result.arrived_alerted += arrived;
        const long after = ms_since(at, alert->second);
        result.alert_ms.push_back(after);
        if (alert_within && after > alert_within->count()) {
          result.problems += "press " + std::to_string(n) + " alerted " + std::to_string(after) +
                             " ms after it was made\n";
        }
      } else if (!arrived) {
        ++result.silent;
        result.problems += "press " + std::to_string(n) + " lost without an alert\n";
      }
    }
    return result;
  }

  // Waits until every press has arrived or been alerted, or `timeout` passes.
  void settle(milliseconds timeout) {
    tarn::testing::eventually([&] { return outcome(std::nullopt).silent == 0; }, timeout);
  }

  // Waits `window` for a frame after the ones seen: old presses that a connection abandoned
  // during a partition could still deliver once the network heals.
  void watch_for_late_frames(milliseconds window) {
    const std::size_t seen = m_app->frame_count();
    tarn::testing::eventually([&] { return m_app->frame_count() > seen; }, window);
  }

  // Closes the host connection: the time until the plugin exited.
  std::optional<long> close_host() {
    m_host->close(1000);
    const Clock::time_point closed = Clock::now();
    if (!m_plugin->wait(20s)) return std::nullopt;
    return ms_since(closed, Clock::now());
  }

  void print(const std::string& scenario, const Outcome& result,
             const std::string& extra = "") const {
    long worst = -1, best = -1;
    if (!result.alert_ms.empty()) {
      worst = *std::max_element(result.alert_ms.begin(), result.alert_ms.end());
      best = *std::min_element(result.alert_ms.begin(), result.alert_ms.end());
    }
    std::printf(
        "[ figures  ] %s: %d presses, %d arrived, %d alerted (%d of them arrived too), %d "
        "silently lost, %d twice, %d out of order; press to alert %s%s%s\n",
        scenario.c_str(), result.presses, result.arrived, result.alerted, result.arrived_alerted,
        result.silent, result.duplicates, result.out_of_order,
        worst < 0 ? "-" : (std::to_string(best) + " to " + std::to_string(worst) + " ms").c_str(),
        extra.empty() ? "" : "; ", extra.c_str());
    std::fflush(stdout);
  }

  std::string transcript() const {
    return m_output.text(*m_host) + "application:\n" + (m_app ? m_app->lines() : "");
  }

  // The first steps of most scenarios: the plugin aimed at the application's address, the key
  // Ready.
  void start_ready() {
    start_plugin(NetworkPair::kAppAddress);
    ASSERT_TRUE(key_ready(m_started, 20s)) << transcript();
  }

  const Clock::time_point m_started = Clock::now();
  std::optional<tarn::testing::InstalledBundle> m_bundle;
  std::unique_ptr<NetworkPair> m_net;
  std::unique_ptr<RemoteApp> m_app;
  std::unique_ptr<WsPeer> m_host;
  tarn::testing::PluginTranscript m_output;
  std::unique_ptr<ChildProcess> m_plugin;
  std::map<int, Clock::time_point> m_pressed;
};

// The keys' promise outside the loss scenarios: a press that cannot be confirmed is alerted
// within 1.5 s of being sent, and it is sent at most 1 s after the press; the rest is margin
// for a loaded machine.
constexpr milliseconds kAlertWithin = 3500ms;
// Exit is promised within 1 s of the host connection's end.
constexpr long kExitWithinMs = 3000;

TEST_F(Network, IdlePartitionTurnsTheKeyOfflineAndTheHealReadiesItAgain) {
  start_ready();
  const Clock::time_point cut = Clock::now();
  m_net->partition();
  const std::optional<long> offline = key_turned(1, cut, 20s);
  const Clock::time_point healed = Clock::now();
  m_net->heal();
  const std::optional<long> ready = key_ready(healed, 20s);
  presses(0, 3, 300ms);
  settle(10s);
  const Outcome result = outcome(kAlertWithin);
  const std::optional<long> exit = close_host();
  print("idle partition, then heal", result,
        "Offline " + ms_text(offline) + " after the cut, Ready " + ms_text(ready) +
            " after the heal, exit " + ms_text(exit));
  EXPECT_TRUE(offline) << "the key never turned Offline during the partition\n" << transcript();
  EXPECT_TRUE(ready) << "the key never turned Ready after the heal\n" << transcript();
  EXPECT_EQ(result.arrived, 3) << transcript();
  EXPECT_EQ(result.problems, "") << transcript();
  EXPECT_TRUE(exit && *exit <= kExitWithinMs) << "exit " << ms_text(exit);
}

TEST_F(Network, PressesIntoASilentPartitionAreAlertedAndNeverArriveLate) {
  start_ready();
  const Clock::time_point cut = Clock::now();
  m_net->partition();
  presses(0, 10, 300ms);
  settle(10s);
  const std::optional<long> offline = key_turned(1, cut, 10s);
  const Clock::time_point healed = Clock::now();
  m_net->heal();
  const std::optional<long> ready = key_ready(healed, 20s);
  presses(10, 3, 300ms);
  settle(10s);
  // The kernel retries an abandoned connection's bytes for seconds after the heal.
  watch_for_late_frames(8s);
  const Outcome result = outcome(kAlertWithin);
  const std::optional<long> exit = close_host();
  print("partition while pressing", result,
        "Offline " + ms_text(offline) + " after the cut, Ready " + ms_text(ready) +
            " after the heal, exit " + ms_text(exit));
  EXPECT_EQ(result.problems, "") << transcript();
  EXPECT_TRUE(ready) << transcript();
  EXPECT_TRUE(exit && *exit <= kExitWithinMs) << "exit " << ms_text(exit);
}

TEST_F(Network, PressAfterTheApplicationRestartedInsideAPartitionIsAlertedOrArrives) {
  start_ready();
  m_net->partition();
  m_app->kill();
  ASSERT_TRUE(m_app->start()) << m_app->lines();
  const Clock::time_point healed = Clock::now();
  m_net->heal();
  // The first press goes into a connection that the application's computer no longer has.
  presses(0, 3, 500ms);
  settle(10s);
  const std::optional<long> ready = key_ready(healed, 20s);
  presses(3, 2, 300ms);
  settle(10s);
  const Outcome result = outcome(kAlertWithin);
  const std::optional<long> exit = close_host();
  print("application restarted inside a partition", result,
        "Ready " + ms_text(ready) + " after the heal, exit " + ms_text(exit));
  EXPECT_EQ(result.problems, "") << transcript();
  EXPECT_GE(result.arrived, 2) << "the presses after the link came back did not arrive\n"
                               << transcript();
  EXPECT_TRUE(exit && *exit <= kExitWithinMs) << "exit " << ms_text(exit);
}

TEST_F(Network, WakeAfterAPartitionFindsTheLinkDeadAndAlertsItsPress) {
  start_ready();
  m_net->partition();
  const Clock::time_point woke = Clock::now();
  m_host->send_text(R"({"event":"systemDidWakeUp"})");
  press(0);
  settle(10s);
  const std::optional<long> offline = key_turned(1, woke, 10s);
  const Clock::time_point healed = Clock::now();
  m_net->heal();
  const std::optional<long> ready = key_ready(healed, 20s);
  presses(1, 2, 300ms);
  settle(10s);
  const Outcome result = outcome(kAlertWithin);
  const std::optional<long> exit = close_host();
  print("partition before a wake", result,
        "Offline " + ms_text(offline) + " after the wake, Ready " + ms_text(ready) +
            " after the heal, exit " + ms_text(exit));
  EXPECT_TRUE(offline) << transcript();
  EXPECT_TRUE(ready) << transcript();
  EXPECT_EQ(result.problems, "") << transcript();
  EXPECT_TRUE(exit && *exit <= kExitWithinMs) << "exit " << ms_text(exit);
}

TEST_F(Network, PressesMeetingAResetAreAlertedAndTheRestArriveInOrder) {
  start_ready();
  presses(0, 3, 300ms);
  const Clock::time_point cut = Clock::now();
  m_net->reset_tcp(kAppPort);
  presses(3, 4, 300ms);
  m_net->heal();
  const Clock::time_point healed = Clock::now();
  presses(7, 3, 300ms);
  settle(10s);
  const std::optional<long> offline = key_turned(1, cut, 10s);
  const std::optional<long> ready = key_ready(healed, 20s);
  press(10);
  settle(10s);
  const Outcome result = outcome(kAlertWithin);
  const std::optional<long> exit = close_host();
  print("TCP reset while pressing", result,
        "Offline " + ms_text(offline) + " after the first reset, Ready " + ms_text(ready) +
            " after the resets stopped, exit " + ms_text(exit));
  EXPECT_EQ(result.problems, "") << transcript();
  EXPECT_GE(result.arrived, 3) << transcript();
  EXPECT_TRUE(exit && *exit <= kExitWithinMs) << "exit " << ms_text(exit);
}

class NetworkLoss : public Network, public ::testing::WithParamInterface<int> {};

TEST_P(NetworkLoss, EveryPressArrivesOnceInOrderOrIsAlerted) {
  const int percent = GetParam();
  start_ready();
  m_net->lose(percent);
  presses(0, 20, 300ms);
  settle(30s);
  const Clock::time_point healed = Clock::now();
  m_net->heal();
  const std::optional<long> ready = key_ready(healed, 20s);
  const Outcome result = outcome(std::nullopt);
  const std::optional<long> exit = close_host();
  print(std::to_string(percent) + "% loss", result,
        "Ready " + ms_text(ready) + " after the loss ended, exit " + ms_text(exit));
  EXPECT_EQ(result.problems, "") << transcript();
  EXPECT_TRUE(ready) << transcript();
  EXPECT_TRUE(exit && *exit <= kExitWithinMs) << "exit " << ms_text(exit);
}

INSTANTIATE_TEST_SUITE_P(Percent, NetworkLoss, ::testing::Values(2, 10));

TEST_F(Network, HostNameFromTheHostsFileReachesTheApplication) {
  m_net->write_etc(
      m_net->plugin(), "hosts",
      "127.0.0.1 localhost\n" + std::string(NetworkPair::kAppAddress) + " tarn-studio.test\n");
  start_plugin("tarn-studio.test");
  const std::optional<long> ready = key_ready(m_started, 20s);
  ASSERT_TRUE(ready) << transcript();
  presses(0, 3, 300ms);
  settle(10s);
  const Outcome result = outcome(kAlertWithin);
  const std::optional<long> exit = close_host();
  print("host name from the hosts file", result,
        "Ready " + ms_text(ready) + " after the start, exit " + ms_text(exit));
  EXPECT_EQ(result.arrived, 3) << transcript();
  EXPECT_EQ(result.problems, "") << transcript();
  EXPECT_TRUE(exit && *exit <= kExitWithinMs) << "exit " << ms_text(exit);
}

// An address on a network the plugin's computer has no route to (no default route there, as on
// a machine whose Wi-Fi joined another network): the connection fails at once with "network
// unreachable", tried once more after 1 s, and the press is alerted with the reason that says so.
TEST_F(Network, AddressWithoutARouteIsAlertedWithTheNoRouteReason) {
  start_plugin("10.232.0.2");
  press(0);
  settle(10s);
  const Outcome result = outcome(kAlertWithin);
  const std::string wanted =
      "TarnVistrel is not reachable at 10.232.0.2:" + std::to_string(kAppPort) +
      ": No route to TarnVistrel's computer";
  bool logged = false;
  for (const tarn::testing::WsFrame& frame : m_host->frames()) {
    const json message = json::parse(frame.payload, nullptr, false);
    if (message.is_object() && message.value("event", "") == "logMessage" &&
        message["payload"].value("message", "").rfind(wanted, 0) == 0) {
      logged = true;
    }
  }
  const std::optional<long> exit = close_host();
  print("no route to the address", result, "exit " + ms_text(exit));
  EXPECT_EQ(result.alerted, 1) << transcript();
  EXPECT_EQ(result.problems, "") << transcript();
  EXPECT_TRUE(logged) << "no log line beginning \"" << wanted << "\"\n" << transcript();
  EXPECT_TRUE(exit && *exit <= kExitWithinMs) << "exit " << ms_text(exit);
}

TEST_F(Network, LookupThatNeverAnswersHoldsUpNoAlertNoPanelTestAndNoExit) {
  // A name the hosts file lacks goes to a name server that reads every query and answers none;
  // the resolver's own retries would take minutes.
  const tarn::testing::SwallowingNameServer silent(m_net->plugin());
  m_net->write_etc(m_net->plugin(), "hosts", "127.0.0.1 localhost\n");
  m_net->write_etc(m_net->plugin(), "resolv.conf",
                   "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
  start_plugin("tarn-nowhere.test");
  presses(0, 3, 1500ms);
  settle(10s);
  const Clock::time_point asked = Clock::now();
  host_event(
      "sendToPlugin", kKey, 1,
      {{"request", "test"}, {"id", 1}, {"address", "tarn-nowhere.test"}, {"port", kAppPort}});
  std::optional<long> answered;
  tarn::testing::eventually(
      [&] {
        for (const tarn::testing::WsFrame& frame : m_host->frames()) {
          const json message = json::parse(frame.payload, nullptr, false);
          if (frame.received >= asked && message.is_object() &&
              message.value("event", "") == "sendToPropertyInspector" &&
              message["payload"].value("event", "") == "testResult" &&
              message["payload"].value("id", 0) == 1) {
            answered = ms_since(asked, frame.received);
            return true;
          }
        }
        return false;
      },
      15s);
  // One more press starts a lookup (or meets one under way) that is still unanswered when the
  // host ends a moment after its alert: the exit must not wait for it.
  press(3);
  settle(10s);
  const Outcome result = outcome(kAlertWithin);
  const std::optional<long> exit = close_host();
  print("lookup that never answers", result,
        "panel test answered " + ms_text(answered) + " after it was asked, exit " + ms_text(exit) +
            " after the host closed, " + std::to_string(silent.queries()) + " queries swallowed");
  ASSERT_GT(silent.queries(), 0) << "the plugin never asked the name server\n" << transcript();
  EXPECT_EQ(result.alerted, 4) << transcript();
  EXPECT_EQ(result.problems, "") << transcript();
  EXPECT_TRUE(answered) << "the panel's test got no answer\n" << transcript();
  EXPECT_TRUE(exit && *exit <= kExitWithinMs) << "exit " << ms_text(exit) << "\n" << transcript();
}

}  // namespace
