/*
 * Builds each location from one root, the application folder under the per-user data folder, and
 * passes an empty root on as an empty path. Fixed locations are held in function-local statics, so
 * the first call decides the text, an empty one included. Versioned names follow one rule shared
 * by the current-version getters and the backward searches, so a search looks for the same names
 * that the path functions produce.
 */
#include "config/FileUtils.h"

#include "core/fs.h"
#include "core/string_utils.h"
#include "core/utils.h"

namespace tq {

namespace {

constexpr const char* kAppFolder = "TarnVistrel";

// A, "TarnVistrel", then the given parts; "" when there is no application-data folder, so that
// no caller ends up with a path relative to the working folder.
fbstring app_path(const fbstring& a = {}, const fbstring& b = {}) {
  fbstring base = tarn::core::utils::get_app_data_dir();
  if (base.empty()) return {};
  return tarn::fs::combine(base, kAppFolder, a, b);
}

// The file name rule: versions 1.0 to 1.4 use the unversioned name.
fbstring versioned_name(const char* plain, const char* format, int32_t major, int32_t minor) {
  // Version 1.4 gives config.json and 1.5 gives config_1_5.json; a negative minor also takes the
  // formatted name.
  if (major == 1 && minor >= 0 && minor <= 4) return plain;
  return tarn::core::string_utils::string_fmt(format, major, minor);
}

// Skips the unversioned-name rule, so log names carry both numbers whatever the version.
fbstring current_name(const char* format) {
  return tarn::core::string_utils::string_fmt(format, FileUtils::kMajorVersion,
                                              FileUtils::kMinorVersion);
}

// Takes the path rule as a callable so that both kinds of settings file share one search. Only
// minors of the current major are tried, newest first: with 1.10 it starts at 9. Minors 4 to 0 map
// to the same plain name, so repeated probes there cannot change the result.
template <class PathFor>
fbstring find_previous(PathFor path_for) {
  for (int32_t minor = FileUtils::kMinorVersion - 1; minor >= 0; --minor) {
    fbstring path = path_for(FileUtils::kMajorVersion, minor);
    if (!path.empty() && tarn::core::utils::file_exists(path)) return path;
  }
  return {};
}

}  // namespace

fbstring FileUtils::get_tq_app_dir() {
  static const fbstring value = app_path();
  return value;
}

fbstring FileUtils::get_tarn_vistrel_config_path() {
  static const fbstring value = get_tarn_vistrel_config_path(kMajorVersion, kMinorVersion);
  return value;
}

fbstring FileUtils::get_tarn_vistrel_config_path(int32_t major, int32_t minor) {
  return app_path(versioned_name("config.json", "config_%d_%d.json", major, minor));
}

fbstring FileUtils::find_previous_tarn_vistrel_config_path() {
  // The lambda picks the two-number overload; the bare function name would be ambiguous for
  // template deduction.
  return find_previous(
      [](int32_t major, int32_t minor) { return get_tarn_vistrel_config_path(major, minor); });
}

fbstring FileUtils::get_tarn_vistrel_imgui_ini_path() {
  static const fbstring value = tarn_vistrel_imgui_ini_path(kMajorVersion, kMinorVersion);
  return value;
}

fbstring FileUtils::tarn_vistrel_imgui_ini_path(int32_t major, int32_t minor) {
  return app_path(versioned_name("ui.ini", "ui_%d_%d.ini", major, minor));
}

fbstring FileUtils::find_previous_tarn_vistrel_imgui_ini_path() {
  return find_previous(
      [](int32_t major, int32_t minor) { return tarn_vistrel_imgui_ini_path(major, minor); });
}

fbstring FileUtils::get_tarn_vistrel_log_path() {
  static const fbstring value = app_path(current_name("TarnVistrel_%d_%d.log"));
  return value;
}

fbstring FileUtils::get_tarn_vistrel_ofx_log_path() {
  static const fbstring value = app_path(current_name("ofx_%d_%d.log"));
  return value;
}

fbstring FileUtils::get_tarn_vistrel_assim_log_path() {
  static const fbstring value = app_path(current_name("assim_%d_%d.log"));
  return value;
}

fbstring FileUtils::get_tarn_vistrel_imgui_log_path() {
  static const fbstring value = app_path("ui.log");
  return value;
}

fbstring FileUtils::get_layouts_dir() {
  static const fbstring value = app_path("layouts");
  return value;
}

fbstring FileUtils::get_snapshots_dir() {
  static const fbstring value = app_path("snapshots");
  return value;
}

fbstring FileUtils::get_lut_dir() {
  static const fbstring value = app_path("luts");
  return value;
}

fbstring FileUtils::get_overlays_dir() {
  static const fbstring value = app_path("overlays");
  return value;
}

fbstring FileUtils::get_file_path(const fbstring& name) {
  fbstring dir = get_tq_app_dir();
  // The folder is tested before joining, since joining onto an empty one could leave a bare
  // relative name.
  return dir.empty() ? fbstring() : tarn::fs::combine(dir, name);
}

fbstring FileUtils::get_reset_request_path() { return get_file_path(".reset_request"); }

}  // namespace tq
