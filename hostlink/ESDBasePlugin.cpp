#include "hostlink/ESDBasePlugin.h"

#include <nlohmann/json.hpp>

ESDBasePlugin::~ESDBasePlugin() = default;

void ESDBasePlugin::KeyDownForAction(const std::string&, const std::string&, const nlohmann::json&,
                                     const std::string&) {}

void ESDBasePlugin::KeyUpForAction(const std::string&, const std::string&, const nlohmann::json&,
                                   const std::string&) {}

void ESDBasePlugin::WillAppearForAction(const std::string&, const std::string&,
                                        const nlohmann::json&, const std::string&) {}

void ESDBasePlugin::WillDisappearForAction(const std::string&, const std::string&,
                                           const nlohmann::json&, const std::string&) {}

void ESDBasePlugin::DeviceDidConnect(const std::string&, const nlohmann::json&) {}

void ESDBasePlugin::DeviceDidDisconnect(const std::string&) {}

void ESDBasePlugin::SendToPlugin(const std::string&, const std::string&, const nlohmann::json&,
                                 const std::string&) {}

void ESDBasePlugin::DialDownForAction(const std::string&, const std::string&, const nlohmann::json&,
                                      const std::string&) {}

void ESDBasePlugin::DialUpForAction(const std::string&, const std::string&, const nlohmann::json&,
                                    const std::string&) {}

void ESDBasePlugin::DialRotateForAction(const std::string&, const std::string&,
                                        const nlohmann::json&, const std::string&) {}

void ESDBasePlugin::TouchTapForAction(const std::string&, const std::string&, const nlohmann::json&,
                                      const std::string&) {}

void ESDBasePlugin::SystemDidWakeUp() {}

void ESDBasePlugin::DidRegister() {}

void ESDBasePlugin::DidReceiveGlobalSettings(const nlohmann::json&) {}

void ESDBasePlugin::PropertyInspectorDidAppear(const std::string&, const std::string&,
                                               const std::string&) {}

void ESDBasePlugin::PropertyInspectorDidDisappear(const std::string&, const std::string&,
                                                  const std::string&) {}
