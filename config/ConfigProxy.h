// Shared access to the process-wide configuration record, and the reading and writing of the
// configuration file. No locking: the first proxy of the process must not be built concurrently
// with another, and the record must not be changed while another thread reads or saves it.
#pragma once

#include <memory>

#include "config/ConfigMapProxyImpl.h"
#include "config/TqConfig.h"
#include "core/conv.h"

namespace tq {

/// A handle on a configuration record, obtained through tq::ConfigUtils::read() (always owned by
/// a std::shared_ptr). The first proxy of the process loads the configuration file into the
/// record; later ones see the record as it is in memory. A proxy whose settings-map accessor was
/// modified is dirty and saves the record when it is destroyed or synchronised. Changes made
/// straight to `m_config`'s fields or through the direct map references mark nothing dirty.
class ConfigProxy : public std::enable_shared_from_this<ConfigProxy> {
 public:
  /// A clean proxy over `config`. When no proxy has loaded the file yet in this process, reads
  /// it (read_tarn_vistrel_config) and move-assigns the result into `config`. Reading absorbs
  /// every standard exception; anything else propagates and leaves the file to the next proxy.
  explicit ConfigProxy(TqConfig& config);
  /// sync(false). Never throws.
  ~ConfigProxy();

  ConfigProxy(const ConfigProxy&) = delete;
  ConfigProxy& operator=(const ConfigProxy&) = delete;

  /// Saves the record (save_tarn_vistrel_config) when the proxy is dirty or `force` is true,
  /// then leaves the proxy clean, whether or not the save succeeded (failures are logged).
  void sync(bool force);

  // Settings maps. For every input-source map K of the record (image_input_settings through
  // null_input_settings):
  //   get_K_proxy()  a new accessor over that map holding a handle on this proxy; throws
  //                  std::bad_weak_ptr when this proxy is not owned by a std::shared_ptr.
  //   get_K_map()    the map itself; changes through it mark nothing dirty.
#define TQ_CONFIG_DECLARE_MAP_OPERATIONS(unused, key)  \
  std::unique_ptr<ConfigMapProxy> get_##key##_proxy(); \
  SettingsMap& get_##key##_map();
  TQ_CONFIG_INPUT_MAPS(TQ_CONFIG_DECLARE_MAP_OPERATIONS, unused)
#undef TQ_CONFIG_DECLARE_MAP_OPERATIONS

  /// An accessor over the settings of scope `scope`, as get_K_proxy(); an empty map is inserted
  /// for a scope the record does not have yet (even if nothing is set afterwards). The accessor
  /// keeps the scope number and finds the scope's map on every use, so it stays valid whatever
  /// scopes are added or removed meanwhile (ScopeSettingsProxyImpl says what it does when its own
  /// scope is gone).
  std::unique_ptr<ConfigMapProxy> get_scope_settings_proxy(int scope);

  /// Reads the configuration file into a record and returns a copy of it; never fails. The file
  /// is this version's configuration file, or when it does not exist the newest earlier
  /// version's one (then the earlier user-interface settings file is copied to this version's
  /// name if that does not exist yet). Keys missing or unconvertible fall back to their
  /// defaults; an unreadable, malformed or too deeply nested file leaves the defaults. Problems
  /// are logged, never thrown. `dark_theme` is always true in the result.
  /// The record read into persists between calls: maps and byte buffers whose keys are absent
  /// keep what an earlier call read, and maps that are present are merged into it. `name` (the
  /// application folder, "TarnVistrel") does not change the file read. A save that a kill
  /// interrupted is finished or undone first (tq::file_save::read_file).
  static TqConfig read_config(const tarn::fbstring& name);
  /// read_config("TarnVistrel").
  static TqConfig read_tarn_vistrel_config();

  /// Writes `config` as the configuration file `path` (indented JSON, every value as a string,
  /// keys in the record's order), through tq::file_save::replace_file: a temporary file next to
  /// `path` under an unpredictable name, made durable and renamed over `path`; or, where that
  /// would change the file for its other users (a second hard link, an owner or group this
  /// process cannot pass on) or its folder takes no new file, the file itself, written after a
  /// journal beside it or a recovery record at its end was made durable. Whatever fails or
  /// whenever the process is killed, the next read_config gets the previous settings or the new
  /// ones, never a mix; a save that logs an error leaves the previous ones, with the file's
  /// permissions and owner. A file this process may not write is left as it is; a file that
  /// cannot be examined (other than not being there) is not written. Temporary files that a
  /// killed save left (their process gone, unchanged for ten minutes) are removed. A `path`
  /// that is a symbolic link stays one. Failures are logged, never thrown; a save whose last
  /// steps could not be made durable or tidied (a folder that cannot be synced, say) is logged
  /// as a warning: the file then holds the new settings.
  static void save_config_in(const TqConfig& config, const tarn::fbstring& path);
  /// save_config_in to this version's configuration file, then to "config.json" in the
  /// application's folder inside each host sandbox container whose folder already exists.
  /// Never throws.
  static void save_config(const tarn::fbstring& name, const TqConfig& config);
  /// save_config("TarnVistrel", config).
  static void save_tarn_vistrel_config(const TqConfig& config);

  /// The record this proxy serves (the process-wide record when built by ConfigUtils::read()).
  TqConfig& m_config;
  /// Set by the destruction of a modified accessor of this proxy; cleared by sync.
  bool m_dirty = false;
  /// True once a proxy has loaded the configuration file in this process.
  static bool s_loaded;
};

}  // namespace tq
