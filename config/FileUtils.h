// Where the TarnVistrel application keeps its files: its folder under the per-user
// application-data folder, the configuration and user-interface settings files of this and of
// earlier versions, the log files and the content folders. Only paths are computed; nothing is
// created. Every operation may be called from any thread; cached values are computed once.
#pragma once

#include <cstdint>

#include "core/conv.h"

namespace tq {

using tarn::fbstring;

/// The application's file locations, all static. A is the application-data folder of
/// `tarn::core::utils::get_app_data_dir()`; parts are joined by `tarn::fs::combine`, so exactly
/// one "/" stands between them and none is added at the end. With HOME=/Users/u:
///
///   get_tq_app_dir()                     /Users/u/Library/Application Support/TarnVistrel
///   get_tarn_vistrel_config_path()       .../TarnVistrel/config_1_10.json
///   get_tarn_vistrel_config_path(1, 4)   .../TarnVistrel/config.json     (minors 0 to 4 of 1)
///   get_tarn_vistrel_config_path(2, 0)   .../TarnVistrel/config_2_0.json
///
/// "Cached" operations compute their text on the first call and return it unchanged for the life
/// of the process, even if the environment changes; concurrent first calls get the same text.
/// When there is no home folder (A is ""), every operation returns "" rather than a path
/// relative to the working folder or at the filesystem root; "" means "no such file".
class FileUtils {
 public:
  /// Version of this build, used in versioned file names.
  static constexpr int32_t kMajorVersion = 1;
  static constexpr int32_t kMinorVersion = 10;

  /// A, "TarnVistrel". Cached.
  static fbstring get_tq_app_dir();

  /// The configuration file of this version: get_tarn_vistrel_config_path(1, 10). Cached.
  static fbstring get_tarn_vistrel_config_path();

  /// A, "TarnVistrel", then "config.json" for major 1 with minor 0 to 4, otherwise
  /// "config_<major>_<minor>.json". Not cached.
  static fbstring get_tarn_vistrel_config_path(int32_t major, int32_t minor);

  /// The configuration file of the newest earlier version that exists (can be opened for
  /// reading), trying config_1_9.json down to config_1_5.json, then config.json; "" when none
  /// does. This version's file is never returned. Not cached.
  static fbstring find_previous_tarn_vistrel_config_path();

  /// The user-interface settings file of this version: tarn_vistrel_imgui_ini_path(1, 10).
  /// Cached.
  static fbstring get_tarn_vistrel_imgui_ini_path();

  /// A, "TarnVistrel", then "ui.ini" for major 1 with minor 0 to 4, otherwise
  /// "ui_<major>_<minor>.ini". Not cached.
  static fbstring tarn_vistrel_imgui_ini_path(int32_t major, int32_t minor);

  /// As find_previous_tarn_vistrel_config_path, with the user-interface settings names
  /// (ui_1_9.ini down to ui_1_5.ini, then ui.ini). Not cached.
  static fbstring find_previous_tarn_vistrel_imgui_ini_path();

  /// A, "TarnVistrel", "TarnVistrel_1_10.log". Cached.
  static fbstring get_tarn_vistrel_log_path();
  /// A, "TarnVistrel", "ofx_1_10.log". Cached.
  static fbstring get_tarn_vistrel_ofx_log_path();
  /// A, "TarnVistrel", "assim_1_10.log". Cached.
  static fbstring get_tarn_vistrel_assim_log_path();
  /// A, "TarnVistrel", "ui.log" (not versioned). Cached.
  static fbstring get_tarn_vistrel_imgui_log_path();

  /// A, "TarnVistrel", "layouts". Cached.
  static fbstring get_layouts_dir();
  /// A, "TarnVistrel", "snapshots". Cached.
  static fbstring get_snapshots_dir();
  /// A, "TarnVistrel", "luts". Cached.
  static fbstring get_lut_dir();
  /// A, "TarnVistrel", "overlays". Cached.
  static fbstring get_overlays_dir();

  /// get_tq_app_dir(), `name`. Not cached.
  static fbstring get_file_path(const fbstring& name);

  /// get_tq_app_dir(), ".reset_request". Not cached.
  static fbstring get_reset_request_path();

  /// The database file `name` in the folder of the `db_override` setting, or in get_tq_app_dir()
  /// when that setting is empty. Defined with the shared configuration access, since it reads
  /// the process-wide configuration.
  static fbstring get_database_path(const fbstring& name);
};

}  // namespace tq
