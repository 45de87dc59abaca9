#include "hostlink/ESDConnectionManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "hostlink/ESDBasePlugin.h"
#include "tests/support/ws_peer.h"

namespace {

using nlohmann::json;
using tarn::testing::WsPeer;
using namespace std::chrono_literals;

// Records every event call as one line "Operation|arg|arg..." (JSON arguments serialised), and
// the thread it came on. Throws from KeyDownForAction when asked to.
class RecordingPlugin : public ESDBasePlugin {
 public:
  void KeyDownForAction(const std::string& action, const std::string& context, const json& payload,
                        const std::string& deviceID) override {
    Record("KeyDownForAction|" + action + "|" + context + "|" + payload.dump() + "|" + deviceID);
    if (m_throwOnKeyDown) throw std::invalid_argument("stoi");
  }
  void KeyUpForAction(const std::string& action, const std::string& context, const json& payload,
                      const std::string& deviceID) override {
    Record("KeyUpForAction|" + action + "|" + context + "|" + payload.dump() + "|" + deviceID);
  }
  void WillAppearForAction(const std::string& action, const std::string& context,
                           const json& payload, const std::string& deviceID) override {
    Record("WillAppearForAction|" + action + "|" + context + "|" + payload.dump() + "|" + deviceID);
  }
  void WillDisappearForAction(const std::string& action, const std::string& context,
                              const json& payload, const std::string& deviceID) override {
    Record("WillDisappearForAction|" + action + "|" + context + "|" + payload.dump() + "|" +
           deviceID);
  }
  void DeviceDidConnect(const std::string& deviceID, const json& deviceInfo) override {
    Record("DeviceDidConnect|" + deviceID + "|" + deviceInfo.dump());
  }
  void DeviceDidDisconnect(const std::string& deviceID) override {
    Record("DeviceDidDisconnect|" + deviceID);
  }
  void SendToPlugin(const std::string& action, const std::string& context, const json& payload,
                    const std::string& deviceID) override {
    Record("SendToPlugin|" + action + "|" + context + "|" + payload.dump() + "|" + deviceID);
  }
  void DialDownForAction(const std::string& action, const std::string& context,
                         const json& payload, const std::string& deviceID) override {
    Record("DialDownForAction|" + action + "|" + context + "|" + payload.dump() + "|" + deviceID);
  }
  void DialUpForAction(const std::string& action, const std::string& context, const json& payload,
                       const std::string& deviceID) override {
    Record("DialUpForAction|" + action + "|" + context + "|" + payload.dump() + "|" + deviceID);
  }
  void DialRotateForAction(const std::string& action, const std::string& context,
                           const json& payload, const std::string& deviceID) override {
    Record("DialRotateForAction|" + action + "|" + context + "|" + payload.dump() + "|" +
           deviceID);
  }
  void TouchTapForAction(const std::string& action, const std::string& context,
                         const json& payload, const std::string& deviceID) override {
    Record("TouchTapForAction|" + action + "|" + context + "|" + payload.dump() + "|" + deviceID);
  }
  void SystemDidWakeUp() override { Record("SystemDidWakeUp"); }
  void DidReceiveGlobalSettings(const json& payload) override {
    Record("DidReceiveGlobalSettings|" + payload.dump());
  }
  void PropertyInspectorDidAppear(const std::string& action, const std::string& context,
                                  const std::string& deviceID) override {
    Record("PropertyInspectorDidAppear|" + action + "|" + context + "|" + deviceID);
  }
  void PropertyInspectorDidDisappear(const std::string& action, const std::string& context,
                                     const std::string& deviceID) override {
    Record("PropertyInspectorDidDisappear|" + action + "|" + context + "|" + deviceID);
  }

  ESDConnectionManager* Manager() const { return m_connectionManager; }
  void ThrowOnKeyDown() { m_throwOnKeyDown = true; }

  bool WaitForCalls(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 5s, [&] { return m_calls.size() >= count; });
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }

 private:
  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
    m_threads.push_back(std::this_thread::get_id());
    m_changed.notify_all();
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
  std::vector<std::thread::id> m_threads;
  std::atomic<bool> m_throwOnKeyDown{false};
};

// Runs manager.Run() on a thread of its own; Finished() waits for it to return.
class Runner {
 public:
  explicit Runner(ESDConnectionManager& manager)
      : m_done(m_finished.get_future()), m_thread([this, &manager] {
          manager.Run();
          m_finished.set_value();
        }) {}
  ~Runner() {
    if (Finished(5s)) {
      m_thread.join();
    } else {
      ADD_FAILURE() << "Run() did not return";
      m_thread.detach();
    }
  }
  bool Finished(std::chrono::milliseconds timeout) {
    return m_done.wait_for(timeout) == std::future_status::ready;
  }
  std::thread::id Id() const { return m_thread.get_id(); }

 private:
  std::promise<void> m_finished;
  std::future<void> m_done;
  std::thread m_thread;
};

constexpr char kUuid[] =
    "\xc3\x85"
    "BC-123";  // "ÅBC-123": sent as raw UTF-8, not escaped
constexpr char kRegisterEvent[] = "registerPlugin";

// A host peer, a recording plugin and a manager connected to the peer, registered.
struct LiveLink {
  WsPeer host;
  RecordingPlugin plugin;
  ESDConnectionManager manager{host.port(), kUuid, kRegisterEvent, "{}", &plugin};
  Runner runner{manager};

  LiveLink() { EXPECT_TRUE(host.wait_for_frames(1)) << "no registration"; }
  ~LiveLink() { host.close(); }
};

TEST(ESDConnectionManager, ConstructorGivesThePluginItsManager) {
  RecordingPlugin plugin;
  EXPECT_EQ(plugin.Manager(), nullptr);
  ESDConnectionManager manager(1, kUuid, kRegisterEvent, "{}", &plugin);
  EXPECT_EQ(plugin.Manager(), &manager);
}

TEST(ESDConnectionManager, RegistersWithOneExactTextFrame) {
  LiveLink link;
  const std::vector<tarn::testing::WsFrame> frames = link.host.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].text);
  EXPECT_EQ(frames[0].payload,
            std::string(R"({"event":"registerPlugin","uuid":")") + kUuid + "\"}");
  EXPECT_EQ(link.host.user_agent(), "WebSocket++/0.8.1");
  EXPECT_EQ(link.host.resource(), "/");
}

