// Enumerations of the application's shared code and their text forms: each value has an
// identifier text (what files store) and, for most enumerations, a display text (what menus
// show, passed through the translation hook). Every helper is a lookup over the static tables
// below: nothing allocates, and all may be called from any thread as far as the hook allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tarn::network {
/// Colour-space code of the network message format (defined by the network library).
enum class color_space : std::int32_t;
}  // namespace tarn::network

namespace tq {

/// Translation hook for display texts: returns the text to show for `text` in `context` (always
/// null here). Supplied by the program that links this code; the returned pointer must stay
/// valid for the life of the process.
const char* locale_pgettext(const char* context, const char* text);

/// One listed value of an enumeration with its identifier text and its display text (null for
/// enumerations without display texts). Texts are static and never freed.
template <class E>
struct EnumText {
  E value;
  const char* id;
  const char* display;
};

/// Table of an enumeration, specialised for each one below: `name`, `has_display` and `rows`,
/// the listed values in their documented order. Tools and tests iterate `rows`.
template <class E>
struct EnumTable;

// Helper family. For an enumeration E, the free functions
//   E_is_valid(value)       true exactly for the listed values. Negative values, unlisted gaps
//                           of sparse enumerations and combinations of flag bits are invalid.
//   E_to_str(value)         identifier text of a listed value, "" otherwise; never null.
//   E_from_str(text, value) true when `text` equals an identifier text byte for byte (case-
//                           sensitive, whole text, no trimming; display texts and numbers are
//                           not accepted) and stores its value; otherwise false and `value` is
//                           left unchanged. A null `text` is rejected the same way.
//   E_desc(value)           display text of a listed value passed through locale_pgettext with
//                           a null context; "Unknown" (not translated) for any other value. An
//                           empty display text is returned as it is, without the hook. Only
//                           enumerations with display texts have it.
// The generic forms enum_is_valid, enum_to_str, enum_from_str and enum_desc (at the end of this
// header) do the same for any enumeration with an EnumTable.
//
//   StreamDeckAction_to_str(StreamDeckAction::PauseResumeAll)  -> "PauseResumeAll"
//   StreamDeckAction_desc(StreamDeckAction::PauseResumeAll)    -> "Pause/Resume All"
//   StreamDeckAction_to_str(StreamDeckAction(12))              -> ""
//   StreamDeckAction_desc(StreamDeckAction(12))                -> "Unknown"
//   HdrMode_from_str("Custom", mode)                           -> true, mode == HdrMode::Custom
//   HdrMode_from_str("custom", mode)                           -> false, mode unchanged
//   SignalPrepStage_to_str(SignalPrepStage(3))                 -> "" (two flags)
//   Language_desc(Language::english)                           -> ""

/// The application's Stream Deck actions, by number. Values 0 to 11 are the built-in actions; 100
/// marks where the custom scope actions begin and 101 to 103 are the custom scope actions. Values
/// 12 to 99 and from 104 up are not valid.
enum class StreamDeckAction : std::int32_t {
  None = 0,
  Solo = 1,
  Pause = 2,
  PauseResumeAll = 3,
  LoadLayout = 4,
  GrabSnapshot = 5,
  LoadSnapshot = 6,
  HideMenuTabs = 7,
  FullScreen = 8,
  Connect = 9,
  ToggleBlankingDetection = 10,
  DisconnectAll = 11,
  CustomScopeActionStart = 100,
  CustomScopeAction_VectorscopeZoomToggle = 101,
  CustomScopeAction_WaveformZoomBlacksToggle = 102,
  CustomScopeAction_SourceClearAllPins = 103,
};

template <>
struct EnumTable<StreamDeckAction> {
  static constexpr const char* name = "StreamDeckAction";
  static constexpr bool has_display = true;
  static constexpr EnumText<StreamDeckAction> rows[] = {
      {StreamDeckAction::None, "None", "None"},
      {StreamDeckAction::Solo, "Solo", "Solo"},
      {StreamDeckAction::Pause, "Pause", "Pause"},
      {StreamDeckAction::PauseResumeAll, "PauseResumeAll", "Pause/Resume All"},
      {StreamDeckAction::LoadLayout, "LoadLayout", "Load Layout"},
      {StreamDeckAction::GrabSnapshot, "GrabSnapshot", "Grab Snapshot"},
      {StreamDeckAction::LoadSnapshot, "LoadSnapshot", "Load Snapshot"},
      {StreamDeckAction::HideMenuTabs, "HideMenuTabs", "Hide Menu & Tabs"},
      {StreamDeckAction::FullScreen, "FullScreen", "Full Screen"},
      {StreamDeckAction::Connect, "Connect", "Connect"},
      {StreamDeckAction::ToggleBlankingDetection, "ToggleBlankingDetection",
       "Toggle Blanking Detection"},
      {StreamDeckAction::DisconnectAll, "DisconnectAll", "Disconnect All"},
      {StreamDeckAction::CustomScopeActionStart, "CustomScopeActionStart",
       "Custom Action Start Index"},
      {StreamDeckAction::CustomScopeAction_VectorscopeZoomToggle,
       "CustomScopeAction_VectorscopeZoomToggle", "Zoom Toggle"},
      {StreamDeckAction::CustomScopeAction_WaveformZoomBlacksToggle,
       "CustomScopeAction_WaveformZoomBlacksToggle", "Zoom Blacks Toggle"},
      {StreamDeckAction::CustomScopeAction_SourceClearAllPins,
       "CustomScopeAction_SourceClearAllPins", "Clear All Pins"},
  };
};

bool StreamDeckAction_is_valid(StreamDeckAction value) noexcept;
const char* StreamDeckAction_to_str(StreamDeckAction value) noexcept;
bool StreamDeckAction_from_str(const char* text, StreamDeckAction& value) noexcept;
const char* StreamDeckAction_desc(StreamDeckAction value);

/// Signal range monitoring mode. It has no display texts.
enum class signal_monitoring : std::int32_t {
  AutoDetect = 0,
  Full = 1,
  Video = 2,
};

template <>
struct EnumTable<signal_monitoring> {
  static constexpr const char* name = "signal_monitoring";
  static constexpr bool has_display = false;
  static constexpr EnumText<signal_monitoring> rows[] = {
      {signal_monitoring::AutoDetect, "AutoDetect", nullptr},
      {signal_monitoring::Full, "Full", nullptr},
      {signal_monitoring::Video, "Video", nullptr},
  };
};

bool signal_monitoring_is_valid(signal_monitoring value) noexcept;
const char* signal_monitoring_to_str(signal_monitoring value) noexcept;
bool signal_monitoring_from_str(const char* text, signal_monitoring& value) noexcept;

/// Signal range conversion mode. It has no display texts.
enum class signal_conversion : std::int32_t {
  LeaveAsIs = 0,
  Full = 1,
  Video = 2,
  ForceFull = 3,
  ForceVideo = 4,
};

template <>
struct EnumTable<signal_conversion> {
  static constexpr const char* name = "signal_conversion";
  static constexpr bool has_display = false;
  static constexpr EnumText<signal_conversion> rows[] = {
      {signal_conversion::LeaveAsIs, "LeaveAsIs", nullptr},
      {signal_conversion::Full, "Full", nullptr},
      {signal_conversion::Video, "Video", nullptr},
      {signal_conversion::ForceFull, "ForceFull", nullptr},
      {signal_conversion::ForceVideo, "ForceVideo", nullptr},
  };
};

bool signal_conversion_is_valid(signal_conversion value) noexcept;
const char* signal_conversion_to_str(signal_conversion value) noexcept;
bool signal_conversion_from_str(const char* text, signal_conversion& value) noexcept;

/// State of a connection. Its display texts are the same as its identifier texts.
enum class ConnectionState : std::int32_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Disconnecting = 3,
};

