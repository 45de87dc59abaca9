// The record of every persistent setting of the scopes application (169 fields, one per key of
// the configuration file) and the one list of those settings that declares, reads and writes it.
// A plain value type without locking: share the process-wide record only through tq::ConfigProxy.
#pragma once

#include <tsl/robin_map.h>

#include <cstdint>

#include "config/tq_enums.h"
#include "core/conv.h"
#include "core/log.h"

namespace tq {

/// Packed 8-bit RGBA colour: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31 (so
/// 0xFF0000FF is opaque red). Stored in the file as its unsigned decimal value.
using Colour = std::uint32_t;

/// Opaque blob kept for its owner; stored in the file as Base64 text.
using ByteBuffer = tarn::fbvector<std::uint8_t>;

/// Text key to text value; typed access through tq::ConfigMapProxy.
using SettingsMap = tsl::robin_map<tarn::fbstring, tarn::fbstring>;

/// Scope number to that scope's settings map. The file keeps the scopes as an array, so numbers
/// come back as 0, 1, 2... in file order.
using ScopeSettings = tsl::robin_map<std::int32_t, SettingsMap>;

// The settings, in file order: X(type, key, default) for each one. The type decides how a
// setting is stored: bool, std::int32_t, Colour, float, tarn::fbstring, an enumeration (by its
// identifier text), ByteBuffer, ScopeSettings or SettingsMap. Every user expands this one list
// (the record's fields, reading, writing), so a setting is added in exactly one place.
//
// The settings maps of the input sources come last, from their own list (M(X, key)), because
// tq::ConfigProxy also expands that list into its map operations.
// clang-format off
#define TQ_CONFIG_INPUT_MAPS(M, X) \
  M(X, image_input_settings) \
  M(X, ofx_input_settings) \
  M(X, video_file_input_settings) \
  M(X, video_file_ffmpeg_input_settings) \
  M(X, transmitter_input_settings) \
  M(X, assim_input_settings) \
  M(X, decklink_input_settings) \
  M(X, ndi_input_settings) \
  M(X, aja_input_settings) \
  M(X, syphon_input_settings) \
  M(X, screenrec_input_settings) \
  M(X, screenrec_input_settings_ps) \
  M(X, screenrec_input_settings_av) \
  M(X, videodev_input_settings) \
  M(X, fake_input_settings) \
  M(X, null_input_settings)

#define TQ_CONFIG_INPUT_MAP_SETTING(X, key) X(SettingsMap, key, {})

#define TQ_CONFIG_SETTINGS(X) \
  /* General switches, ports and flags */ \
  X(bool, dark_theme, true) \
  X(bool, use_d3d, true) \
  X(std::int32_t, current_device, 0) \
  X(std::int32_t, ofx_port, 1239) \
  X(std::int32_t, transmitter_port, 4121) \
  X(std::int32_t, assim_port, 3031) \
  X(bool, mouse_autohide, false) \
  X(bool, show_hints, true) \
  X(bool, use_aces, false) \
  X(bool, hist_blend, true) \
  X(bool, shared_mem, false) \
  X(bool, clean_shutdown, true) \
  X(bool, beta_updates, false) \
  X(bool, use_gl_deep_color, false) \
  X(bool, show_hdr_display_options, false) \
  X(std::int32_t, internal_tex_fmt, 0) \
  X(std::int32_t, hist_src_blend, 0) \
  X(std::int32_t, hist_dst_blend, 0) \
  X(bool, use_dv_pq, false) \
  X(bool, use_rgba, false) \
  X(bool, use_black_bg, true) \
  X(bool, use_black_frames, false) \
  X(bool, show_intro, true) \
  X(bool, use_screengrab_crop, true) \
  X(bool, transmitter_10_bit, true) \
  X(bool, transmitter_ycbcr, false) \
  X(bool, transmitter_hdr, false) \
  X(bool, show_menu_and_tabs, true) \
  X(bool, is_maximized, false) \
  X(bool, always_on_top, false) \
  X(bool, use_streamdeck, false) \
  X(bool, use_opencl, true) \
  X(bool, use_stencil_optimization, true) \
  X(bool, small_status_font, true) \
  X(bool, show_snapshots_thumbnails, true) \
  X(bool, show_snapshots_window, false) \
  X(bool, debug_ocl, false) \
  X(bool, use_core_profile, false) \
  X(bool, use_monitor_icc, true) \
  X(bool, use_ocio_core_profile, true) \
  X(bool, show_connect_to_on_startup, true) \
  X(float, hdr_mastering_level, 10000.0f) \
  X(bool, use_trace_morph, true) \
  X(float, trace_morph_speed, 0.1f) \
  X(bool, pbo_cpu_cache, false) \
  X(bool, gpu_based_screen_capture_mac, true) \
  X(std::int32_t, pbo_mode, 0) \
  X(bool, cpu_frame_convert, false) \
  X(bool, show_global_targets, true) \
  X(bool, fullscreen_state, false) \
  X(std::int32_t, custom_ui_scaling, 0) \
  X(std::int32_t, force_opencl_device, -1) \
  X(std::int32_t, force_opencl_platform, -1) \
  X(bool, pbo_streaming, true) \
  X(bool, use_settings_tabs, true) \
  X(bool, use_metal_interop, false) \
  X(bool, skip_window_settings_load_save, false) \
  X(bool, show_fps_graph, false) \
  X(bool, use_tetrahedral_3d_lut, false) \
  X(bool, use_gpu_sources, true) \
  /* Stream Deck address, version and colour management */ \
  X(std::int32_t, streamdeck_port, 4475) \
  X(tarn::fbstring, last_app_version, {}) \
  X(tarn::fbstring, streamdeck_ip, "localhost") \
  X(tarn::fbstring, ocio_config, {}) \
  X(tarn::fbstring, ocio_working_space, OpenColorIOSpaceName_desc(OpenColorIOSpaceName::Rec709)) \
  X(tarn::fbstring, ocio_display_space, OpenColorIOSpaceName_desc(OpenColorIOSpaceName::Rec709)) \
  /* Cache, device and colours */ \
  X(std::int32_t, cache_size, 10) \
  X(std::int32_t, autoconnect_device, -1) \
  X(Colour, grid_color, 2024450710u) \
  X(Colour, blanking_color, 4278190080u) \
  X(Colour, input_color_code_1, 3698882800u) \
  X(Colour, input_color_code_2, 3698913400u) \
  X(Colour, input_color_code_3, 3706747000u) \
  X(Colour, input_color_code_4, 3706747120u) \
  X(Colour, input_color_code_5, 3698913520u) \
  X(Colour, input_color_code_6, 3706777720u) \
  /* Display scales and legal levels */ \
  X(float, global_brightness, 1.0f) \
  X(float, global_downsample, 1.0f) \
  X(float, scope_scale, 1.0f) \
  X(float, legal_expected_min, 64.0f / 1023.0f) \
  X(float, legal_expected_max, 940.0f / 1023.0f) \
  X(float, legal_preferred_min, 20.0f / 1023.0f) \
  X(float, legal_preferred_max, 984.0f / 1023.0f) \
  X(float, legal_expected_uv_min, 64.0f / 1023.0f) \
  X(float, legal_expected_uv_max, 960.0f / 1023.0f) \
  X(float, legal_preferred_uv_min, 20.0f / 1023.0f) \
  X(float, legal_preferred_uv_max, 984.0f / 1023.0f) \
  X(float, snapshot_thumb_size, 160.0f) \
  /* Viewer, snapshots, signal and toolbar settings */ \
  X(bool, audio_playback, false) \
  X(bool, use_input_color_coding, true) \
  X(bool, show_input_strip, false) \
  X(bool, scale_video_to_full, true) \
  X(bool, limit_to_1080p, true) \
  X(bool, use_viewer_resolution, true) \
  X(std::int32_t, viewer_resolution_percentage, 100) \
  X(bool, save_snapshots_on_disk, true) \
  X(bool, save_snapshots_as_jpeg, true) \
  X(bool, override_yuv_transform, false) \
  X(bool, confirm_exit, false) \
  X(std::int32_t, signal_monitoring, 0) \
  X(std::int32_t, ui_refresh_rate, 60) \
  X(std::int32_t, signal_conversion, 0) \
  X(std::int32_t, scale_type, 1) \
  X(bool, show_legal_scale, true) \
  X(bool, use_ndi, false) \
  X(bool, ndi_is_16bit, false) \
  X(bool, ofx_plugin_discovery, false) \
  X(std::int32_t, ndi_scaling_idx, 0) \
  X(std::int32_t, ndi_cs, 4) \
  X(std::int32_t, texture_uploader_mt_num, -1) \
  X(bool, show_scope_errors, true) \
  X(bool, cpu_downsample, true) \
  X(bool, show_statusbar, true) \
  X(bool, show_toolbar, true) \
  X(bool, enable_toolbar, true) \
  X(bool, disable_tabs, true) \
  X(std::int32_t, yuv_transform, 0) \
  /* Blanking, overlays and snapshot blending */ \
  X(std::int32_t, blanking_top_margin, 15) \
  X(std::int32_t, blanking_bottom_margin, 15) \
  X(std::int32_t, blanking_left_margin, 4) \
  X(std::int32_t, blanking_right_margin, 4) \
  X(Colour, blanking_warning_color, 4278190335u) \
  X(Colour, rgb_target_overlay, 3368601800u) \
  X(Colour, luma_target_overlay, 3368601855u) \
  X(std::int32_t, target_overlay_thickness, 1) \
  X(std::int32_t, blanking_r_threshold, 8) \
  X(std::int32_t, blanking_g_threshold, 8) \
  X(std::int32_t, blanking_b_threshold, 8) \
  X(std::int32_t, blanking_video_threshold_mode, 0) \
  X(bool, blanking_video_levels, false) \
  X(std::int32_t, snapshot_blend_strength, 50) \
  X(Colour, snapshot_blend_color, 4278190335u) \
  X(bool, snapshots_ascending, true) \
  X(bool, show_snapshots_subfolders, false) \
  /* Folders, layouts and remote address */ \
  X(tarn::fbstring, snapshots_subfolder, {}) \
  X(tarn::fbstring, startup_layout, {}) \
  X(tarn::fbstring, global_targets, {}) \
  X(tarn::fbstring, db_override, {}) \
  X(tarn::fbstring, screengrab_directory, {}) \
  X(tarn::fbstring, last_open_directory, {}) \
  X(tarn::fbstring, remote_ip, "127.0.0.1") \
  /* Enumerations */ \
  X(PluginConfigMode, plugin_mode, PluginConfigMode::GPU) \
  X(tarn::core::LogLevel, log_level, tarn::core::LogLevel::Default) \
  X(AcesMode, aces_mode, AcesMode::AcesCc) \
  X(AcesOdt, aces_odt, AcesOdt::ODT_Rec709_100nits_dim) \
  X(NdiMode, ndi_mode, NdiMode::Source) \
  X(Language, language, Language::english) \
  X(ScreenCaptureType, screencapture_type, ScreenCaptureType::ScreenCaptureMacAv) \
  /* Opaque blobs */ \
  X(ByteBuffer, window_geometry, {}) \
  X(ByteBuffer, window_state, {}) \
  X(ByteBuffer, streamdeck_mapping_action, {}) \
  X(ByteBuffer, streamdeck_mapping_data, {}) \
  /* Settings maps */ \
  X(ScopeSettings, scope_settings, {}) \
  TQ_CONFIG_INPUT_MAPS(TQ_CONFIG_INPUT_MAP_SETTING, X)
// clang-format on

/// Every persistent setting, each field named like its key, declared in file order with its
/// default. Copying duplicates every string, buffer and map; reading returns records by copy and
/// the shared proxy installs a freshly read record by move assignment.
struct TqConfig {
  /// Every field at its default (the list above).
  TqConfig();
  /// Deep copy: strings, buffers and maps are duplicated, so the copies are independent.
  TqConfig(const TqConfig& other);
  TqConfig(TqConfig&& other) noexcept;
  TqConfig& operator=(const TqConfig& other);
  /// Every field is moved from `other`, which stays valid (and destructible) but unspecified.
  TqConfig& operator=(TqConfig&& other) noexcept;
  ~TqConfig();

#define TQ_CONFIG_DECLARE_FIELD(type, key, value) type key = value;
  TQ_CONFIG_SETTINGS(TQ_CONFIG_DECLARE_FIELD)
#undef TQ_CONFIG_DECLARE_FIELD
};

}  // namespace tq
