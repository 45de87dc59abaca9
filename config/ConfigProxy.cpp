#include "config/ConfigProxy.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <exception>
#include <sstream>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/FileSave.h"
#include "config/FileUtils.h"
#include "core/base64.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/utils.h"

namespace tq {

namespace pt = boost::property_tree;

bool ConfigProxy::s_loaded = false;

namespace {

constexpr const char* kAppName = "TarnVistrel";

// A real configuration file nests three levels deep (root, scope array, scope object). The
// parser recurses once per level without a limit, so a hostile or corrupt file could exhaust the
// stack; anything deeper than this is rejected like a syntax error before parsing.
constexpr int kMaxNesting = 64;

// Identifier texts of the stored enumerations.
template <class E>
const char* enum_text(E value) {
  return enum_to_str(value);
}
const char* enum_text(tarn::core::LogLevel value) { return tarn::core::LogLevel_to_str(value); }

template <class E>
bool enum_parse(const char* text, E& value) {
  return enum_from_str(text, value);
}
bool enum_parse(const char* text, tarn::core::LogLevel& value) {
  return tarn::core::LogLevel_from_str(text, value);
}

template <class T>
inline constexpr bool kIsScalar =
    std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, Colour> ||
    std::is_same_v<T, float> || std::is_same_v<T, tarn::fbstring>;

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

// True when `text` nests arrays and objects deeper than kMaxNesting (brackets inside strings do
// not count).
bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;  // never below zero: stray closers cannot buy room for deeper nesting later
    }
  }
  return false;
}

// Parses the JSON file `path`. Throws pt::json_parser_error naming the file (and the line of a
// syntax error) when it cannot be opened, nests too deep or is not valid JSON.
pt::ptree parse_file(const tarn::fbstring& path) {
  // An in-place save that a kill interrupted is finished or undone here, before parsing.
  const std::string text = file_save::read_file(path);
  if (nests_too_deep(text)) throw pt::json_parser_error("nesting too deep", path, 0);

  std::istringstream stream(text);
  pt::ptree tree;
  try {
    pt::read_json(stream, tree);
  } catch (const pt::json_parser_error& e) {
    throw pt::json_parser_error(e.message(), path, e.line());
  }
  return tree;
}

// A scalar: the member's text by the stream conversion of its type, or the default when the
// member is absent or does not convert.
template <class T>
void read_scalar(spdlog::logger& log, const pt::ptree& tree, const char* key, T& field,
                 const T& default_value) {
  try {
    if constexpr (std::is_same_v<T, Colour>) {
      // The stream conversion would take "-1" as 4294967295; a negative colour is out of range.
      const auto text = tree.get_optional<std::string>(key);
      const auto first = text ? text->find_first_not_of(" \t\n\v\f\r") : std::string::npos;
      field = first != std::string::npos && (*text)[first] == '-' ? default_value
                                                                  : tree.get<T>(key, default_value);
    } else {
      field = tree.get<T>(key, default_value);
    }
    log.trace("Loaded {} = {}", key, field);
  } catch (const std::exception& e) {
    log.error("Error loading field: {}, {}", key, e.what());
  }
}

// An enumeration: the member's identifier text (the default's when absent); an unknown text
// leaves the field as it is.
template <class E>
void read_enum(spdlog::logger& log, const pt::ptree& tree, const char* key, E& field,
               const E& default_value) {
  try {
    const std::string text = tree.get<std::string>(key, enum_text(default_value));
    if (enum_parse(text.c_str(), field)) {
      log.trace("Loaded {} = {}", key, enum_text(field));
    } else {
      log.error("Wrong configuration option for field {} = {}", key, text);
    }
  } catch (const std::exception& e) {
    log.error("Error loading enum field: {}, {}", key, e.what());
  }
}

void read_buffer(spdlog::logger& log, const pt::ptree& tree, const char* key, ByteBuffer& field) {
  try {
    const std::string text = tree.get<std::string>(key);
    field = tarn::core::base64::decode(text);
    log.trace("Loaded {} = {}", key, text);
  } catch (const std::exception& e) {
    log.error("Error loading field: {}, {}", key, e.what());
  }
}

// Every direct child sets the entry of its name; entries already in the map stay.
void merge_map(const pt::ptree& node, SettingsMap& map) {
  for (const auto& child : node) map.insert_or_assign(child.first, child.second.data());
}