template <>
struct EnumTable<ConnectionState> {
  static constexpr const char* name = "ConnectionState";
  static constexpr bool has_display = true;
  static constexpr EnumText<ConnectionState> rows[] = {
      {ConnectionState::Disconnected, "Disconnected", "Disconnected"},
      {ConnectionState::Connecting, "Connecting", "Connecting"},
      {ConnectionState::Connected, "Connected", "Connected"},
      {ConnectionState::Disconnecting, "Disconnecting", "Disconnecting"},
  };
};

bool ConnectionState_is_valid(ConnectionState value) noexcept;
const char* ConnectionState_to_str(ConnectionState value) noexcept;
bool ConnectionState_from_str(const char* text, ConnectionState& value) noexcept;
const char* ConnectionState_desc(ConnectionState value);

/// Aspect ratio marker; the identifier texts spell the ratio with an underscore for the point.
enum class AspectRatio : std::int32_t {
  ratio_original = 0,
  ratio_1_33 = 1,
  ratio_1_66 = 2,
  ratio_1_77 = 3,
  ratio_1_85 = 4,
  ratio_2_00 = 5,
  ratio_2_35 = 6,
  ratio_2_39 = 7,
  ratio_2_40 = 8,
  ratio_custom = 9,
};

template <>
struct EnumTable<AspectRatio> {
  static constexpr const char* name = "AspectRatio";
  static constexpr bool has_display = true;
  static constexpr EnumText<AspectRatio> rows[] = {
      {AspectRatio::ratio_original, "ratio_original", "Original"},
      {AspectRatio::ratio_1_33, "ratio_1_33", "1.33"},
      {AspectRatio::ratio_1_66, "ratio_1_66", "1.66"},
      {AspectRatio::ratio_1_77, "ratio_1_77", "1.77"},
      {AspectRatio::ratio_1_85, "ratio_1_85", "1.85"},
      {AspectRatio::ratio_2_00, "ratio_2_00", "2.00"},
      {AspectRatio::ratio_2_35, "ratio_2_35", "2.35"},
      {AspectRatio::ratio_2_39, "ratio_2_39", "2.39"},
      {AspectRatio::ratio_2_40, "ratio_2_40", "2.40"},
      {AspectRatio::ratio_custom, "ratio_custom", "Custom"},
  };
};

bool AspectRatio_is_valid(AspectRatio value) noexcept;
const char* AspectRatio_to_str(AspectRatio value) noexcept;
bool AspectRatio_from_str(const char* text, AspectRatio& value) noexcept;
const char* AspectRatio_desc(AspectRatio value);

/// What an NDI output sends. Stored under the configuration key "ndi_mode". Value 0 has no text and
/// is not valid. It has no display texts.
enum class NdiMode : std::int32_t {
  Source = 1,
  Scopes = 2,
  SingleScope = 3,
};

template <>
struct EnumTable<NdiMode> {
  static constexpr const char* name = "NdiMode";
  static constexpr bool has_display = false;
  static constexpr EnumText<NdiMode> rows[] = {
      {NdiMode::Source, "Source", nullptr},
      {NdiMode::Scopes, "Scopes", nullptr},
      {NdiMode::SingleScope, "SingleScope", nullptr},
  };
};

bool NdiMode_is_valid(NdiMode value) noexcept;
const char* NdiMode_to_str(NdiMode value) noexcept;
bool NdiMode_from_str(const char* text, NdiMode& value) noexcept;

/// Transfer function for HDR display.
enum class HdrEotf : std::int32_t {
  GammaSdr = 0,
  GammaHdr = 1,
  St2048Pq = 2,
};

template <>
struct EnumTable<HdrEotf> {
  static constexpr const char* name = "HdrEotf";
  static constexpr bool has_display = true;
  static constexpr EnumText<HdrEotf> rows[] = {
      {HdrEotf::GammaSdr, "GammaSdr", "Gamma SDR"},
      {HdrEotf::GammaHdr, "GammaHdr", "Gamma HDR"},
      {HdrEotf::St2048Pq, "St2048Pq", "ST2084 PQ"},
  };
};

bool HdrEotf_is_valid(HdrEotf value) noexcept;
const char* HdrEotf_to_str(HdrEotf value) noexcept;
bool HdrEotf_from_str(const char* text, HdrEotf& value) noexcept;
const char* HdrEotf_desc(HdrEotf value);

/// HDR gamut mode. Values 4 to 998 are not valid; 999 is Custom.
enum class HdrMode : std::int32_t {
  Off = 0,
  Rec2020 = 1,
  P3Dci = 2,
  P3D65 = 3,
  Custom = 999,
};

template <>
struct EnumTable<HdrMode> {
  static constexpr const char* name = "HdrMode";
  static constexpr bool has_display = true;
  static constexpr EnumText<HdrMode> rows[] = {
      {HdrMode::Off, "Off", "Off"},          {HdrMode::Rec2020, "Rec2020", "Rec.2020"},
      {HdrMode::P3Dci, "P3Dci", "P3 DCI"},   {HdrMode::P3D65, "P3D65", "P3 D65"},
      {HdrMode::Custom, "Custom", "Custom"},
  };
};

bool HdrMode_is_valid(HdrMode value) noexcept;
const char* HdrMode_to_str(HdrMode value) noexcept;
bool HdrMode_from_str(const char* text, HdrMode& value) noexcept;
const char* HdrMode_desc(HdrMode value);

/// Blanking detection threshold mode.
enum class BlankingThresholdMode : std::int32_t {
  AutoDetect = 0,
  Video = 1,
  Full = 2,
  Custom = 3,
};

template <>
struct EnumTable<BlankingThresholdMode> {
  static constexpr const char* name = "BlankingThresholdMode";
  static constexpr bool has_display = true;
  static constexpr EnumText<BlankingThresholdMode> rows[] = {
      {BlankingThresholdMode::AutoDetect, "AutoDetect", "Auto-detect"},
      {BlankingThresholdMode::Video, "Video", "Video range"},
      {BlankingThresholdMode::Full, "Full", "Full range"},
      {BlankingThresholdMode::Custom, "Custom", "Custom"},
  };
};

