#include "config/ConfigMapProxyImpl.h"

#include <exception>
#include <utility>

#include "config/ConfigProxy.h"
#include "core/conv.h"
#include "core/string_utils.h"

namespace tq {

namespace {

// Stored text of `key`, or null when there is no map or it has no such key (never inserts).
const tarn::fbstring* find_text(const SettingsMap* map, const tarn::fbstring& key) {
  if (map == nullptr) return nullptr;
  const auto it = map->find(key);
  return it == map->end() ? nullptr : &it->second;
}

// The strict text conversion for the scalar types; the default when absent or unconvertible.
template <class T>
T get_converted(const SettingsMap* map, const tarn::fbstring& key, const T& default_value) {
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
  return get_converted(map_to_read(), key, default_value);
}

template <>
int ConfigMapProxy::get<int>(const tarn::fbstring& key, const int& default_value) const {
  return get_converted(map_to_read(), key, default_value);
}

template <>
unsigned int ConfigMapProxy::get<unsigned int>(const tarn::fbstring& key,
                                               const unsigned int& default_value) const {
  return get_converted(map_to_read(), key, default_value);
}

template <>
unsigned char ConfigMapProxy::get<unsigned char>(const tarn::fbstring& key,
                                                 const unsigned char& default_value) const {
  return get_converted(map_to_read(), key, default_value);
}

template <>
float ConfigMapProxy::get<float>(const tarn::fbstring& key, const float& default_value) const {
  return get_converted(map_to_read(), key, default_value);
}

template <>
tarn::fbstring ConfigMapProxy::get<tarn::fbstring>(const tarn::fbstring& key,
                                                   const tarn::fbstring& default_value) const {
  const tarn::fbstring* text = find_text(map_to_read(), key);
  return text == nullptr ? default_value : *text;
}

template <>
glm::vec2 ConfigMapProxy::get<glm::vec2>(const tarn::fbstring& key,
                                         const glm::vec2& default_value) const {
  const tarn::fbstring* text = find_text(map_to_read(), key);
  if (text == nullptr || text->empty()) return default_value;
  try {
    const auto parts = tarn::core::string_utils::split(*text, ";");
    if (parts.size() != 2) return default_value;
    return glm::vec2(tarn::core::to<float>(parts[0]), tarn::core::to<float>(parts[1]));
  } catch (const std::exception&) {
    return default_value;
  }
}

void ConfigMapProxy::store(const tarn::fbstring& key, tarn::fbstring text) {
  // The unlock hook runs even when the insertion throws (out of memory), so a lock taken by the
  // hooks is never left held.
  struct Unlock {
    ConfigMapProxy& proxy;
    ~Unlock() { proxy.unlock_for_write(); }
  };
  lock_for_write();
  Unlock unlock{*this};
  // Found under the lock: a writer serialised by the hooks may have added or removed maps.
  map_to_write().insert_or_assign(key, std::move(text));
  m_modified = true;
}

template <>
void ConfigMapProxy::set<bool>(const tarn::fbstring& key, const bool& value) {
  store(key, value ? "1" : "0");
}

template <>
void ConfigMapProxy::set<int>(const tarn::fbstring& key, const int& value) {
  store(key, std::to_string(value));
}

template <>
void ConfigMapProxy::set<unsigned int>(const tarn::fbstring& key, const unsigned int& value) {
  store(key, std::to_string(value));
}

template <>
void ConfigMapProxy::set<unsigned char>(const tarn::fbstring& key, const unsigned char& value) {
  store(key, std::to_string(static_cast<unsigned int>(value)));
}

template <>
void ConfigMapProxy::set<float>(const tarn::fbstring& key, const float& value) {
  store(key, tarn::core::shortest_text(value));
}

template <>
void ConfigMapProxy::set<tarn::fbstring>(const tarn::fbstring& key, const tarn::fbstring& value) {
  store(key, value);
}

template <>
void ConfigMapProxy::set<glm::vec2>(const tarn::fbstring& key, const glm::vec2& value) {
  store(key, tarn::core::string_utils::string_fmt("%f;%f", static_cast<double>(value.x),
                                                  static_cast<double>(value.y)));
}

ConfigMapProxyImpl::ConfigMapProxyImpl(std::shared_ptr<ConfigProxy> proxy, SettingsMap& map)
    : ConfigMapProxy(map), m_proxy(std::move(proxy)) {}

ConfigMapProxyImpl::ConfigMapProxyImpl(std::shared_ptr<ConfigProxy> proxy)
    : m_proxy(std::move(proxy)) {}

ConfigMapProxyImpl::~ConfigMapProxyImpl() {
  if (m_modified && m_proxy) m_proxy->m_dirty = true;
  // Releasing the handle here (rather than in the member's destructor) makes the order explicit:
  // the dirty flag is set before a last release saves the record.
  m_proxy.reset();
}

ScopeSettingsProxyImpl::ScopeSettingsProxyImpl(std::shared_ptr<ConfigProxy> proxy,
                                               std::int32_t scope)
    : ConfigMapProxyImpl(std::move(proxy)), m_scope(scope) {}

const SettingsMap* ScopeSettingsProxyImpl::map_to_read() const {
  const ScopeSettings& scopes = proxy().m_config.scope_settings;
  const auto it = scopes.find(m_scope);
  return it == scopes.end() ? nullptr : &it->second;
}

SettingsMap& ScopeSettingsProxyImpl::map_to_write() {
  return proxy().m_config.scope_settings[m_scope];
}

}  // namespace tq
