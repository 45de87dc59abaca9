#include "tests/support/slow_link.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/plugin_transcript.h"
#include "tests/support/ws_peer.h"

namespace tarn::testing {
namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
using std::chrono::milliseconds;

constexpr const char* kActionPrefix = "com.brightwick.tarnvistrel.channel";

milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

std::string ms_text(const std::optional<milliseconds>& value) {
  return value ? std::to_string(value->count()) + " ms" : std::string("never");
}

}  // namespace

const std::vector<SlowLinkCase>& slow_link_cases() {
  using namespace std::chrono_literals;
  static const std::vector<SlowLinkCase> cases = {
      {"400 ms handshake, no press", 400ms, 0, 1, 0, 2500ms},
      {"400 ms handshake, 20 presses 0.3 s apart", 400ms, 20, 3, 17, std::nullopt},
      {"2.5 s handshake, 20 presses 0.3 s apart", 2500ms, 20, 4, 0, std::nullopt},
  };
  return cases;
}

std::string slow_link_problems(const SlowLinkCase& slow_case, const SlowLinkResult& result) {
  std::string problems;
  const auto expect = [&problems](bool holds, const std::string& what) {
    if (!holds) problems += what + "\n";
  };
  expect(result.registered, "the plugin did not register");
  expect(result.opened, "the link never opened");
  expect(result.connections <= slow_case.max_connections,
         std::to_string(result.connections) + " connections, at most " +
             std::to_string(slow_case.max_connections) + " expected");
  expect(result.delivered >= slow_case.min_delivered,
         std::to_string(result.delivered) + " presses delivered, at least " +
             std::to_string(slow_case.min_delivered) + " expected");
  expect(result.silent == 0, std::to_string(result.silent) + " presses lost without an alert");
  expect(result.in_order, "presses arrived out of order or twice");
  expect(result.ready_after.has_value(), "the key never turned ready");
  if (slow_case.ready_within && result.ready_after) {
    expect(*result.ready_after <= *slow_case.ready_within,
           "ready after " + ms_text(result.ready_after) + ", expected within " +
               ms_text(slow_case.ready_within));
  }
  expect(result.exit_after.has_value(), "the plugin did not exit after the host connection");
  return problems;
}

std::string describe(const SlowLinkResult& r) {
  return "connections " + std::to_string(r.connections) + ", delivered " +
         std::to_string(r.delivered) + ", alerted " + std::to_string(r.alerted) + ", silent " +
         std::to_string(r.silent) + ", ready after " + ms_text(r.ready_after) + ", exit after " +
         ms_text(r.exit_after);
}

SlowLinkResult run_slow_link(const SlowLinkSetup& setup) {
  SlowLinkResult result;
  WsPeer app;
  HandshakeDelay slow(app.port(), setup.handshake);
  const std::filesystem::path config = std::filesystem::path(setup.home) /
                                       "Library/Application Support/TarnVistrel/config_1_10.json";
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << json({{"streamdeck_ip", "127.0.0.1"},
                                 {"streamdeck_port", std::to_string(slow.port())}})
                               .dump(4);

  WsPeer host;
  std::vector<std::string> args = setup.prefix;
  for (const std::string& arg :
       {std::string("-port"), std::to_string(host.port()), std::string("-pluginUUID"),
        std::string("SLOWLINKTEST"), std::string("-registerEvent"), std::string("registerPlugin"),
        std::string("-info"), std::string(R"({"application":{"language":"en"}})")}) {
    args.push_back(arg);
  }
  const Clock::time_point started = Clock::now();
  PluginTranscript output;
  ChildProcess plugin;
  const bool launched =
      plugin.start(setup.program, args, {{"HOME", setup.home}}, output.sink(), setup.working_folder);
  const auto transcript = [&] { return output.text(host); };
  if (!launched) {
    result.transcript = plugin.error();
    return result;
  }
  result.registered = host.wait_for_frames(1, std::chrono::seconds(20));

  const auto send = [&host](const char* event, const std::string& context, int number) {
    host.send_text(json({{"action", kActionPrefix + std::to_string(number)},
                         {"event", event},
                         {"context", context},
                         {"device", "DEVICE"},
                         {"payload", {{"settings", json::object()}, {"state", 1}}}})
                       .dump());
  };
  const std::string ready =
      json({{"context", "shown"}, {"event", "setState"}, {"payload", {{"state", 0}}}}).dump();
  const Clock::time_point appeared = Clock::now();
  send("willAppear", "shown", 1);
  std::thread watch([&] {
    if (eventually(
            [&] {
              for (const std::string& text : host.texts()) {
                if (text == ready) return true;
              }
              return false;
            },
            std::chrono::seconds(20))) {
      result.ready_after = since(appeared);
    }
  });

  for (int n = 0; n < setup.presses; ++n) {
    if (n > 0) std::this_thread::sleep_for(setup.gap);  // the pace of a person pressing
    send("keyDown", "p" + std::to_string(n), n);
  }

  // Every press either arrives or is alerted; a press waits at most about a second.
  const auto settle = [&] {
    std::set<int> delivered;
    result.in_order = true;
    int last = -1;
    for (const std::string& text : app.texts()) {
      const json frame = json::parse(text, nullptr, false);
      if (!frame.is_object() || !frame.contains("action")) continue;
      const int number = frame["action"].get<int>();
      result.in_order = result.in_order && number > last;
      last = number;
      delivered.insert(number);
    }
    std::set<int> alerted;
    for (const std::string& text : host.texts()) {
      const json message = json::parse(text, nullptr, false);
      if (!message.is_object() || message.value("event", "") != "showAlert") continue;
      const std::string context = message.value("context", "");
      if (context.size() > 1 && context[0] == 'p') alerted.insert(std::stoi(context.substr(1)));
    }
    result.delivered = static_cast<int>(delivered.size());
    result.alerted = static_cast<int>(alerted.size());
    result.silent = 0;
    for (int n = 0; n < setup.presses; ++n) {
      if (delivered.count(n) == 0 && alerted.count(n) == 0) ++result.silent;
    }
    return result.silent == 0;
  };
  eventually(settle, std::chrono::seconds(20));
  settle();

  // The link opens in the end (a press that was alerted may have come before it did).
  result.opened = app.wait_for_opens(1, std::chrono::seconds(20));
  const Clock::time_point counted_until = started + setup.count_connections_for;
  if (Clock::now() < counted_until) std::this_thread::sleep_for(counted_until - Clock::now());
  for (const Clock::time_point accepted : slow.accept_times()) {
    if (accepted < counted_until) ++result.connections;
  }
  watch.join();

  host.close(1000);
  const Clock::time_point closed = Clock::now();
  if (plugin.wait(std::chrono::seconds(20))) result.exit_after = since(closed);
  result.transcript = transcript();
  return result;
}

}  // namespace tarn::testing
