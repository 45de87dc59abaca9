#include "tests/support/dial_session.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/plugin_transcript.h"
#include "tests/support/ws_peer.h"

namespace tarn::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kActionPrefix = "com.brightwick.tarnvistrel.channel";

// The frames the host received with "event" `event` (and "context" `context` unless empty).
std::vector<json> host_commands(const WsPeer& host, const std::string& event,
                                const std::string& context = "") {
  std::vector<json> found;
  for (const std::string& text : host.texts()) {
    const json message = json::parse(text, nullptr, false);
    if (!message.is_object() || message.value("event", "") != event) continue;
    if (!context.empty() && message.value("context", "") != context) continue;
    found.push_back(message);
  }
  return found;
}

}  // namespace

std::string run_dial_session(const DialSetup& setup) {
  std::string problems;
  const auto expect = [&problems](bool holds, const std::string& what) {
    if (!holds) problems += what + "\n";
  };

  // Nothing listens at the application's address until the test starts it there.
  std::uint16_t app_port = 0;
  {
    WsPeer probe;
    app_port = probe.port();
  }
  std::unique_ptr<WsPeer> app;
  const std::filesystem::path config = std::filesystem::path(setup.home) /
                                       "Library/Application Support/TarnVistrel/config_1_10.json";
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << json({{"streamdeck_ip", "127.0.0.1"},
                                 {"streamdeck_port", std::to_string(app_port)}})
                               .dump(4);

  WsPeer host;
  const std::string info = json({{"application", {{"language", setup.language}}}}).dump();
  PluginTranscript output(false);
  ChildProcess plugin;
  if (!plugin.start(
          setup.program,
          {"-port", std::to_string(host.port()), "-pluginUUID", "DIALTEST", "-registerEvent",
           "registerPlugin", "-info", info},
          {{"HOME", setup.home}}, output.sink(), setup.working_folder)) {
    return "the plugin did not start: " + plugin.error() + "\n";
  }
  const auto transcript = [&] { return output.text(host, app.get()); };
  const auto fail = [&](const std::string& what) {
    expect(false, what);
    host.close();
    plugin.wait(10s);
    return problems + transcript();
  };
  if (!host.wait_for_frames(1, 20s)) return fail("the plugin did not register");

  const std::string action = kActionPrefix + std::to_string(setup.action);
  const auto send = [&](const char* event, const std::string& context, json payload) {
    payload["controller"] = "Encoder";
    payload["coordinates"] = {{"column", 0}, {"row", 0}};
    payload["settings"] = json::object();
    host.send_text(json({{"action", action},
                         {"event", event},
                         {"context", context},
                         {"device", "DEVICE"},
                         {"payload", payload}})
                       .dump());
  };
  const json offline_face = {{"icon", "images/actions/" + setup.image + "-offline.svg"},
                             {"title", setup.title},
                             {"value", setup.offline}};
  const json ready_face = {
      {"icon", "images/actions/" + setup.image + ".svg"}, {"title", setup.title}, {"value", ""}};
  const auto feedback = [&](const std::string& context) {
    std::vector<json> payloads;
    for (const json& message : host_commands(host, "setFeedback", context)) {
      payloads.push_back(message.value("payload", json()));
    }
    return payloads;
  };
  const auto wait_feedback = [&](const std::string& context, std::size_t count) {
    return eventually([&] { return feedback(context).size() >= count; }, 20s);
  };

  // Appearing while the application is away: the offline face at once.
  send("willAppear", "dial", json::object());
  if (!wait_feedback("dial", 1)) return fail("no setFeedback for a dial that appeared");
  expect(feedback("dial")[0] == offline_face,
         "offline face " + feedback("dial")[0].dump() + ", expected " + offline_face.dump());

  // A push that cannot be delivered: the alert on the dial, and one line for the host's log.
  send("dialDown", "dial", json::object());
  if (!eventually([&] { return !host_commands(host, "showAlert", "dial").empty(); }, 20s)) {
    return fail("no alert on the dial for a push the application could not receive");
  }
  expect(eventually([&] { return host_commands(host, "logMessage").size() == 1; }, 10s),
         "the lost push wrote no line to the host's log");
  send("dialUp", "dial", json::object());

  // The application starts: the face turns ready without a press.
  app = std::make_unique<WsPeer>(app_port);
  if (!wait_feedback("dial", 2)) return fail("the dial did not turn ready");
  expect(feedback("dial")[1] == ready_face,
         "ready face " + feedback("dial")[1].dump() + ", expected " + ready_face.dump());
  expect(app->texts().empty(), "the lost push was delivered late");
  send("willAppear", "gone", json::object());
  if (!wait_feedback("gone", 1)) return fail("no setFeedback for a second dial");
  expect(feedback("gone")[0] == ready_face, "second dial's face " + feedback("gone")[0].dump());

  // Push, release, turn, tap, long tap: three deliveries, each of the action's number.
  const std::string delivered = json({{"action", setup.action}, {"event", "testEvent"}}).dump();
  send("dialDown", "dial", json::object());
  send("dialUp", "dial", json::object());
  send("dialRotate", "dial", {{"ticks", 3}, {"pressed", false}});
  send("dialRotate", "dial", {{"ticks", -1}, {"pressed", true}});
  send("touchTap", "dial", {{"tapPos", {40, 50}}, {"hold", false}});
  if (!app->wait_for_frames(2, 10s)) return fail("a push and a tap did not both arrive");
  send("touchTap", "dial", {{"tapPos", {40, 50}}, {"hold", true}});
  if (!app->wait_for_frames(3, 10s)) return fail("a long tap did not arrive");
  // Anything sent by the release or the turns would have arrived before the tap's frame.
  expect(app->texts() == std::vector<std::string>(3, delivered),
         "the application did not receive exactly the push and the two taps");

  // The other dial goes; the application goes: only the visible dial turns offline.
  send("willDisappear", "gone", json::object());
  // The host's events are handled in order: once a dial that appears after it has its face, the
  // plugin has forgotten "gone", and the application may go.
  send("willAppear", "marker", json::object());
  if (!wait_feedback("marker", 1)) return fail("no setFeedback for a third dial");
  app.reset();
  if (!wait_feedback("dial", 3)) return fail("the dial did not turn offline again");
  expect(feedback("dial")[2] == offline_face, "second offline face " + feedback("dial")[2].dump());
  expect(feedback("gone").size() == 1, "a dial that disappeared was still sent its face");
  expect(host_commands(host, "setState").empty(), "a dial was sent a key's setState");

  host.close();
  expect(plugin.wait(10s).has_value(), "the plugin did not exit after the host connection");
  expect(feedback("dial").size() == 3, "setFeedback repeated for the dial");
  if (!problems.empty()) problems += transcript();
  return problems;
}

}  // namespace tarn::testing
