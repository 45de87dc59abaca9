// Host link: the input as one inbound text frame, dispatched to a recording plugin that answers
// each event with outbound commands (sent nowhere: there is no connection) and throws on some.
// Dispatch must never throw, must call the plugin at most once, and only for valid JSON whose
// "event" names one of the events recorded here.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_check.h"
#include "hostlink/ESDBasePlugin.h"
#include "hostlink/ESDConnectionManager.h"

namespace {

class RecordingPlugin : public ESDBasePlugin {
 public:
  int calls = 0;
  std::string last_event;

  void KeyDownForAction(const std::string& action, const std::string& context,
                        const nlohmann::json& payload, const std::string& deviceID) override {
    Record("keyDown", action + context + deviceID);
    m_connectionManager->SetTitle(action, context, 0);
    m_connectionManager->SetSettings(payload, context);
    MaybeThrow(action);
  }
  void KeyUpForAction(const std::string& action, const std::string& context,
                      const nlohmann::json& payload, const std::string& deviceID) override {
    Record("keyUp", action + context + deviceID);
    m_connectionManager->SetImage(action, context, 1);
    m_connectionManager->SendToPropertyInspector(action, context, payload);
    MaybeThrow(context);
  }
  void WillAppearForAction(const std::string& action, const std::string& context,
                           const nlohmann::json& payload, const std::string& deviceID) override {
    Record("willAppear",
           action + context + deviceID +
               payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    m_connectionManager->SetState(1, context);
  }
  void WillDisappearForAction(const std::string& action, const std::string& context,
                              const nlohmann::json&, const std::string& deviceID) override {
    Record("willDisappear", action + context + deviceID);
    m_connectionManager->ShowAlertForContext(context);
  }
  void DeviceDidConnect(const std::string& deviceID, const nlohmann::json& deviceInfo) override {
    Record("deviceDidConnect", deviceID);
    m_connectionManager->SwitchToProfile(deviceID, deviceInfo.is_object() ? "p" : "");
  }
  void DeviceDidDisconnect(const std::string& deviceID) override {
    Record("deviceDidDisconnect", deviceID);
    m_connectionManager->LogMessage(deviceID);
  }
  void SendToPlugin(const std::string& action, const std::string& context,
                    const nlohmann::json& payload, const std::string&) override {
    Record("sendToPlugin", action + context);
    m_connectionManager->ShowOKForContext(context);
    m_connectionManager->SendToPropertyInspector(action, context, payload);
  }
  void DialDownForAction(const std::string& action, const std::string& context,
                         const nlohmann::json& payload, const std::string& deviceID) override {
    Record("dialDown", action + context + deviceID);
    m_connectionManager->SetFeedback(payload, context);
    MaybeThrow(action);
  }
  void DialUpForAction(const std::string& action, const std::string& context, const nlohmann::json&,
                       const std::string& deviceID) override {
    Record("dialUp", action + context + deviceID);
  }
  void DialRotateForAction(const std::string& action, const std::string& context,
                           const nlohmann::json& payload, const std::string& deviceID) override {
    Record("dialRotate", action + context + deviceID);
    m_connectionManager->SetFeedback({{"value", payload.value("ticks", 0)}}, context);
  }
  void TouchTapForAction(const std::string& action, const std::string& context,
                         const nlohmann::json& payload, const std::string& deviceID) override {
    Record("touchTap", action + context + deviceID);
    m_connectionManager->SetFeedback({{"title", payload.is_object() ? "object" : "none"}}, context);
    MaybeThrow(context);
  }
  void DidReceiveGlobalSettings(const nlohmann::json& payload) override {
    Record("didReceiveGlobalSettings", "");
    m_connectionManager->SetGlobalSettings(payload);
    m_connectionManager->GetGlobalSettings();
  }
  void PropertyInspectorDidAppear(const std::string& action, const std::string& context,
                                  const std::string& deviceID) override {
    Record("propertyInspectorDidAppear", action + context + deviceID);
    MaybeThrow(context);
  }
  void PropertyInspectorDidDisappear(const std::string& action, const std::string& context,
                                     const std::string& deviceID) override {
    Record("propertyInspectorDidDisappear", action + context + deviceID);
  }

 private:
  void Record(const char* event, const std::string& texts) {
    ++calls;
    last_event = event;
    FUZZ_CHECK(texts.size() < (1u << 30));
  }
  static void MaybeThrow(const std::string& text) {
    if (!text.empty() && text.back() == '!') throw std::runtime_error("plugin failure");
  }
};

// The event name of a frame that must reach the plugin, or "" when none must.
std::string expected_event(const std::string& frame) {
  const nlohmann::json message = nlohmann::json::parse(frame, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return "";
  const auto event = message.find("event");
  if (event == message.end() || !event->is_string()) return "";
  const std::string name = event->get<std::string>();
  for (const char* known : {"keyDown", "keyUp", "willAppear", "willDisappear", "deviceDidConnect",
                            "deviceDidDisconnect", "sendToPlugin", "didReceiveGlobalSettings",
                            "propertyInspectorDidAppear", "propertyInspectorDidDisappear",
                            "dialDown", "dialUp", "dialRotate", "touchTap"}) {
    if (name == known) return name;
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string frame(reinterpret_cast<const char*>(data), size);
  RecordingPlugin plugin;
  ESDConnectionManager manager(12345, "plugin-uuid", "registerPlugin", "{}", &plugin);
  manager.DispatchTextFrame(frame);

  const std::string expected = expected_event(frame);
  FUZZ_CHECK(plugin.calls == (expected.empty() ? 0 : 1));
  FUZZ_CHECK(plugin.last_event == expected);
  return 0;
}