TEST(ESDConnectionManager, DispatchesEachEventToItsCallbackWithLenientFields) {
  struct Row {
    const char* frame;
    const char* call;  // "" when the frame must be dropped
  } rows[] = {
      {R"({"event":"keyDown","action":"a.b1","context":"c","device":"d","payload":{"x":1}})",
       R"(KeyDownForAction|a.b1|c|{"x":1}|d)"},
      {R"({"event":"keyDown","context":"c","device":"d"})", "KeyDownForAction||c|null|d"},
      {R"({"event":"keyDown","action":7,"context":null,"device":["d"],"payload":[1]})",
       "KeyDownForAction|||null|"},
      {R"({"event":"keyDown","action":"a","payload":"text"})", "KeyDownForAction|a||null|"},
      {R"({"event":"keyDown","action":"a","payload":{}})", "KeyDownForAction|a||{}|"},
      {R"({"event":"keyUp","action":"a","context":"c","device":"d","payload":{"s":0}})",
       R"(KeyUpForAction|a|c|{"s":0}|d)"},
      {R"({"event":"willAppear","action":"a","context":"c","device":"d"})",
       "WillAppearForAction|a|c|null|d"},
      {R"({"event":"willDisappear","action":"a","context":"c","device":"d"})",
       "WillDisappearForAction|a|c|null|d"},
      {R"({"event":"sendToPlugin","action":"a","context":"c","payload":{"k":"v"}})",
       R"(SendToPlugin|a|c|{"k":"v"}|)"},
      {R"({"event":"deviceDidConnect","device":"d","deviceInfo":{"type":0},"payload":{"p":1}})",
       R"(DeviceDidConnect|d|{"type":0})"},
      {R"({"event":"deviceDidConnect","device":"d","deviceInfo":"x"})", "DeviceDidConnect|d|null"},
      {R"({"event":"deviceDidDisconnect","device":"d","deviceInfo":{"type":0}})",
       "DeviceDidDisconnect|d"},
      {R"({"device":"d","event":"keyUp","extra":[1,{"deep":true}]})", "KeyUpForAction|||null|d"},
      {R"({"event":"dialDown","action":"a","context":"c","device":"d",)"
       R"("payload":{"controller":"Encoder","coordinates":{"column":1,"row":0}}})",
       R"(DialDownForAction|a|c|{"controller":"Encoder","coordinates":{"column":1,"row":0}}|d)"},
      {R"({"event":"dialUp","action":"a","context":"c","device":"d"})",
       "DialUpForAction|a|c|null|d"},
      {R"({"event":"dialRotate","action":"a","context":"c","payload":{"pressed":true,"ticks":-3}})",
       R"(DialRotateForAction|a|c|{"pressed":true,"ticks":-3}|)"},
      {R"({"event":"touchTap","action":"a","context":"c","payload":{"hold":true,"tapPos":[7,50]}})",
       R"(TouchTapForAction|a|c|{"hold":true,"tapPos":[7,50]}|)"},
      {R"({"event":"touchTap","context":"c","payload":[1]})", "TouchTapForAction||c|null|"},
      {R"({"event":"DialDown","action":"a"})", ""},
      {R"({"event":"dialPress","action":"a"})", ""},
      {R"({"event":"touchtap","action":"a"})", ""},
      {R"({"event":"systemDidWakeUp"})", "SystemDidWakeUp"},
      {R"({"event":"systemDidWakeUp","context":"c","device":"d","payload":[]})", "SystemDidWakeUp"},
      {R"({"event":"SystemDidWakeUp"})", ""},
      {R"({"event":"didReceiveGlobalSettings","payload":{"settings":{"a":1}}})",
       R"(DidReceiveGlobalSettings|{"settings":{"a":1}})"},
      {R"({"event":"didReceiveGlobalSettings","payload":"x"})", "DidReceiveGlobalSettings|null"},
      {R"({"event":"propertyInspectorDidAppear","action":"a","context":"c","device":"d"})",
       "PropertyInspectorDidAppear|a|c|d"},
      {R"({"event":"propertyInspectorDidDisappear","action":"a","context":"c"})",
       "PropertyInspectorDidDisappear|a|c|"},
      {R"({"event":"PropertyInspectorDidAppear","action":"a"})", ""},
      {R"({"event":"systemWillSleep"})", ""},
      {R"({"event":"KeyDown","action":"a"})", ""},
      {R"({"event":"keydown","action":"a"})", ""},
      {R"({"event":"keyDown ","action":"a"})", ""},
      {R"({"event":"titleParametersDidChange","action":"a"})", ""},
      {R"({"event":1,"action":"a"})", ""},
      {R"({"action":"a"})", ""},
      {R"(["keyDown"])", ""},
      {R"("keyDown")", ""},
      {R"({"event":"keyDown")", ""},
      {R"({"event":"keyDown"} x)", ""},
      {"", ""},
      {"\xff", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frame);
    RecordingPlugin plugin;
    ESDConnectionManager manager(1, kUuid, kRegisterEvent, "{}", &plugin);
    manager.DispatchTextFrame(row.frame);
    const std::vector<std::string> expected =
        *row.call ? std::vector<std::string>{row.call} : std::vector<std::string>{};
    EXPECT_EQ(plugin.Calls(), expected);
  }
}