bool BlankingThresholdMode_is_valid(BlankingThresholdMode value) noexcept;
const char* BlankingThresholdMode_to_str(BlankingThresholdMode value) noexcept;
bool BlankingThresholdMode_from_str(const char* text, BlankingThresholdMode& value) noexcept;
const char* BlankingThresholdMode_desc(BlankingThresholdMode value);

/// Single-bit stage flags of scope drawing. Its display texts are the same as its identifier texts.
enum class ScopeDrawStage : std::int32_t {
  Draw = 1,
  OpenCL = 2,
  DrawFinish = 4,
};

template <>
struct EnumTable<ScopeDrawStage> {
  static constexpr const char* name = "ScopeDrawStage";
  static constexpr bool has_display = true;
  static constexpr EnumText<ScopeDrawStage> rows[] = {
      {ScopeDrawStage::Draw, "Draw", "Draw"},
      {ScopeDrawStage::OpenCL, "OpenCL", "OpenCL"},
      {ScopeDrawStage::DrawFinish, "DrawFinish", "DrawFinish"},
  };
};

bool ScopeDrawStage_is_valid(ScopeDrawStage value) noexcept;
const char* ScopeDrawStage_to_str(ScopeDrawStage value) noexcept;
bool ScopeDrawStage_from_str(const char* text, ScopeDrawStage& value) noexcept;
const char* ScopeDrawStage_desc(ScopeDrawStage value);

/// Kind of target.
enum class TargetType : std::int32_t {
  Rgb = 0,
  Luma = 1,
};

template <>
struct EnumTable<TargetType> {
  static constexpr const char* name = "TargetType";
  static constexpr bool has_display = true;
  static constexpr EnumText<TargetType> rows[] = {
      {TargetType::Rgb, "Rgb", "RGB"},
      {TargetType::Luma, "Luma", "Luma"},
  };
};

bool TargetType_is_valid(TargetType value) noexcept;
const char* TargetType_to_str(TargetType value) noexcept;
bool TargetType_from_str(const char* text, TargetType& value) noexcept;
const char* TargetType_desc(TargetType value);

/// User-interface language. Stored under the configuration key "language". The display text is the
/// locale name; English has the empty text, which is returned without passing through the
/// translation hook.
enum class Language : std::int32_t {
  english = 0,
  chinese = 1,
  polish = 2,
};

template <>
struct EnumTable<Language> {
  static constexpr const char* name = "Language";
  static constexpr bool has_display = true;
  static constexpr EnumText<Language> rows[] = {
      {Language::english, "english", ""},
      {Language::chinese, "chinese", "zh_CN.UTF-8"},
      {Language::polish, "polish", "pl_PL.UTF-8"},
  };
};

bool Language_is_valid(Language value) noexcept;
const char* Language_to_str(Language value) noexcept;
bool Language_from_str(const char* text, Language& value) noexcept;
const char* Language_desc(Language value);

/// Number format of the data analyser; the values are the bit depths where there is one.
enum class DataAnalyserFormat : std::int32_t {
  fmtNits = 0,
  fmtNitsPerChannel = 1,
  fmt8bit = 8,
  fmt10bit = 10,
  fmt12bit = 12,
  fmt32bit = 32,
};

template <>
struct EnumTable<DataAnalyserFormat> {
  static constexpr const char* name = "DataAnalyserFormat";
  static constexpr bool has_display = true;
  static constexpr EnumText<DataAnalyserFormat> rows[] = {
      {DataAnalyserFormat::fmtNits, "fmtNits", "Nits"},
      {DataAnalyserFormat::fmtNitsPerChannel, "fmtNitsPerChannel", "Nits (per channel)"},
      {DataAnalyserFormat::fmt8bit, "fmt8bit", "8bit"},
      {DataAnalyserFormat::fmt10bit, "fmt10bit", "10bit"},
      {DataAnalyserFormat::fmt12bit, "fmt12bit", "12bit"},
      {DataAnalyserFormat::fmt32bit, "fmt32bit", "32bit"},
  };
};

bool DataAnalyserFormat_is_valid(DataAnalyserFormat value) noexcept;
const char* DataAnalyserFormat_to_str(DataAnalyserFormat value) noexcept;
bool DataAnalyserFormat_from_str(const char* text, DataAnalyserFormat& value) noexcept;
const char* DataAnalyserFormat_desc(DataAnalyserFormat value);

/// Progress of the benchmark.
enum class BenchmarkStatus : std::int32_t {
  Idle = 0,
  Starting = 1,
  RunningSD = 2,
  RunningSDScaled = 3,
  RunningHD = 4,
  RunningHDScaled = 5,
  RunningUHD = 6,
  RunningUHDScaled = 7,
  Finishing = 8,
  Finished = 9,
};

template <>
struct EnumTable<BenchmarkStatus> {
  static constexpr const char* name = "BenchmarkStatus";
  static constexpr bool has_display = true;
  static constexpr EnumText<BenchmarkStatus> rows[] = {
      {BenchmarkStatus::Idle, "Idle", "Idle"},
      {BenchmarkStatus::Starting, "Starting", "Starting"},
      {BenchmarkStatus::RunningSD, "RunningSD", "SD"},
      {BenchmarkStatus::RunningSDScaled, "RunningSDScaled", "SD (scaled)"},
      {BenchmarkStatus::RunningHD, "RunningHD", "HD"},
      {BenchmarkStatus::RunningHDScaled, "RunningHDScaled", "HD (scaled)"},
      {BenchmarkStatus::RunningUHD, "RunningUHD", "UHD"},
      {BenchmarkStatus::RunningUHDScaled, "RunningUHDScaled", "UHD (scaled)"},
      {BenchmarkStatus::Finishing, "Finishing", "Finishing"},
      {BenchmarkStatus::Finished, "Finished", "Finished"},
  };
};

bool BenchmarkStatus_is_valid(BenchmarkStatus value) noexcept;
const char* BenchmarkStatus_to_str(BenchmarkStatus value) noexcept;
bool BenchmarkStatus_from_str(const char* text, BenchmarkStatus& value) noexcept;
const char* BenchmarkStatus_desc(BenchmarkStatus value);

/// Processing mode of the host plug-ins. Stored under the configuration key "plugin_mode". Its
/// display texts are the same as its identifier texts.
enum class PluginConfigMode : std::int32_t {
  GPU = 0,
  CPU = 1,
};

template <>
struct EnumTable<PluginConfigMode> {
  static constexpr const char* name = "PluginConfigMode";
  static constexpr bool has_display = true;
  static constexpr EnumText<PluginConfigMode> rows[] = {
      {PluginConfigMode::GPU, "GPU", "GPU"},
      {PluginConfigMode::CPU, "CPU", "CPU"},
  };
};

