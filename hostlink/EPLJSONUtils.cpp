#include "hostlink/EPLJSONUtils.h"

namespace EPLJSONUtils {

std::string GetStringByName(const nlohmann::json& json, const std::string& name,
                            const std::string& defaultValue) {
  if (!json.is_object()) return defaultValue;
  auto member = json.find(name);
  if (member == json.end() || !member->is_string()) return defaultValue;
  return member->get<std::string>();
}

bool GetObjectByName(const nlohmann::json& json, const std::string& name, nlohmann::json& result) {
  if (!json.is_object()) return false;
  auto member = json.find(name);
  if (member == json.end() || !member->is_object()) return false;
  result = *member;
  return true;
}

}  // namespace EPLJSONUtils