// A plugin that asks for its global settings once it is registered: the request follows the
// registration on the same connection.
TEST(ESDConnectionManager, DidRegisterComesRightAfterTheRegistration) {
  class AskingPlugin : public ESDBasePlugin {
   public:
    void DidRegister() override { m_connectionManager->GetGlobalSettings(); }
  };
  WsPeer host;
  AskingPlugin plugin;
  ESDConnectionManager manager(host.port(), kUuid, kRegisterEvent, "{}", &plugin);
  {
    Runner runner(manager);
    ASSERT_TRUE(host.wait_for_frames(2));
    EXPECT_EQ(host.texts()[1],
              std::string(R"({"context":")") + kUuid + R"(","event":"getGlobalSettings"})");
    host.close();
  }
}

// A host that answers the registration at once, from the peer's own frame handler: the answer
// leaves without waiting for the handler to return.
TEST(ESDConnectionManager, EventSentFromTheHostsFrameHandlerArrives) {
  WsPeer host;
  std::promise<bool> sent;
  host.set_on_frame([&host, &sent](const tarn::testing::WsFrame& frame) {
    if (frame.payload.find("registerPlugin") == std::string::npos) return;
    sent.set_value(host.send_text(R"({"event":"dialUp","action":"a","context":"c"})"));
  });
  RecordingPlugin plugin;
  ESDConnectionManager manager(host.port(), kUuid, kRegisterEvent, "{}", &plugin);
  Runner runner(manager);
  auto answered = sent.get_future();
  ASSERT_EQ(answered.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(answered.get());
  ASSERT_TRUE(plugin.WaitForCalls(1));
  EXPECT_EQ(plugin.Calls()[0], "DialUpForAction|a|c|null|");
  host.close();
}

TEST(ESDConnectionManager, DispatchWithoutPluginDropsTheFrame) {
  ESDConnectionManager manager(1, kUuid, kRegisterEvent, "{}", nullptr);
  manager.DispatchTextFrame(R"({"event":"keyDown","action":"a"})");
}

TEST(ESDConnectionManager, DroppedFramesAndThrowingCallbacksLeaveTheConnectionUsable) {
  LiveLink link;
  link.plugin.ThrowOnKeyDown();
  ASSERT_TRUE(link.host.send_binary(R"({"event":"keyUp","action":"binary"})"));
  ASSERT_TRUE(link.host.send_text(R"({"event":"keyUp","action":)"));
  ASSERT_TRUE(link.host.send_text(R"({"event":"KeyUp","action":"case"})"));
  ASSERT_TRUE(link.host.send_text(R"({"event":"keyDown","action":"throws"})"));
  ASSERT_TRUE(link.host.send_text(R"({"event":"keyDown","action":"throws again"})"));
  ASSERT_TRUE(link.host.send_text(R"({"event":"keyUp","action":"delivered"})"));
  ASSERT_TRUE(link.plugin.WaitForCalls(3));
  EXPECT_EQ(link.plugin.Calls(), (std::vector<std::string>{"KeyDownForAction|throws||null|",
                                                           "KeyDownForAction|throws again||null|",
                                                           "KeyUpForAction|delivered||null|"}));
  for (std::thread::id id : link.plugin.Threads()) EXPECT_EQ(id, link.runner.Id());
  EXPECT_EQ(link.host.closes(), 0);
}

TEST(ESDConnectionManager, CommandsSendTheirExactTexts) {
  const std::string uuid = kUuid;
  struct Row {
    const char* name;
    std::function<void(ESDConnectionManager&)> command;
    std::string sent;  // "" when nothing may be sent
  } rows[] = {
      {"SetTitle", [](auto& m) { m.SetTitle("Ch 1", "ctx", 0); },
       R"({"context":"ctx","event":"setTitle","payload":{"target":0,"title":"Ch 1"}})"},
      {"SetTitle escapes", [](auto& m) { m.SetTitle("q\"b\\n\n\x01/\xc3\xa9", "ctx", 2); },
       "{\"context\":\"ctx\",\"event\":\"setTitle\",\"payload\":{\"target\":2,"
       "\"title\":\"q\\\"b\\\\n\\n\\u0001/\xc3\xa9\"}}"},
      {"SetImage bare", [](auto& m) { m.SetImage("iVBO", "ctx", 1); },
       R"({"context":"ctx","event":"setImage","payload":{"image":"data:image/png;base64,iVBO","target":1}})"},
      {"SetImage prefixed", [](auto& m) { m.SetImage("data:image/png;base64,iVBO", "ctx", 0); },
       R"({"context":"ctx","event":"setImage","payload":{"image":"data:image/png;base64,iVBO","target":0}})"},
      {"SetImage empty", [](auto& m) { m.SetImage("", "ctx", 0); },
       R"({"context":"ctx","event":"setImage","payload":{"image":"","target":0}})"},
      {"SetImage prefix later", [](auto& m) { m.SetImage("xdata:image/png;base64,", "c", 0); },
       R"({"context":"c","event":"setImage","payload":{"image":"data:image/png;base64,xdata:image/png;base64,","target":0}})"},
      {"SetImage prefix cut short", [](auto& m) { m.SetImage("data:image/png;base64", "c", 0); },
       R"({"context":"c","event":"setImage","payload":{"image":"data:image/png;base64,data:image/png;base64","target":0}})"},
      {"ShowAlertForContext", [](auto& m) { m.ShowAlertForContext("ctx"); },
       R"({"context":"ctx","event":"showAlert"})"},
      {"ShowOKForContext", [](auto& m) { m.ShowOKForContext(""); },
       R"({"context":"","event":"showOk"})"},
      {"SetSettings object",
       [](auto& m) { m.SetSettings(json::parse(R"({"z":{"b":1,"a":[true]},"m":1.5})"), "ctx"); },
       R"({"context":"ctx","event":"setSettings","payload":{"m":1.5,"z":{"a":[true],"b":1}}})"},
      {"SetSettings array",
       [](auto& m) {
         m.SetSettings(json::array({1, "x"}), "ctx");
       },
       R"({"context":"ctx","event":"setSettings","payload":[1,"x"]})"},
      {"SetState", [](auto& m) { m.SetState(-3, "ctx"); },
       R"({"context":"ctx","event":"setState","payload":{"state":-3}})"},
      {"SetFeedback",
       [](auto& m) {
         m.SetFeedback(json{{"value", ""}, {"title", "Solo"}, {"icon", "images/actions/Solo.svg"}},
                       "dial");
       },
       R"({"context":"dial","event":"setFeedback","payload":{"icon":"images/actions/Solo.svg","title":"Solo","value":""}})"},
      {"SetFeedback empty", [](auto& m) { m.SetFeedback(json::object(), "dial"); },
       R"({"context":"dial","event":"setFeedback","payload":{}})"},
      {"SendToPropertyInspector",
       [](auto& m) {
         m.SendToPropertyInspector("act", "ctx", json{{"k", "v"}});
       },
       R"({"action":"act","context":"ctx","event":"sendToPropertyInspector","payload":{"k":"v"}})"},
      {"SwitchToProfile no device", [](auto& m) { m.SwitchToProfile("", "P"); }, ""},
      {"SwitchToProfile no profile", [](auto& m) { m.SwitchToProfile("dev", ""); },
       R"({"context":")" + uuid + R"(","device":"dev","event":"switchToProfile"})"},
      {"SwitchToProfile", [](auto& m) { m.SwitchToProfile("dev", "P"); },
       R"({"context":")" + uuid +
           R"(","device":"dev","event":"switchToProfile","payload":{"profile":"P"}})"},
      {"GetGlobalSettings", [](auto& m) { m.GetGlobalSettings(); },
       R"({"context":")" + uuid + R"(","event":"getGlobalSettings"})"},
      {"SetGlobalSettings",
       [](auto& m) {
         m.SetGlobalSettings(json{{"b", 2}, {"a", "x"}});
       },
       R"({"context":")" + uuid + R"(","event":"setGlobalSettings","payload":{"a":"x","b":2}})"},
      {"LogMessage empty", [](auto& m) { m.LogMessage(""); }, ""},
      {"LogMessage", [](auto& m) { m.LogMessage("hi there"); },
       R"({"event":"logMessage","payload":{"message":"hi there"}})"},
  };
  LiveLink link;
  // After each command a marker frame shows where that command's frame, if any, must be.
  for (const Row& row : rows) {
    row.command(link.manager);
    link.manager.LogMessage(row.name);
  }
  const std::size_t expected_count = 1 + 2 * std::size(rows) - 2;  // registration, two silent
  ASSERT_TRUE(link.host.wait_for_frames(expected_count));
  const std::vector<std::string> texts = link.host.texts();
  std::size_t next = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.sent.empty()) {
      ASSERT_LT(next, texts.size());
      EXPECT_EQ(texts[next++], row.sent);
    }
    ASSERT_LT(next, texts.size());
    const std::string marker =
        json{{"event", "logMessage"}, {"payload", {{"message", row.name}}}}.dump();
    EXPECT_EQ(texts[next++], marker);
  }
}

