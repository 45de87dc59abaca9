#include "plugin/host_language.h"

#include <nlohmann/json.hpp>

#include "hostlink/EPLJSONUtils.h"

std::string HostLanguage(const std::string& info) {
  std::string language = "en";
  try {
    const nlohmann::json infoJson = nlohmann::json::parse(info);
    nlohmann::json application;
    if (EPLJSONUtils::GetObjectByName(infoJson, "application", application)) {
      language = EPLJSONUtils::GetStringByName(application, "language", language);
    }
  } catch (...) {
    // Unreadable info: keep English.
  }
  return language;
}

HostPlatform HostPlatformOf(const std::string& info) {
  HostPlatform host;
  try {
    const nlohmann::json infoJson = nlohmann::json::parse(info);
    nlohmann::json application;
    if (EPLJSONUtils::GetObjectByName(infoJson, "application", application)) {
      host.platform = EPLJSONUtils::GetStringByName(application, "platform", "");
      host.version = EPLJSONUtils::GetStringByName(application, "platformVersion", "");
    }
  } catch (...) {
    // Unreadable info: nothing known.
  }
  return host;
}

bool HostPlatform::asks_for_local_network() const {
  if (platform != "mac") return false;
  int major = 0;
  std::size_t digits = 0;
  while (digits < version.size() && digits < 4 && version[digits] >= '0' &&
         version[digits] <= '9') {
    major = major * 10 + (version[digits] - '0');
    ++digits;
  }
  return digits > 0 && major >= 15;
}