bool PluginConfigMode_is_valid(PluginConfigMode value) noexcept;
const char* PluginConfigMode_to_str(PluginConfigMode value) noexcept;
bool PluginConfigMode_from_str(const char* text, PluginConfigMode& value) noexcept;
const char* PluginConfigMode_desc(PluginConfigMode value);

/// Channel pair of the channel plot.
enum class ChannelPlotMode : std::int32_t {
  RG = 0,
  RB = 1,
  GB = 2,
  YCb = 3,
  YCr = 4,
  CbCr = 5,
};

template <>
struct EnumTable<ChannelPlotMode> {
  static constexpr const char* name = "ChannelPlotMode";
  static constexpr bool has_display = true;
  static constexpr EnumText<ChannelPlotMode> rows[] = {
      {ChannelPlotMode::RG, "RG", "R / G"},    {ChannelPlotMode::RB, "RB", "R / B"},
      {ChannelPlotMode::GB, "GB", "G / B"},    {ChannelPlotMode::YCb, "YCb", "Y / Cb"},
      {ChannelPlotMode::YCr, "YCr", "Y / Cr"}, {ChannelPlotMode::CbCr, "CbCr", "Cb / Cr"},
  };
};

bool ChannelPlotMode_is_valid(ChannelPlotMode value) noexcept;
const char* ChannelPlotMode_to_str(ChannelPlotMode value) noexcept;
bool ChannelPlotMode_from_str(const char* text, ChannelPlotMode& value) noexcept;
const char* ChannelPlotMode_desc(ChannelPlotMode value);

/// Options of a video input source.
enum class VideoInputSourceOptions : std::int32_t {
  ResolutionsTested = 0,
  ResolutionW = 1,
  ResolutionH = 2,
  ResolutionList = 3,
  UseGpuMode = 4,
  PixelFormatStr = 5,
  PixelFormat = 6,
};

template <>
struct EnumTable<VideoInputSourceOptions> {
  static constexpr const char* name = "VideoInputSourceOptions";
  static constexpr bool has_display = true;
  static constexpr EnumText<VideoInputSourceOptions> rows[] = {
      {VideoInputSourceOptions::ResolutionsTested, "ResolutionsTested",
       "VideoInputSourceResolutionsTested"},
      {VideoInputSourceOptions::ResolutionW, "ResolutionW", "VideoInputSourceResolutionW"},
      {VideoInputSourceOptions::ResolutionH, "ResolutionH", "VideoInputSourceResolutionH"},
      {VideoInputSourceOptions::ResolutionList, "ResolutionList", "VideoInputSourceResolutionList"},
      {VideoInputSourceOptions::UseGpuMode, "UseGpuMode", "UseGpuMode"},
      {VideoInputSourceOptions::PixelFormatStr, "PixelFormatStr", "PixelFormatStr"},
      {VideoInputSourceOptions::PixelFormat, "PixelFormat", "PixelFormat"},
  };
};

bool VideoInputSourceOptions_is_valid(VideoInputSourceOptions value) noexcept;
const char* VideoInputSourceOptions_to_str(VideoInputSourceOptions value) noexcept;
bool VideoInputSourceOptions_from_str(const char* text, VideoInputSourceOptions& value) noexcept;
const char* VideoInputSourceOptions_desc(VideoInputSourceOptions value);

/// Histogram resolution; the values are the bin counts.
enum class HistogramDim : std::int32_t {
  Dim256 = 256,
  Dim1024 = 1024,
};

template <>
struct EnumTable<HistogramDim> {
  static constexpr const char* name = "HistogramDim";
  static constexpr bool has_display = true;
  static constexpr EnumText<HistogramDim> rows[] = {
      {HistogramDim::Dim256, "Dim256", "256"},
      {HistogramDim::Dim1024, "Dim1024", "1024"},
  };
};

bool HistogramDim_is_valid(HistogramDim value) noexcept;
const char* HistogramDim_to_str(HistogramDim value) noexcept;
bool HistogramDim_from_str(const char* text, HistogramDim& value) noexcept;
const char* HistogramDim_desc(HistogramDim value);

/// Scale drawn on a scope.
enum class ScopeScaleType : std::int32_t {
  None = 0,
  Ire = 1,
  Percentage = 2,
  Level_8bit = 3,
  Level_10bit = 4,
  St2084 = 5,
  Hlg = 6,
  mV = 7,
};

template <>
struct EnumTable<ScopeScaleType> {
  static constexpr const char* name = "ScopeScaleType";
  static constexpr bool has_display = true;
  static constexpr EnumText<ScopeScaleType> rows[] = {
      {ScopeScaleType::None, "None", "Off"},
      {ScopeScaleType::Ire, "Ire", "IRE (0-100)"},
      {ScopeScaleType::Percentage, "Percentage", "Percentage (0-100)"},
      {ScopeScaleType::Level_8bit, "Level_8bit", "8-bit (0-255)"},
      {ScopeScaleType::Level_10bit, "Level_10bit", "10-bit (0-1023)"},
      {ScopeScaleType::St2084, "St2084", "PQ st2084"},
      {ScopeScaleType::Hlg, "Hlg", "HLG"},
      {ScopeScaleType::mV, "mV", "mV"},
  };
};

bool ScopeScaleType_is_valid(ScopeScaleType value) noexcept;
const char* ScopeScaleType_to_str(ScopeScaleType value) noexcept;
bool ScopeScaleType_from_str(const char* text, ScopeScaleType& value) noexcept;
const char* ScopeScaleType_desc(ScopeScaleType value);

/// ACES output transform. Stored under the configuration key "aces_odt".
enum class AcesOdt : std::int32_t {
  ODT_Rec709_100nits_dim = 0,
  ODT_P3D60_48nits = 1,
  ODT_Rec2020_100nits_dim = 2,
  ODT_Rec2020_ST2084_1000nits = 3,
};

template <>
struct EnumTable<AcesOdt> {
  static constexpr const char* name = "AcesOdt";
  static constexpr bool has_display = true;
  static constexpr EnumText<AcesOdt> rows[] = {
      {AcesOdt::ODT_Rec709_100nits_dim, "ODT_Rec709_100nits_dim", "Rec709 100nits dim"},
      {AcesOdt::ODT_P3D60_48nits, "ODT_P3D60_48nits", "P3D60 48nits"},
      {AcesOdt::ODT_Rec2020_100nits_dim, "ODT_Rec2020_100nits_dim", "Rec2020 100nits dim"},
      {AcesOdt::ODT_Rec2020_ST2084_1000nits, "ODT_Rec2020_ST2084_1000nits",
       "Rec2020 ST2084 1000nits"},
  };
};

