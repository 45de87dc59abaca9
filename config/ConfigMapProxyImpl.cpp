#include "config/ConfigMapProxyImpl.h"

#include <exception>
#include <utility>

#include "config/ConfigProxy.h"
#include "core/conv.h"
#include "core/string_utils.h"

namespace tq {

namespace {

// Stored text of `key`, or null when the map has no such key (never inserts).
const tarn::fbstring* find_text(const SettingsMap& map, const tarn::fbstring& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// The strict text conversion for the scalar types; the default when absent or unconvertible.
template <class T>
T get_converted(const SettingsMap& map, const tarn::fbstring& key, const T& default_value) {
  const tarn::fbstring* text = find_text(map, key);
  if (text == nullptr) return default_value;
  try {
    return tarn::core::to<T>(*text);
  } catch (const std::exception&) {
    return default_value;
  }
}

}  // namespace

template <>
bool ConfigMapProxy::get<bool>(const tarn::fbstring& key, const bool& default_value) const {
  return get_converted(*m_map, key, default_value);
}

template <>
int ConfigMapProxy::get<int>(const tarn::fbstring& key, const int& default_value) const {
  return get_converted(*m_map, key, default_value);
}

template <>
unsigned int ConfigMapProxy::get<unsigned int>(const tarn::fbstring& key,
                                               const unsigned int& default_value) const {
  return get_converted(*m_map, key, default_value);
}

template <>
unsigned char ConfigMapProxy::get<unsigned char>(const tarn::fbstring& key,
                                                 const unsigned char& default_value) const {
  return get_converted(*m_map, key, default_value);
}

template <>
float ConfigMapProxy::get<float>(const tarn::fbstring& key, const float& default_value) const {
  return get_converted(*m_map, key, default_value);
}

template <>
tarn::fbstring ConfigMapProxy::get<tarn::fbstring>(const tarn::fbstring& key,
                                                   const tarn::fbstring& default_value) const {
  const tarn::fbstring* text = find_text(*m_map, key);
  return text == nullptr ? default_value : *text;
}

template <>
glm::vec2 ConfigMapProxy::get<glm::vec2>(const tarn::fbstring& key,
                                         const glm::vec2& default_value) const {
  const tarn::fbstring* text = find_text(*m_map, key);
  if (text == nullptr || text->empty()) return default_value;
  try {
    const auto parts = tarn::core::string_utils::split(*text, ";");
    if (parts.size() != 2) return default_value;
    return glm::vec2(tarn::core::to<float>(parts[0]), tarn::core::to<float>(parts[1]));
  } catch (const std::exception&) {
    return default_value;
  }
}

namespace {

// One write: the hooks around the change of the map, then the accessor is marked modified.
void store(ConfigMapProxy& proxy, SettingsMap& map, bool& modified, const tarn::fbstring& key,
           tarn::fbstring text) {
  proxy.lock_for_write();
  map.insert_or_assign(key, std::move(text));
  modified = true;
  proxy.unlock_for_write();
}

}  // namespace

template <>
void ConfigMapProxy::set<bool>(const tarn::fbstring& key, const bool& value) {
  store(*this, *m_map, m_modified, key, value ? "1" : "0");
}

template <>
void ConfigMapProxy::set<int>(const tarn::fbstring& key, const int& value) {
  store(*this, *m_map, m_modified, key, std::to_string(value));
}

template <>
void ConfigMapProxy::set<unsigned int>(const tarn::fbstring& key, const unsigned int& value) {
  store(*this, *m_map, m_modified, key, std::to_string(value));
}

template <>
void ConfigMapProxy::set<unsigned char>(const tarn::fbstring& key, const unsigned char& value) {
  store(*this, *m_map, m_modified, key, std::to_string(static_cast<unsigned int>(value)));
}

template <>
void ConfigMapProxy::set<float>(const tarn::fbstring& key, const float& value) {
  store(*this, *m_map, m_modified, key, tarn::core::shortest_text(value));
}

template <>
void ConfigMapProxy::set<tarn::fbstring>(const tarn::fbstring& key, const tarn::fbstring& value) {
  store(*this, *m_map, m_modified, key, value);
}

template <>
void ConfigMapProxy::set<glm::vec2>(const tarn::fbstring& key, const glm::vec2& value) {
  store(*this, *m_map, m_modified, key,
        tarn::core::string_utils::string_fmt("%f;%f", static_cast<double>(value.x),
                                             static_cast<double>(value.y)));
}

ConfigMapProxyImpl::ConfigMapProxyImpl(std::shared_ptr<ConfigProxy> proxy, SettingsMap& map)
    : ConfigMapProxy(map), m_proxy(std::move(proxy)) {}

ConfigMapProxyImpl::~ConfigMapProxyImpl() {
  if (m_modified && m_proxy) m_proxy->m_dirty = true;
  // Releasing the handle here (rather than in the member's destructor) makes the order explicit:
  // the dirty flag is set before a last release saves the record.
  m_proxy.reset();
}

}  // namespace tq
