// Lenient member access for nlohmann JSON objects, used to take host messages and language files
// apart. Stateless; safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace EPLJSONUtils {

/// The member `name` of `json` when `json` is an object and that member is a JSON string;
/// otherwise a copy of `defaultValue`. Never converts: a number member gives the default. Names
/// match exactly and case-sensitively. Never throws for a missing or mistyped member.
///   {"a":"x"},"a" -> "x"   {"a":""},"a" -> ""   {"a":5},"a" -> default   [..] or null -> default
std::string GetStringByName(const nlohmann::json& json, const std::string& name,
                            const std::string& defaultValue);

/// When `json` is an object whose member `name` is a JSON object, copies that object into
/// `result` and returns true; otherwise returns false and leaves `result` untouched.
///   {"p":{}},"p" -> true, result {}     {"p":[1]},"p" -> false, result unchanged
bool GetObjectByName(const nlohmann::json& json, const std::string& name, nlohmann::json& result);

}  // namespace EPLJSONUtils
