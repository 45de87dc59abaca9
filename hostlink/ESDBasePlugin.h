// Interface between the host connection manager and a plugin. The manager calls the event
// operations on the thread that runs its event loop, one call at a time; a plugin reaches the
// manager through m_connectionManager to send commands back to the host.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

class ESDConnectionManager;

/// Receives the host's events. The base gives every event operation an empty body, so a plugin
/// overrides only what it handles. An exception leaving an event operation is caught and
/// discarded by the connection manager; the connection stays open.
class ESDBasePlugin {
 public:
  /// Leaves the connection manager reference null until a manager is created for this plugin.
  ESDBasePlugin() = default;
  virtual ~ESDBasePlugin();

  /// A key carrying `action` was pressed / released. `context` names the key instance,
  /// `payload` is the event's "payload" object (null when the host sent none or not an object),
  /// `deviceID` names the device.
  virtual void KeyDownForAction(const std::string& action, const std::string& context,
                                const nlohmann::json& payload, const std::string& deviceID);
  virtual void KeyUpForAction(const std::string& action, const std::string& context,
                              const nlohmann::json& payload, const std::string& deviceID);
  /// A key carrying `action` became visible / stopped being visible.
  virtual void WillAppearForAction(const std::string& action, const std::string& context,
                                   const nlohmann::json& payload, const std::string& deviceID);
  virtual void WillDisappearForAction(const std::string& action, const std::string& context,
                                      const nlohmann::json& payload, const std::string& deviceID);
  /// A device was connected; `deviceInfo` is the host's "deviceInfo" object or null.
  virtual void DeviceDidConnect(const std::string& deviceID, const nlohmann::json& deviceInfo);
  virtual void DeviceDidDisconnect(const std::string& deviceID);
  /// The property inspector of `action` sent `payload` to the plugin.
  virtual void SendToPlugin(const std::string& action, const std::string& context,
                            const nlohmann::json& payload, const std::string& deviceID);
  /// A dial carrying `action` was pushed ("dialDown") / released ("dialUp"). `payload` holds
  /// "controller" ("Encoder"), "coordinates" and "settings".
  virtual void DialDownForAction(const std::string& action, const std::string& context,
                                 const nlohmann::json& payload, const std::string& deviceID);
  virtual void DialUpForAction(const std::string& action, const std::string& context,
                               const nlohmann::json& payload, const std::string& deviceID);
  /// A dial carrying `action` was turned ("dialRotate"): `payload` "ticks" is the signed amount
  /// (positive clockwise), "pressed" whether the dial was held down while turning.
  virtual void DialRotateForAction(const std::string& action, const std::string& context,
                                   const nlohmann::json& payload, const std::string& deviceID);
  /// The touch strip above a dial carrying `action` was tapped ("touchTap"): `payload` "tapPos"
  /// is where ([x, y]), "hold" whether the touch was a long one.
  virtual void TouchTapForAction(const std::string& action, const std::string& context,
                                 const nlohmann::json& payload, const std::string& deviceID);
  /// The computer woke from sleep ("systemDidWakeUp"): connections the plugin keeps may have
  /// died silently meanwhile.
  virtual void SystemDidWakeUp();
  /// The registration has just been sent on the open connection, so commands now reach the host
  /// (for example `GetGlobalSettings`).
  virtual void DidRegister();
  /// The plugin's global settings ("didReceiveGlobalSettings"), in answer to `GetGlobalSettings`
  /// or after a property inspector changed them. `payload` is the event's "payload" object (its
  /// "settings" member holds the settings) or null.
  virtual void DidReceiveGlobalSettings(const nlohmann::json& payload);
  /// The property inspector of the key `context` carrying `action` became visible / was closed.
  virtual void PropertyInspectorDidAppear(const std::string& action, const std::string& context,
                                          const std::string& deviceID);
  virtual void PropertyInspectorDidDisappear(const std::string& action, const std::string& context,
                                             const std::string& deviceID);

 protected:
  /// Not owned. Set only by the ESDConnectionManager constructor; the base never uses it.
  ESDConnectionManager* m_connectionManager = nullptr;

 private:
  friend class ESDConnectionManager;
};
