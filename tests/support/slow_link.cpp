#include "tests/support/slow_link.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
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

}  // namespace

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
  std::mutex output_mutex;
  std::string output;
  ChildProcess plugin;
  const bool launched = plugin.start(
      setup.program, args, {{"HOME", setup.home}},
      [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(output_mutex);
        output += "  " + std::to_string(since(started).count()) + " ms " + line + "\n";
      },
      setup.working_folder);
  const auto transcript = [&] {
    std::string text = "plugin output:\n";
    {
      std::lock_guard<std::mutex> lock(output_mutex);
      text += output;
    }
    text += "host received:\n";
    for (const std::string& frame : host.texts()) text += "  " + frame + "\n";
    return text;
  };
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
