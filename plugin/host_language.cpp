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