TEST(ESDConnectionManager, CommandsWithoutConnectionAreLostAndBadTextThrows) {
  RecordingPlugin plugin;
  ESDConnectionManager manager(1, kUuid, kRegisterEvent, "{}", &plugin);
  manager.SetTitle("t", "ctx", 0);
  manager.LogMessage("nobody listens");
  EXPECT_THROW(manager.SetTitle("\xff", "ctx", 0), json::type_error);
  EXPECT_THROW(manager.LogMessage("\xc3"), json::type_error);
}

TEST(ESDConnectionManager, RunReturnsWhenTheHostEndsTheConnection) {
  const std::function<void(WsPeer&)> endings[] = {
      [](WsPeer& host) { EXPECT_TRUE(host.close(1000)); },
      [](WsPeer& host) { EXPECT_TRUE(host.close(1001, "going away")); },
      [](WsPeer& host) { host.drop(); },
  };
  for (std::size_t i = 0; i < std::size(endings); ++i) {
    SCOPED_TRACE(i);
    LiveLink link;
    endings[i](link.host);
    EXPECT_TRUE(link.runner.Finished(5s));
  }
}

TEST(ESDConnectionManager, RunReturnsAtOnceWhenNoConnectionCanBeMade) {
  int unused_port = 0;
  {
    WsPeer closed;  // a port that was free a moment ago: nothing listens there now
    unused_port = closed.port();
  }
  for (int port : {0, -1, 65536, 70000, unused_port}) {
    SCOPED_TRACE(port);
    RecordingPlugin plugin;
    ESDConnectionManager manager(port, kUuid, kRegisterEvent, "{}", &plugin);
    Runner runner(manager);
    EXPECT_TRUE(runner.Finished(2s));
  }
}

TEST(ESDConnectionManager, SecondRunReturnsAtOnce) {
  auto link = std::make_unique<LiveLink>();
  link->host.close();
  ASSERT_TRUE(link->runner.Finished(5s));
  Runner again(link->manager);
  EXPECT_TRUE(again.Finished(2s));
  EXPECT_EQ(link->host.opens(), 1);
}

TEST(ESDConnectionManager, IdentifierThatIsNotUtf8EndsTheConnectionUnregistered) {
  WsPeer host;
  RecordingPlugin plugin;
  ESDConnectionManager manager(host.port(), "\xff\xfe", kRegisterEvent, "{}", &plugin);
  Runner runner(manager);
  EXPECT_TRUE(runner.Finished(5s));
  EXPECT_TRUE(host.wait_for_closes(1));  // opened, then closed by the plugin side
  EXPECT_TRUE(host.texts().empty());
}

}  // namespace
