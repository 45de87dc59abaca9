// The plugin's one WebSocket connection to the Stream Deck host on 127.0.0.1: registers the
// plugin, turns each host event into one call on an ESDBasePlugin and sends the plugin's commands.
// Run() is the event loop and delivers every event on its calling thread, one at a time; the
// outbound commands may be called from any thread.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

class ESDBasePlugin;

class ESDConnectionManager {
 public:
  /// Keeps port, plugin identifier, registration event and `plugin` (not owned; null is allowed
  /// here, events that arrive while it is null are dropped) and gives the plugin its
  /// back-reference to this manager. `info` is not kept. Connects nothing yet.
  ESDConnectionManager(int port, const std::string& pluginUUID, const std::string& registerEvent,
                       const std::string& info, ESDBasePlugin* plugin);
  ~ESDConnectionManager();
  ESDConnectionManager(const ESDConnectionManager&) = delete;
  ESDConnectionManager& operator=(const ESDConnectionManager&) = delete;

  /// Connects to "ws://127.0.0.1:<port>" (resource "/"), sends {"event":registerEvent,
  /// "uuid":pluginUUID} once the connection is open, then calls the plugin's DidRegister, and
  /// handles network events on the calling
  /// thread until the connection has failed or closed. Returns silently, without sending,
  /// when the port does not form a valid address (0, negative, above 65535) and on any
  /// WebSocket-layer error. A manager runs one connection in its life: a second call returns at
  /// once.
  void Run();

  /// Handles one inbound text frame as Run() does, without any socket: parses `frameText` as
  /// JSON and calls the matching event operation of the plugin. Invalid JSON, an unknown or
  /// wrong-case "event", and any exception thrown by the plugin are absorbed: nothing is called
  /// or the call's exception is discarded. Never throws.
  void DispatchTextFrame(const std::string& frameText);

  /// Outbound commands. Each sends one compact JSON text frame with members in byte-wise
  /// name order, to the open connection; without one, or when the send fails, the frame is lost
  /// silently. Every text must be valid UTF-8, otherwise nlohmann::json::type_error is thrown.
  ///
  ///   SetTitle("Hi", "ctx", 0) ->
  ///   {"context":"ctx","event":"setTitle","payload":{"target":0,"title":"Hi"}} SetImage("AAA",
  ///   "ctx", 1) -> ... "payload":{"image":"data:image/png;base64,AAA","target":1}
  ///   ShowAlertForContext("ctx") -> {"context":"ctx","event":"showAlert"}
  ///   SwitchToProfile("dev", "") -> {"context":<plugin
  ///   identifier>,"device":"dev","event":"switchToProfile"} LogMessage("hi") ->
  ///   {"event":"logMessage","payload":{"message":"hi"}}
  void SetTitle(const std::string& title, const std::string& context, int target);
  /// `base64Image` is sent unchanged when empty or when it starts with "data:image/png;base64,";
  /// otherwise that prefix is put in front of it.
  void SetImage(const std::string& base64Image, const std::string& context, int target);
  void ShowAlertForContext(const std::string& context);
  void ShowOKForContext(const std::string& context);
  /// "payload" is `settings` itself, whatever its kind.
  void SetSettings(const nlohmann::json& settings, const std::string& context);
  void SetState(int state, const std::string& context);
  /// What the display of the dial `context` shows, by the names of its layout's items; "payload"
  /// is `payload` itself, whatever its kind.
  ///   SetFeedback({{"title","Solo"},{"value",""}}, "ctx") ->
  ///   {"context":"ctx","event":"setFeedback","payload":{"title":"Solo","value":""}}
  void SetFeedback(const nlohmann::json& payload, const std::string& context);
  /// "payload" is `payload` itself, whatever its kind.
  void SendToPropertyInspector(const std::string& action, const std::string& context,
                               const nlohmann::json& payload);
  /// Sends nothing when `deviceID` is empty; leaves "payload" out when `profileName` is empty.
  void SwitchToProfile(const std::string& deviceID, const std::string& profileName);
  /// Sends nothing when `message` is empty.
  void LogMessage(const std::string& message);
  /// Asks the host for the plugin's global settings; they arrive as "didReceiveGlobalSettings".
  ///   {"context":<plugin identifier>,"event":"getGlobalSettings"}
  void GetGlobalSettings();
  /// Stores `settings` (any JSON value, sent whole) as the plugin's global settings.
  ///   {"context":<plugin identifier>,"event":"setGlobalSettings","payload":settings}
  void SetGlobalSettings(const nlohmann::json& settings);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