void read_map(spdlog::logger& log, const pt::ptree& tree, const char* key, SettingsMap& field) {
  try {
    merge_map(tree.get_child(key), field);
    log.trace("Loaded {}", key);
  } catch (const std::exception& e) {
    log.error("Error loading field: {}, {}", key, e.what());
  }
}

// The elements become scopes 0, 1, 2... in file order; an element without members (an empty
// scope, or a plain value) is skipped and takes no number.
void read_scopes(spdlog::logger& log, const pt::ptree& tree, const char* key,
                 ScopeSettings& field) {
  try {
    std::int32_t scope = 0;
    for (const auto& element : tree.get_child(key)) {
      if (element.second.empty()) continue;
      merge_map(element.second, field[scope]);
      ++scope;
    }
    log.trace("Loaded {}", key);
  } catch (const std::exception& e) {
    log.error("Error loading field: {}, {}", key, e.what());
  }
}

template <class T>
void read_setting(spdlog::logger& log, const pt::ptree& tree, const char* key, T& field,
                  const T& default_value) {
  if constexpr (std::is_enum_v<T>) {
    read_enum(log, tree, key, field, default_value);
  } else if constexpr (std::is_same_v<T, ByteBuffer>) {
    read_buffer(log, tree, key, field);
  } else if constexpr (std::is_same_v<T, SettingsMap>) {
    read_map(log, tree, key, field);
  } else if constexpr (std::is_same_v<T, ScopeSettings>) {
    read_scopes(log, tree, key, field);
  } else {
    static_assert(kIsScalar<T>, "a setting of an unknown kind");
    read_scalar(log, tree, key, field, default_value);
  }
}