bool AcesOdt_is_valid(AcesOdt value) noexcept;
const char* AcesOdt_to_str(AcesOdt value) noexcept;
bool AcesOdt_from_str(const char* text, AcesOdt& value) noexcept;
const char* AcesOdt_desc(AcesOdt value);

/// ACES working encoding. Stored under the configuration key "aces_mode".
enum class AcesMode : std::int32_t {
  Aces = 0,
  AcesCc = 1,
  AcesCct = 2,
};

template <>
struct EnumTable<AcesMode> {
  static constexpr const char* name = "AcesMode";
  static constexpr bool has_display = true;
  static constexpr EnumText<AcesMode> rows[] = {
      {AcesMode::Aces, "Aces", "ACES"},
      {AcesMode::AcesCc, "AcesCc", "ACEScc"},
      {AcesMode::AcesCct, "AcesCct", "ACEScct"},
  };
};

bool AcesMode_is_valid(AcesMode value) noexcept;
const char* AcesMode_to_str(AcesMode value) noexcept;
bool AcesMode_from_str(const char* text, AcesMode& value) noexcept;
const char* AcesMode_desc(AcesMode value);

/// Single-bit flags of signal preparation stages; 0 means none.
enum class SignalPrepStage : std::int32_t {
  none = 0,
  decode_yuv_10bit = 1,
  decode_yuv_8bit = 2,
  decode_yuv_4_4_4 = 4,
  decode_yuv_4_2_0 = 8,
  decode_rgb_12bit = 16,
  decode_yuv_p216_16bit = 32,
  yuv_to_rgb = 64,
  convert_video_to_full = 128,
  copy_opengl_to_metal = 256,
};

template <>
struct EnumTable<SignalPrepStage> {
  static constexpr const char* name = "SignalPrepStage";
  static constexpr bool has_display = true;
  static constexpr EnumText<SignalPrepStage> rows[] = {
      {SignalPrepStage::none, "none", "None"},
      {SignalPrepStage::decode_yuv_10bit, "decode_yuv_10bit", "Decode YUV 10bit"},
      {SignalPrepStage::decode_yuv_8bit, "decode_yuv_8bit", "Decode YUV 8bit"},
      {SignalPrepStage::decode_yuv_4_4_4, "decode_yuv_4_4_4", "Decode YUV 4:4:4"},
      {SignalPrepStage::decode_yuv_4_2_0, "decode_yuv_4_2_0", "Decode YUV 4:2:0"},
      {SignalPrepStage::decode_rgb_12bit, "decode_rgb_12bit", "Decode RGB 12bit"},
      {SignalPrepStage::decode_yuv_p216_16bit, "decode_yuv_p216_16bit", "Decode YUV P216 16bit"},
      {SignalPrepStage::yuv_to_rgb, "yuv_to_rgb", "YUV to RGB"},
      {SignalPrepStage::convert_video_to_full, "convert_video_to_full", "Convert Video to Full"},
      {SignalPrepStage::copy_opengl_to_metal, "copy_opengl_to_metal", "Copy OpenGL frame to Metal"},
  };
};

bool SignalPrepStage_is_valid(SignalPrepStage value) noexcept;
const char* SignalPrepStage_to_str(SignalPrepStage value) noexcept;
bool SignalPrepStage_from_str(const char* text, SignalPrepStage& value) noexcept;
const char* SignalPrepStage_desc(SignalPrepStage value);

/// Kind of input device or connection. Values 4 and 10 to 100 are not valid.
enum class DeviceType : std::int32_t {
  OfxConnect = 0,
  TransmitterConnect = 1,
  AssimConnect = 2,
  ScreenCapture = 3,
  ImageFile = 5,
  VideoFile = 6,
  SignalGenerator = 7,
  VideoFileFfmpeg = 8,
  RawImageFile = 9,
  Usb = 101,
  DeckLink = 102,
  Ndi = 103,
  Aja = 104,
  Syphon = 105,
  ConnectPlugin = 106,
  Spout = 107,
};

template <>
struct EnumTable<DeviceType> {
  static constexpr const char* name = "DeviceType";
  static constexpr bool has_display = true;
  static constexpr EnumText<DeviceType> rows[] = {
      {DeviceType::OfxConnect, "OfxConnect", "DaVinci Resolve"},
      {DeviceType::TransmitterConnect, "TransmitterConnect", "Premiere Pro / AE"},
      {DeviceType::AssimConnect, "AssimConnect", "Assimilate Scratch"},
      {DeviceType::ScreenCapture, "ScreenCapture", "Screen Capture"},
      {DeviceType::ImageFile, "ImageFile", "Image File"},
      {DeviceType::VideoFile, "VideoFile", "Video File (OpenCV)"},
      {DeviceType::SignalGenerator, "SignalGenerator", "Signal Generator"},
      {DeviceType::VideoFileFfmpeg, "VideoFileFfmpeg", "Video File"},
      {DeviceType::RawImageFile, "RawImageFile", "Raw Image File"},
      {DeviceType::Usb, "Usb", "Usb"},
      {DeviceType::DeckLink, "DeckLink", "DeckLink"},
      {DeviceType::Ndi, "Ndi", "Ndi"},
      {DeviceType::Aja, "Aja", "Aja"},
      {DeviceType::Syphon, "Syphon", "Syphon"},
      {DeviceType::ConnectPlugin, "ConnectPlugin", "Connect"},
      {DeviceType::Spout, "Spout", "Spout"},
  };
};

bool DeviceType_is_valid(DeviceType value) noexcept;
const char* DeviceType_to_str(DeviceType value) noexcept;
bool DeviceType_from_str(const char* text, DeviceType& value) noexcept;
const char* DeviceType_desc(DeviceType value);

/// Kind of scope. Value 20 is not valid.
enum class ScopeType : std::int32_t {
  Source = 0,
  Waveform = 1,
  Vectorscope = 2,
  CiePlot = 3,
  Histogram = 4,
  FalseColor = 5,
  ColorCube3D = 6,
  Timecode = 7,
  LutIcc = 8,
  SkinTone = 9,
  AudioMeter = 10,
  TextDisplay = 11,
  GonioMeter = 12,
  ErrorLogging = 13,
  OpenCV = 14,
  SatLum = 15,
  ChannelPlot = 16,
  Snapshot = 17,
  MinMax = 18,
  Gamut = 19,
  ELZoneScope = 21,
  FrameDiff = 22,
  LoudnessMeter = 23,
  SuperScaleScope = 24,
};

