// Typed access to one settings map of the configuration record: values are kept as text and
// converted on each get and set. No locking: use the maps of one record from one thread at a
// time (the write hooks are where a subclass could serialise writers).
#pragma once

#include <glm/vec2.hpp>
#include <memory>

#include "config/TqConfig.h"

namespace tq {

class ConfigProxy;

/// Reads and writes typed values in a settings map it does not own. `get<T>` and `set<T>` exist
/// for exactly these T: bool, int, unsigned int, unsigned char, float, tarn::fbstring and
/// glm::vec2 (any other T fails to link). Text forms written by `set`:
///
///   set<bool>(k, true)                 "1"          (false: "0")
///   set<int>(k, -5)                    "-5"
///   set<float>(k, 0.1f)                "0.10000000149011612"   (2.0f: "2", inf: "Infinity")
///   set<glm::vec2>(k, {0.5f, 1.0f})    "0.500000;1.000000"
///
/// `get` reads them back, and also: bool from "0"/"1" or true/false, yes/no, on/off, t/f, y/n in
/// any case; integers as decimal text within the type's range; floats in decimal or exponential
/// text, "Infinity", "-Infinity" and "NaN"; glm::vec2 as two floats separated by ";".
/// REQUIRES: the map given to the constructor outlives the accessor (a subclass that finds its
/// map on each use instead overrides map_to_read and map_to_write).
class ConfigMapProxy {
 public:
  /// An unmodified accessor over `map`.
  explicit ConfigMapProxy(SettingsMap& map) : m_map(&map) {}
  virtual ~ConfigMapProxy() = default;

  ConfigMapProxy(const ConfigMapProxy&) = delete;
  ConfigMapProxy& operator=(const ConfigMapProxy&) = delete;

  /// Called by every `set` before it touches the map.
  virtual void lock_for_write() = 0;
  /// Called by every `set` after it has changed the map.
  virtual void unlock_for_write() = 0;

  /// The value stored under `key` converted to T; `default_value` when the key is absent or its
  /// text does not convert. Never changes the map, never throws, logs nothing.
  template <class T>
  T get(const tarn::fbstring& key, const T& default_value) const;

  /// Stores the text form of `value` under `key` (inserted or replaced) between
  /// lock_for_write() and unlock_for_write(), and marks the accessor modified.
  template <class T>
  void set(const tarn::fbstring& key, const T& value);

  /// True once `set` has been called.
  bool modified() const { return m_modified; }

 protected:
  /// An unmodified accessor without a fixed map (`m_map` null): the subclass overrides
  /// map_to_read and map_to_write.
  ConfigMapProxy() : m_map(nullptr) {}

  /// The map `get` reads, or null when there is none (every `get` then gives its default).
  virtual const SettingsMap* map_to_read() const { return m_map; }
  /// The map `set` changes, called between lock_for_write() and unlock_for_write().
  virtual SettingsMap& map_to_write() { return *m_map; }

  /// The map served, or null for an accessor that finds its map on each use.
  SettingsMap* m_map;
  bool m_modified = false;

 private:
  // One write of `set`: the hooks around the change of the map, then the accessor is modified.
  void store(const tarn::fbstring& key, tarn::fbstring text);
};

/// An accessor handed out by tq::ConfigProxy: it keeps its proxy alive, and when it was modified
/// its destruction marks the proxy dirty, so the record is saved when the proxy goes.
class ConfigMapProxyImpl : public ConfigMapProxy {
 public:
  /// An unmodified accessor over `map`, which belongs to the record of `proxy`.
  ConfigMapProxyImpl(std::shared_ptr<ConfigProxy> proxy, SettingsMap& map);
  /// Marks the proxy dirty when modified, then releases it (which saves the record when this
  /// was the proxy's last handle and the proxy is dirty). Never throws.
  ~ConfigMapProxyImpl() override;

  void lock_for_write() override {}
  void unlock_for_write() override {}

 protected:
  /// An unmodified accessor of `proxy` without a fixed map (see ConfigMapProxy()).
  explicit ConfigMapProxyImpl(std::shared_ptr<ConfigProxy> proxy);

  /// The proxy this accessor belongs to (never null before the destructor runs).
  ConfigProxy& proxy() const { return *m_proxy; }

 private:
  std::shared_ptr<ConfigProxy> m_proxy;
};

/// The accessor of one scope's settings handed out by ConfigProxy::get_scope_settings_proxy. It
/// keeps the scope number, not the map: every `get` and `set` looks the scope up in the record's
/// `scope_settings` again, so adding or removing other scopes (which may move every scope's map)
/// never leaves it pointing at freed memory. When its own scope was removed meanwhile, `get`
/// gives the default (as for an empty scope, adding nothing) and `set` adds the scope again with
/// an empty map before storing, as get_scope_settings_proxy does for a scope the record lacks.
class ScopeSettingsProxyImpl : public ConfigMapProxyImpl {
 public:
  /// An unmodified accessor over scope `scope` of the record of `proxy`. Inserts nothing.
  ScopeSettingsProxyImpl(std::shared_ptr<ConfigProxy> proxy, std::int32_t scope);

  /// The scope number served.
  std::int32_t scope() const { return m_scope; }

 protected:
  const SettingsMap* map_to_read() const override;
  SettingsMap& map_to_write() override;

 private:
  std::int32_t m_scope;
};

// The supported types; defined in ConfigMapProxyImpl.cpp.
template <>
bool ConfigMapProxy::get<bool>(const tarn::fbstring& key, const bool& default_value) const;
template <>
int ConfigMapProxy::get<int>(const tarn::fbstring& key, const int& default_value) const;
template <>
unsigned int ConfigMapProxy::get<unsigned int>(const tarn::fbstring& key,
                                               const unsigned int& default_value) const;
template <>
unsigned char ConfigMapProxy::get<unsigned char>(const tarn::fbstring& key,
                                                 const unsigned char& default_value) const;
template <>
float ConfigMapProxy::get<float>(const tarn::fbstring& key, const float& default_value) const;
template <>
tarn::fbstring ConfigMapProxy::get<tarn::fbstring>(const tarn::fbstring& key,
                                                   const tarn::fbstring& default_value) const;
template <>
glm::vec2 ConfigMapProxy::get<glm::vec2>(const tarn::fbstring& key,
                                         const glm::vec2& default_value) const;

template <>
void ConfigMapProxy::set<bool>(const tarn::fbstring& key, const bool& value);
template <>
void ConfigMapProxy::set<int>(const tarn::fbstring& key, const int& value);
template <>
void ConfigMapProxy::set<unsigned int>(const tarn::fbstring& key, const unsigned int& value);
template <>
void ConfigMapProxy::set<unsigned char>(const tarn::fbstring& key, const unsigned char& value);
template <>
void ConfigMapProxy::set<float>(const tarn::fbstring& key, const float& value);
template <>
void ConfigMapProxy::set<tarn::fbstring>(const tarn::fbstring& key, const tarn::fbstring& value);
template <>
void ConfigMapProxy::set<glm::vec2>(const tarn::fbstring& key, const glm::vec2& value);

}  // namespace tq