// An existence test that fails (no rights, say) counts as a missing file.
bool exists_quietly(const tarn::fbstring& path) {
  try {
    return tarn::fs::exists(path);
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

template <class T>
std::string scalar_text(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, float>) {
    std::ostringstream out;
    out.precision(9);
    out << value;
    return out.str();
  } else if constexpr (std::is_same_v<T, tarn::fbstring>) {
    return value;
  } else {
    return std::to_string(value);
  }
}

// An object with one member per entry. The entry's key is the member's name as it is: a "." in
// it is not a path separator. No entries give an empty member.
pt::ptree map_tree(const SettingsMap& map) {
  pt::ptree node;
  for (const auto& [name, text] : map) node.push_back(pt::ptree::value_type(name, pt::ptree(text)));
  return node;
}

template <class T>
void write_setting(spdlog::logger& log, pt::ptree& root, const char* key, const T& value) {
  if constexpr (std::is_same_v<T, SettingsMap>) {
    root.push_back(pt::ptree::value_type(key, map_tree(value)));
    log.trace("Saved {}", key);
  } else if constexpr (std::is_same_v<T, ScopeSettings>) {
    // An array: elements have empty names. The scope numbers are not kept.
    pt::ptree scopes;
    for (const auto& [scope, map] : value)
      scopes.push_back(pt::ptree::value_type("", map_tree(map)));
    root.push_back(pt::ptree::value_type(key, std::move(scopes)));
    log.trace("Saved {}", key);
  } else {
    std::string text;
    if constexpr (std::is_enum_v<T>) {
      text = enum_text(value);
    } else if constexpr (std::is_same_v<T, ByteBuffer>) {
      text = tarn::core::base64::encode(value.data(), value.size());
    } else {
      static_assert(kIsScalar<T>, "a setting of an unknown kind");
      text = scalar_text(value);
    }
    root.push_back(pt::ptree::value_type(key, pt::ptree(text)));
    log.trace("Saved {} = {}", key, text);
  }
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// Reading
// -----------------------------------------------------------------------------------------------

TqConfig ConfigProxy::read_config(const tarn::fbstring& /*name*/) {
  static TqConfig result;
  static const TqConfig defaults;
  const auto logger = tarn::core::log();
  spdlog::logger& log = *logger;

  try {
    tarn::fbstring path = FileUtils::get_tarn_vistrel_config_path();
    if (!exists_quietly(path)) {
      path = FileUtils::find_previous_tarn_vistrel_config_path();
      if (!exists_quietly(path)) return result;
      // Take the earlier version's window layout over along with its settings.
      const tarn::fbstring layout = FileUtils::get_tarn_vistrel_imgui_ini_path();
      if (!exists_quietly(layout)) {
        tarn::fs::copy_file(FileUtils::find_previous_tarn_vistrel_imgui_ini_path(), layout, true);
      }
    }

    const pt::ptree tree = parse_file(path);
#define TQ_CONFIG_READ_SETTING(type, key, value) \
  read_setting(log, tree, #key, result.key, defaults.key);
    TQ_CONFIG_SETTINGS(TQ_CONFIG_READ_SETTING)
#undef TQ_CONFIG_READ_SETTING
  } catch (const std::exception& e) {
    log.error("Utils::read_ofx_config exception {}", e.what());
  }

  result.dark_theme = true;
  return result;
}

TqConfig ConfigProxy::read_tarn_vistrel_config() { return read_config(kAppName); }

// -----------------------------------------------------------------------------------------------
// Writing
// -----------------------------------------------------------------------------------------------

void ConfigProxy::save_config_in(const TqConfig& config, const tarn::fbstring& path) {
  try {
    const auto logger = tarn::core::log();
    spdlog::logger& log = *logger;
    log.debug("Utils::save_config_in file({})", path);

    pt::ptree root;
#define TQ_CONFIG_WRITE_SETTING(type, key, value) write_setting(log, root, #key, config.key);
    TQ_CONFIG_SETTINGS(TQ_CONFIG_WRITE_SETTING)
#undef TQ_CONFIG_WRITE_SETTING

    std::ostringstream text;
    pt::write_json(text, root, true);
    file_save::replace_file(path, text.str());
  } catch (const std::exception& e) {
    tarn::core::log()->error("Utils::save_config_in exception {}", e.what());
  } catch (...) {
    tarn::core::log()->error("Utils::save_config_in unknown exception");
  }
}

void ConfigProxy::save_config(const tarn::fbstring& name, const TqConfig& config) {
  try {
    save_config_in(config, FileUtils::get_tarn_vistrel_config_path());
  } catch (const std::exception& e) {
    tarn::core::log()->error("Utils::save_config_in exception {}", e.what());
  } catch (...) {
    tarn::core::log()->error("Utils::save_config_in unknown exception");
  }
  // The host sandboxes get a copy only where the application's folder is already there.
  for (auto sandbox_folder : {&tarn::core::utils::get_app_data_sandbox_free,
                              &tarn::core::utils::get_app_data_sandbox_full}) {
    try {
      const tarn::fbstring folder = sandbox_folder(name);
      if (tarn::fs::exists(folder)) {
        save_config_in(config, tarn::fs::combine(folder, "config.json"));
      }
    } catch (...) {
      // A folder whose existence cannot be determined is skipped like a missing one.
    }
  }
}

void ConfigProxy::save_tarn_vistrel_config(const TqConfig& config) {
  save_config(kAppName, config);
}

// -----------------------------------------------------------------------------------------------
// Proxy
// -----------------------------------------------------------------------------------------------

ConfigProxy::ConfigProxy(TqConfig& config) : m_config(config) {
  if (!s_loaded) {
    TqConfig loaded = read_tarn_vistrel_config();
    m_config = std::move(loaded);
    s_loaded = true;
  }
}

ConfigProxy::~ConfigProxy() {
  try {
    sync(false);
  } catch (...) {
    // Saving logs its own failures; nothing may leave a destructor.
  }
}

void ConfigProxy::sync(bool force) {
  if (!m_dirty && !force) return;
  std::ostringstream thread;
  thread << std::this_thread::get_id();
  tarn::core::log()->debug("ConfigProxy: Saving to config file from thread {}", thread.str());
  save_tarn_vistrel_config(m_config);
  m_dirty = false;
}

#define TQ_CONFIG_DEFINE_MAP_OPERATIONS(unused, key)                               \
  std::unique_ptr<ConfigMapProxy> ConfigProxy::get_##key##_proxy() {               \
    return std::make_unique<ConfigMapProxyImpl>(shared_from_this(), m_config.key); \
  }                                                                                \
  SettingsMap& ConfigProxy::get_##key##_map() { return m_config.key; }
TQ_CONFIG_INPUT_MAPS(TQ_CONFIG_DEFINE_MAP_OPERATIONS, unused)
#undef TQ_CONFIG_DEFINE_MAP_OPERATIONS

std::unique_ptr<ConfigMapProxy> ConfigProxy::get_scope_settings_proxy(int scope) {
  auto self = shared_from_this();  // before inserting, so a proxy without owner changes nothing
  m_config.scope_settings[scope];
  return std::make_unique<ScopeSettingsProxyImpl>(std::move(self), scope);
}

}  // namespace tq