template <>
struct EnumTable<ScopeType> {
  static constexpr const char* name = "ScopeType";
  static constexpr bool has_display = true;
  static constexpr EnumText<ScopeType> rows[] = {
      {ScopeType::Source, "Source", "Source Signal"},
      {ScopeType::Waveform, "Waveform", "Waveform"},
      {ScopeType::Vectorscope, "Vectorscope", "Vectorscope"},
      {ScopeType::CiePlot, "CiePlot", "CIE Plot"},
      {ScopeType::Histogram, "Histogram", "Histogram"},
      {ScopeType::FalseColor, "FalseColor", "False Color"},
      {ScopeType::ColorCube3D, "ColorCube3D", "3D Color Cube"},
      {ScopeType::Timecode, "Timecode", "Timecode"},
      {ScopeType::LutIcc, "LutIcc", "3D LUT/ICC Profile"},
      {ScopeType::SkinTone, "SkinTone", "Skin Tone"},
      {ScopeType::AudioMeter, "AudioMeter", "Audio Meter"},
      {ScopeType::TextDisplay, "TextDisplay", "Text Display"},
      {ScopeType::GonioMeter, "GonioMeter", "Goniometer"},
      {ScopeType::ErrorLogging, "ErrorLogging", "Error Logging"},
      {ScopeType::OpenCV, "OpenCV", "OpenCV"},
      {ScopeType::SatLum, "SatLum", "Sat / Lum"},
      {ScopeType::ChannelPlot, "ChannelPlot", "Channel Plot"},
      {ScopeType::Snapshot, "Snapshot", "Snapshot"},
      {ScopeType::MinMax, "MinMax", "MinMax"},
      {ScopeType::Gamut, "Gamut", "Gamut"},
      {ScopeType::ELZoneScope, "ELZoneScope", "ELZoneScope"},
      {ScopeType::FrameDiff, "FrameDiff", "Frame Diff"},
      {ScopeType::LoudnessMeter, "LoudnessMeter", "Loudness Meter"},
      {ScopeType::SuperScaleScope, "SuperScaleScope", "Super Scale"},
  };
};

bool ScopeType_is_valid(ScopeType value) noexcept;
const char* ScopeType_to_str(ScopeType value) noexcept;
bool ScopeType_from_str(const char* text, ScopeType& value) noexcept;
const char* ScopeType_desc(ScopeType value);

/// Single-bit snapshot flags. It has no display texts.
enum class SnapshotFlags : std::int32_t {
  FullSignal = 1,
  SaveToFile = 2,
  GrabbedFromFile = 4,
};

template <>
struct EnumTable<SnapshotFlags> {
  static constexpr const char* name = "SnapshotFlags";
  static constexpr bool has_display = false;
  static constexpr EnumText<SnapshotFlags> rows[] = {
      {SnapshotFlags::FullSignal, "FullSignal", nullptr},
      {SnapshotFlags::SaveToFile, "SaveToFile", nullptr},
      {SnapshotFlags::GrabbedFromFile, "GrabbedFromFile", nullptr},
  };
};

bool SnapshotFlags_is_valid(SnapshotFlags value) noexcept;
const char* SnapshotFlags_to_str(SnapshotFlags value) noexcept;
bool SnapshotFlags_from_str(const char* text, SnapshotFlags& value) noexcept;

/// Screen capture method. Stored under the configuration key "screencapture_type".
enum class ScreenCaptureType : std::int32_t {
  ScreenCaptureWinGDI = 0,
  ScreenCaptureWinDX9 = 1,
  ScreenCaptureWinDX11 = 2,
  ScreenCaptureMac = 3,
  ScreenCaptureMacAv = 4,
};

template <>
struct EnumTable<ScreenCaptureType> {
  static constexpr const char* name = "ScreenCaptureType";
  static constexpr bool has_display = true;
  static constexpr EnumText<ScreenCaptureType> rows[] = {
      {ScreenCaptureType::ScreenCaptureWinGDI, "ScreenCaptureWinGDI", "Screen Capture GDI"},
      {ScreenCaptureType::ScreenCaptureWinDX9, "ScreenCaptureWinDX9", "Screen Capture DX9"},
      {ScreenCaptureType::ScreenCaptureWinDX11, "ScreenCaptureWinDX11", "Screen Capture DX11"},
      {ScreenCaptureType::ScreenCaptureMac, "ScreenCaptureMac", "Screen Capture"},
      {ScreenCaptureType::ScreenCaptureMacAv, "ScreenCaptureMacAv", "Screen Capture AV"},
  };
};

bool ScreenCaptureType_is_valid(ScreenCaptureType value) noexcept;
const char* ScreenCaptureType_to_str(ScreenCaptureType value) noexcept;
bool ScreenCaptureType_from_str(const char* text, ScreenCaptureType& value) noexcept;
const char* ScreenCaptureType_desc(ScreenCaptureType value);

/// Options of screen recording. Its display texts are the same as its identifier texts.
enum class ScreenRecOptions : std::int32_t {
  ScreenRec_px = 0,
  ScreenRec_py = 1,
  ScreenRec_rx = 2,
  ScreenRec_ry = 3,
  ScreenRec_display = 4,
  ScreenRec_fps = 5,
};

template <>
struct EnumTable<ScreenRecOptions> {
  static constexpr const char* name = "ScreenRecOptions";
  static constexpr bool has_display = true;
  static constexpr EnumText<ScreenRecOptions> rows[] = {
      {ScreenRecOptions::ScreenRec_px, "ScreenRec_px", "ScreenRec_px"},
      {ScreenRecOptions::ScreenRec_py, "ScreenRec_py", "ScreenRec_py"},
      {ScreenRecOptions::ScreenRec_rx, "ScreenRec_rx", "ScreenRec_rx"},
      {ScreenRecOptions::ScreenRec_ry, "ScreenRec_ry", "ScreenRec_ry"},
      {ScreenRecOptions::ScreenRec_display, "ScreenRec_display", "ScreenRec_display"},
      {ScreenRecOptions::ScreenRec_fps, "ScreenRec_fps", "ScreenRec_fps"},
  };
};

bool ScreenRecOptions_is_valid(ScreenRecOptions value) noexcept;
const char* ScreenRecOptions_to_str(ScreenRecOptions value) noexcept;
bool ScreenRecOptions_from_str(const char* text, ScreenRecOptions& value) noexcept;
const char* ScreenRecOptions_desc(ScreenRecOptions value);

/// Options shared by all scopes.
enum class GenericScopeOptions : std::int32_t {
  device_name = 0,
  device_idx = 1,
  scale_override = 2,
  scale = 3,
  ocio_override = 4,
  custom_ocio_space = 5,
};

template <>
struct EnumTable<GenericScopeOptions> {
  static constexpr const char* name = "GenericScopeOptions";
  static constexpr bool has_display = true;
  static constexpr EnumText<GenericScopeOptions> rows[] = {
      {GenericScopeOptions::device_name, "device_name", "input_device_name"},
      {GenericScopeOptions::device_idx, "device_idx", "input_device_idx"},
      {GenericScopeOptions::scale_override, "scale_override", "ScopeFilter_scale_override"},
      {GenericScopeOptions::scale, "scale", "ScopeFilter_scale"},
      {GenericScopeOptions::ocio_override, "ocio_override", "ScopeFilter_ocio_override"},
      {GenericScopeOptions::custom_ocio_space, "custom_ocio_space",
       "ScopeFilter_custom_ocio_space"},
  };
};

bool GenericScopeOptions_is_valid(GenericScopeOptions value) noexcept;
const char* GenericScopeOptions_to_str(GenericScopeOptions value) noexcept;
bool GenericScopeOptions_from_str(const char* text, GenericScopeOptions& value) noexcept;
const char* GenericScopeOptions_desc(GenericScopeOptions value);

/// White point marked on the CIE plot. Its display texts are the same as its identifier texts.
enum class CieWhitePoint : std::int32_t {
  None = 0,
  D65 = 1,
  D60 = 2,
  DCI = 3,
};

template <>
struct EnumTable<CieWhitePoint> {
  static constexpr const char* name = "CieWhitePoint";
  static constexpr bool has_display = true;
  static constexpr EnumText<CieWhitePoint> rows[] = {
      {CieWhitePoint::None, "None", "None"},
      {CieWhitePoint::D65, "D65", "D65"},
      {CieWhitePoint::D60, "D60", "D60"},
      {CieWhitePoint::DCI, "DCI", "DCI"},
  };
};

bool CieWhitePoint_is_valid(CieWhitePoint value) noexcept;
const char* CieWhitePoint_to_str(CieWhitePoint value) noexcept;
bool CieWhitePoint_from_str(const char* text, CieWhitePoint& value) noexcept;
const char* CieWhitePoint_desc(CieWhitePoint value);

/// Progress of a snapshot grab. It has no display texts.
enum class GrabSnapshotStatus : std::int32_t {
  None = 0,
  Requested = 1,
  Grabbing = 2,
  RestoringSettings = 3,
};

template <>
struct EnumTable<GrabSnapshotStatus> {
  static constexpr const char* name = "GrabSnapshotStatus";
  static constexpr bool has_display = false;
  static constexpr EnumText<GrabSnapshotStatus> rows[] = {
      {GrabSnapshotStatus::None, "None", nullptr},
      {GrabSnapshotStatus::Requested, "Requested", nullptr},
      {GrabSnapshotStatus::Grabbing, "Grabbing", nullptr},
      {GrabSnapshotStatus::RestoringSettings, "RestoringSettings", nullptr},
  };
};

bool GrabSnapshotStatus_is_valid(GrabSnapshotStatus value) noexcept;
const char* GrabSnapshotStatus_to_str(GrabSnapshotStatus value) noexcept;
bool GrabSnapshotStatus_from_str(const char* text, GrabSnapshotStatus& value) noexcept;

/// Performance profile.
enum class PerformanceProfile : std::int32_t {
  Low = 0,
  Medium = 1,
  High = 2,
};

template <>
struct EnumTable<PerformanceProfile> {
  static constexpr const char* name = "PerformanceProfile";
  static constexpr bool has_display = true;
  static constexpr EnumText<PerformanceProfile> rows[] = {
      {PerformanceProfile::Low, "Low", "Low Performance"},
      {PerformanceProfile::Medium, "Medium", "Medium Performance"},
      {PerformanceProfile::High, "High", "High Performance"},
  };
};

bool PerformanceProfile_is_valid(PerformanceProfile value) noexcept;
const char* PerformanceProfile_to_str(PerformanceProfile value) noexcept;
bool PerformanceProfile_from_str(const char* text, PerformanceProfile& value) noexcept;
const char* PerformanceProfile_desc(PerformanceProfile value);

/// Named OpenColorIO colour space. Its display text is the default of the configuration keys
/// "ocio_working_space" and "ocio_display_space".
enum class OpenColorIOSpaceName : std::int32_t {
  Rec709 = 0,
};

template <>
struct EnumTable<OpenColorIOSpaceName> {
  static constexpr const char* name = "OpenColorIOSpaceName";
  static constexpr bool has_display = true;
  static constexpr EnumText<OpenColorIOSpaceName> rows[] = {
      {OpenColorIOSpaceName::Rec709, "Rec709", "Output - Rec.709"},
  };
};

bool OpenColorIOSpaceName_is_valid(OpenColorIOSpaceName value) noexcept;
const char* OpenColorIOSpaceName_to_str(OpenColorIOSpaceName value) noexcept;
bool OpenColorIOSpaceName_from_str(const char* text, OpenColorIOSpaceName& value) noexcept;
const char* OpenColorIOSpaceName_desc(OpenColorIOSpaceName value);

/// What the histogram shows.
enum class HistogramMode : std::int32_t {
  Rgb = 0,
  Luma = 1,
  Hue = 2,
  Sat = 3,
};

template <>
struct EnumTable<HistogramMode> {
  static constexpr const char* name = "HistogramMode";
  static constexpr bool has_display = true;
  static constexpr EnumText<HistogramMode> rows[] = {
      {HistogramMode::Rgb, "Rgb", "RGB"},
      {HistogramMode::Luma, "Luma", "Luma"},
      {HistogramMode::Hue, "Hue", "Hue"},
      {HistogramMode::Sat, "Sat", "Saturation"},
  };
};

bool HistogramMode_is_valid(HistogramMode value) noexcept;
const char* HistogramMode_to_str(HistogramMode value) noexcept;
bool HistogramMode_from_str(const char* text, HistogramMode& value) noexcept;
const char* HistogramMode_desc(HistogramMode value);

/// Colour space drawn on the CIE plot.
enum class CieColorSpace : std::int32_t {
  Rec601 = 0,
  Rec709 = 1,
  Rec2020 = 2,
  Rec2100 = 3,
  P3_D65 = 4,
  P3_D60 = 5,
  P3_DCI = 6,
};

template <>
struct EnumTable<CieColorSpace> {
  static constexpr const char* name = "CieColorSpace";
  static constexpr bool has_display = true;
  static constexpr EnumText<CieColorSpace> rows[] = {
      {CieColorSpace::Rec601, "Rec601", "Rec. 601"},
      {CieColorSpace::Rec709, "Rec709", "Rec. 709"},
      {CieColorSpace::Rec2020, "Rec2020", "Rec. 2020"},
      {CieColorSpace::Rec2100, "Rec2100", "Rec. 2100"},
      {CieColorSpace::P3_D65, "P3_D65", "P3 D65"},
      {CieColorSpace::P3_D60, "P3_D60", "P3 D60"},
      {CieColorSpace::P3_DCI, "P3_DCI", "P3 DCI"},
  };
};

bool CieColorSpace_is_valid(CieColorSpace value) noexcept;
const char* CieColorSpace_to_str(CieColorSpace value) noexcept;
bool CieColorSpace_from_str(const char* text, CieColorSpace& value) noexcept;
const char* CieColorSpace_desc(CieColorSpace value);

/// Options shared by all input sources. Its display texts are the same as its identifier texts.
enum class InputSourceSharedOptions : std::int32_t {
  crop_uv1_x = 0,
  crop_uv1_y = 1,
  crop_uv2_x = 2,
  crop_uv2_y = 3,
  ocio_input_space = 4,
  reset_mask_mouseup = 5,
  quick_mask_shape = 6,
  quick_mask_strength = 7,
  preprocess_scale = 8,
  limit_to_1080p = 9,
  hdr_stats_enabled = 10,
  blanking_enabled = 11,
  gamut_check = 12,
  has_input_lut = 13,
  input_lut_name = 14,
  timeline_settings = 15,
};

template <>
struct EnumTable<InputSourceSharedOptions> {
  static constexpr const char* name = "InputSourceSharedOptions";
  static constexpr bool has_display = true;
  static constexpr EnumText<InputSourceSharedOptions> rows[] = {
      {InputSourceSharedOptions::crop_uv1_x, "crop_uv1_x", "crop_uv1_x"},
      {InputSourceSharedOptions::crop_uv1_y, "crop_uv1_y", "crop_uv1_y"},
      {InputSourceSharedOptions::crop_uv2_x, "crop_uv2_x", "crop_uv2_x"},
      {InputSourceSharedOptions::crop_uv2_y, "crop_uv2_y", "crop_uv2_y"},
      {InputSourceSharedOptions::ocio_input_space, "ocio_input_space", "ocio_input_space"},
      {InputSourceSharedOptions::reset_mask_mouseup, "reset_mask_mouseup", "reset_mask_mouseup"},
      {InputSourceSharedOptions::quick_mask_shape, "quick_mask_shape", "quick_mask_shape"},
      {InputSourceSharedOptions::quick_mask_strength, "quick_mask_strength", "quick_mask_strength"},
      {InputSourceSharedOptions::preprocess_scale, "preprocess_scale", "preprocess_scale"},
      {InputSourceSharedOptions::limit_to_1080p, "limit_to_1080p", "limit_to_1080p"},
      {InputSourceSharedOptions::hdr_stats_enabled, "hdr_stats_enabled", "hdr_stats_enabled"},
      {InputSourceSharedOptions::blanking_enabled, "blanking_enabled", "blanking_enabled"},
      {InputSourceSharedOptions::gamut_check, "gamut_check", "gamut_check"},
      {InputSourceSharedOptions::has_input_lut, "has_input_lut", "has_input_lut"},
      {InputSourceSharedOptions::input_lut_name, "input_lut_name", "input_lut_name"},
      {InputSourceSharedOptions::timeline_settings, "timeline_settings", "timeline_settings"},
  };
};

bool InputSourceSharedOptions_is_valid(InputSourceSharedOptions value) noexcept;
const char* InputSourceSharedOptions_to_str(InputSourceSharedOptions value) noexcept;
bool InputSourceSharedOptions_from_str(const char* text, InputSourceSharedOptions& value) noexcept;
const char* InputSourceSharedOptions_desc(InputSourceSharedOptions value);

/// Options of the transmitter connection. Its display texts are the same as its identifier texts.
enum class TransmitterOptions : std::int32_t {
  UseYCbCr = 0,
};

template <>
struct EnumTable<TransmitterOptions> {
  static constexpr const char* name = "TransmitterOptions";
  static constexpr bool has_display = true;
  static constexpr EnumText<TransmitterOptions> rows[] = {
      {TransmitterOptions::UseYCbCr, "UseYCbCr", "UseYCbCr"},
  };
};

bool TransmitterOptions_is_valid(TransmitterOptions value) noexcept;
const char* TransmitterOptions_to_str(TransmitterOptions value) noexcept;
bool TransmitterOptions_from_str(const char* text, TransmitterOptions& value) noexcept;
const char* TransmitterOptions_desc(TransmitterOptions value);

/// Colour space of the 3D colour cube.
enum class ColorCube3DColorspace : std::int32_t {
  Rgb = 0,
  Xyz = 1,
  Lab = 2,
  Cone = 3,
};

template <>
struct EnumTable<ColorCube3DColorspace> {
  static constexpr const char* name = "ColorCube3DColorspace";
  static constexpr bool has_display = true;
  static constexpr EnumText<ColorCube3DColorspace> rows[] = {
      {ColorCube3DColorspace::Rgb, "Rgb", "RGB"},
      {ColorCube3DColorspace::Xyz, "Xyz", "XYZ"},
      {ColorCube3DColorspace::Lab, "Lab", "LAB"},
      {ColorCube3DColorspace::Cone, "Cone", "CONE"},
  };
};

bool ColorCube3DColorspace_is_valid(ColorCube3DColorspace value) noexcept;
const char* ColorCube3DColorspace_to_str(ColorCube3DColorspace value) noexcept;
bool ColorCube3DColorspace_from_str(const char* text, ColorCube3DColorspace& value) noexcept;
const char* ColorCube3DColorspace_desc(ColorCube3DColorspace value);
/// Maps a colour-space code of the network message format to the CIE plot's colour space: codes
/// 1, 2 and 3 give Rec709, Rec2020 and Rec2100; every other code gives Rec601.
CieColorSpace color_mat_to_cie_colorspace(tarn::network::color_space code) noexcept;

namespace detail {

constexpr bool texts_equal(const char* a, const char* b) noexcept {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace detail

/// Row of `value` in E's table, or null when the value is not listed.
template <class E>
constexpr const EnumText<E>* enum_find(E value) noexcept {
  const auto& rows = EnumTable<E>::rows;
  constexpr std::size_t count = sizeof(rows) / sizeof(rows[0]);
  const auto raw = static_cast<std::underlying_type_t<E>>(value);
  // Dense tables hold each value at its own index; sparse ones fall back to a scan.
  if (raw >= 0 && static_cast<std::size_t>(raw) < count && rows[raw].value == value) {
    return &rows[raw];
  }
  for (const auto& row : rows) {
    if (row.value == value) return &row;
  }
  return nullptr;
}

template <class E>
constexpr bool enum_is_valid(E value) noexcept {
  return enum_find(value) != nullptr;
}

template <class E>
constexpr const char* enum_to_str(E value) noexcept {
  const EnumText<E>* row = enum_find(value);
  return row != nullptr ? row->id : "";
}

template <class E>
constexpr bool enum_from_str(const char* text, E& value) noexcept {
  if (text == nullptr) return false;
  for (const auto& row : EnumTable<E>::rows) {
    if (detail::texts_equal(text, row.id)) {
      value = row.value;
      return true;
    }
  }
  return false;
}

template <class E>
const char* enum_desc(E value) {
  static_assert(EnumTable<E>::has_display, "this enumeration has no display texts");
  const EnumText<E>* row = enum_find(value);
  if (row == nullptr) return "Unknown";
  if (row->display[0] == '\0') return row->display;
  return locale_pgettext(nullptr, row->display);
}

}  // namespace tq
