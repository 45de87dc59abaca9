#include "config/tq_enums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/config/locale_hook.h"

namespace {

// The named helpers of each enumeration, so that the tests below reach them through their
// public names. An enumeration without display texts has no `desc`.
template <class E>
struct Helpers;

#define TQ_TEST_TEXT_HELPERS(E)                                            \
  static constexpr const char* name = #E;                                  \
  static bool is_valid(tq::E value) { return tq::E##_is_valid(value); }    \
  static const char* to_str(tq::E value) { return tq::E##_to_str(value); } \
  static bool from_str(const char* text, tq::E& value) { return tq::E##_from_str(text, value); }

#define TQ_TEST_HELPERS(E)   \
  template <>                \
  struct Helpers<tq::E> {    \
    TQ_TEST_TEXT_HELPERS(E); \
  };

#define TQ_TEST_HELPERS_WITH_DESC(E)                                     \
  template <>                                                            \
  struct Helpers<tq::E> {                                                \
    TQ_TEST_TEXT_HELPERS(E);                                             \
    static const char* desc(tq::E value) { return tq::E##_desc(value); } \
  };

TQ_TEST_HELPERS_WITH_DESC(StreamDeckAction)
TQ_TEST_HELPERS(signal_monitoring)
TQ_TEST_HELPERS(signal_conversion)
TQ_TEST_HELPERS_WITH_DESC(ConnectionState)
TQ_TEST_HELPERS_WITH_DESC(AspectRatio)
TQ_TEST_HELPERS(NdiMode)
TQ_TEST_HELPERS_WITH_DESC(HdrEotf)
TQ_TEST_HELPERS_WITH_DESC(HdrMode)
TQ_TEST_HELPERS_WITH_DESC(BlankingThresholdMode)
TQ_TEST_HELPERS_WITH_DESC(ScopeDrawStage)
TQ_TEST_HELPERS_WITH_DESC(TargetType)
TQ_TEST_HELPERS_WITH_DESC(Language)
TQ_TEST_HELPERS_WITH_DESC(DataAnalyserFormat)
TQ_TEST_HELPERS_WITH_DESC(BenchmarkStatus)
TQ_TEST_HELPERS_WITH_DESC(PluginConfigMode)
TQ_TEST_HELPERS_WITH_DESC(ChannelPlotMode)
TQ_TEST_HELPERS_WITH_DESC(VideoInputSourceOptions)
TQ_TEST_HELPERS_WITH_DESC(HistogramDim)
TQ_TEST_HELPERS_WITH_DESC(ScopeScaleType)
TQ_TEST_HELPERS_WITH_DESC(AcesOdt)
TQ_TEST_HELPERS_WITH_DESC(AcesMode)
TQ_TEST_HELPERS_WITH_DESC(SignalPrepStage)
TQ_TEST_HELPERS_WITH_DESC(DeviceType)
TQ_TEST_HELPERS_WITH_DESC(ScopeType)
TQ_TEST_HELPERS(SnapshotFlags)
TQ_TEST_HELPERS_WITH_DESC(ScreenCaptureType)
TQ_TEST_HELPERS_WITH_DESC(ScreenRecOptions)
TQ_TEST_HELPERS_WITH_DESC(GenericScopeOptions)
TQ_TEST_HELPERS_WITH_DESC(CieWhitePoint)
TQ_TEST_HELPERS(GrabSnapshotStatus)
TQ_TEST_HELPERS_WITH_DESC(PerformanceProfile)
TQ_TEST_HELPERS_WITH_DESC(OpenColorIOSpaceName)
TQ_TEST_HELPERS_WITH_DESC(HistogramMode)
TQ_TEST_HELPERS_WITH_DESC(CieColorSpace)
TQ_TEST_HELPERS_WITH_DESC(InputSourceSharedOptions)
TQ_TEST_HELPERS_WITH_DESC(TransmitterOptions)
TQ_TEST_HELPERS_WITH_DESC(ColorCube3DColorspace)

using AllEnums = ::testing::Types<
    tq::StreamDeckAction, tq::signal_monitoring, tq::signal_conversion, tq::ConnectionState,
    tq::AspectRatio, tq::NdiMode, tq::HdrEotf, tq::HdrMode, tq::BlankingThresholdMode,
    tq::ScopeDrawStage, tq::TargetType, tq::Language, tq::DataAnalyserFormat, tq::BenchmarkStatus,
    tq::PluginConfigMode, tq::ChannelPlotMode, tq::VideoInputSourceOptions, tq::HistogramDim,
    tq::ScopeScaleType, tq::AcesOdt, tq::AcesMode, tq::SignalPrepStage, tq::DeviceType,
    tq::ScopeType, tq::SnapshotFlags, tq::ScreenCaptureType, tq::ScreenRecOptions,
    tq::GenericScopeOptions, tq::CieWhitePoint, tq::GrabSnapshotStatus, tq::PerformanceProfile,
    tq::OpenColorIOSpaceName, tq::HistogramMode, tq::CieColorSpace, tq::InputSourceSharedOptions,
    tq::TransmitterOptions, tq::ColorCube3DColorspace>;

struct EnumName {
  template <class E>
  static std::string GetName(int) {
    return Helpers<E>::name;
  }
};

template <class E>
class EnumTexts : public ::testing::Test {
 protected:
  void SetUp() override { tq::testing::locale_hook() = {}; }

  static bool listed(std::int32_t raw) {
    for (const auto& row : tq::EnumTable<E>::rows) {
      if (static_cast<std::int32_t>(row.value) == raw) return true;
    }
    return false;
  }

  static bool is_identifier(const std::string& text) {
    for (const auto& row : tq::EnumTable<E>::rows) {
      if (text == row.id) return true;
    }
    return false;
  }

  // An unlisted value that from_str must leave in place when it fails.
  static constexpr E kUntouched = static_cast<E>(-7);
};

TYPED_TEST_SUITE(EnumTexts, AllEnums, EnumName);

TYPED_TEST(EnumTexts, EveryListedValueRoundTripsThroughItsIdentifierText) {
  using E = TypeParam;
  using H = Helpers<E>;
  for (const auto& row : tq::EnumTable<E>::rows) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(H::is_valid(row.value));
    const char* text = H::to_str(row.value);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, row.id);
    E parsed = this->kUntouched;
    EXPECT_TRUE(H::from_str(text, parsed));
    EXPECT_EQ(parsed, row.value);
    if constexpr (tq::EnumTable<E>::has_display) {
      tq::testing::locale_hook() = {};
      EXPECT_STREQ(H::desc(row.value), row.display);
      if (row.display[0] != '\0') {
        EXPECT_EQ(tq::testing::locale_hook().calls, 1);
        EXPECT_EQ(tq::testing::locale_hook().last_context, nullptr);
        EXPECT_STREQ(tq::testing::locale_hook().last_text, row.display);
      }
    } else {
      EXPECT_EQ(row.display, nullptr);
    }
  }
}

TYPED_TEST(EnumTexts, UnlistedValuesHaveNoTextAndDisplayUnknown) {
  using E = TypeParam;
  using H = Helpers<E>;
  std::int32_t highest = 0;
  for (const auto& row : tq::EnumTable<E>::rows) {
    highest = std::max(highest, static_cast<std::int32_t>(row.value));
  }
  // Every gap of a sparse table, every bit combination of a flag table, the values just past
  // either end, and the extremes.
  std::vector<std::int32_t> probes = {std::numeric_limits<std::int32_t>::min(), -1,
                                      std::numeric_limits<std::int32_t>::max()};
  for (std::int32_t raw = 0; raw <= highest + 2; ++raw) {
    if (!this->listed(raw)) probes.push_back(raw);
  }
  for (std::int32_t raw : probes) {
    SCOPED_TRACE(raw);
    const E value = static_cast<E>(raw);
    EXPECT_FALSE(H::is_valid(value));
    const char* text = H::to_str(value);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    if constexpr (tq::EnumTable<E>::has_display) {
      EXPECT_STREQ(H::desc(value), "Unknown");
    }
  }
  EXPECT_EQ(tq::testing::locale_hook().calls, 0) << "\"Unknown\" is not translated";
}

TYPED_TEST(EnumTexts, ParsingIsExactAndLeavesTheValueOnFailure) {
  using E = TypeParam;
  using H = Helpers<E>;
  std::vector<std::string> rejected = {"", " ", "0", "1", "Unknown"};
  for (const auto& row : tq::EnumTable<E>::rows) {
    const std::string id = row.id;
    std::string upper = id, lower = id;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const std::string& text : {upper, lower, " " + id, id + " ", id + "\n",
                                    id.substr(0, id.size() - 1), id + id.back()}) {
      rejected.push_back(text);
    }
    if (row.display != nullptr) rejected.push_back(row.display);
    rejected.push_back(std::to_string(static_cast<std::int32_t>(row.value)));
  }
  for (const std::string& text : rejected) {
    if (this->is_identifier(text)) continue;  // "Custom" is both a display and an identifier text
    SCOPED_TRACE(text);
    E value = this->kUntouched;
    EXPECT_FALSE(H::from_str(text.c_str(), value));
    EXPECT_EQ(value, this->kUntouched);
  }
  E value = this->kUntouched;
  EXPECT_FALSE(H::from_str(nullptr, value));
  EXPECT_EQ(value, this->kUntouched);
}

// Rows typed in from the published tables, reached through int so that one table holds them all.
struct TextRow {
  const char* enumeration;
  std::int32_t value;
  const char* id;
  const char* display;  // null where the enumeration has no display texts
  const char* (*to_str)(std::int32_t);
  const char* (*desc)(std::int32_t);
  bool (*from_str)(const char*, std::int32_t&);
};

template <class E>
TextRow row(std::int32_t value, const char* id, const char* display = nullptr) {
  TextRow r{Helpers<E>::name, value, id, display, nullptr, nullptr, nullptr};
  r.to_str = [](std::int32_t v) { return Helpers<E>::to_str(static_cast<E>(v)); };
  r.from_str = [](const char* text, std::int32_t& out) {
    E parsed{};
    if (!Helpers<E>::from_str(text, parsed)) return false;
    out = static_cast<std::int32_t>(parsed);
    return true;
  };
  if constexpr (tq::EnumTable<E>::has_display) {
    r.desc = [](std::int32_t v) { return Helpers<E>::desc(static_cast<E>(v)); };
  }
  return r;
}

TEST(TqEnums, PublishedTextsOfSelectedValues) {
  using namespace tq;
  const TextRow rows[] = {
      row<StreamDeckAction>(0, "None", "None"),
      row<StreamDeckAction>(3, "PauseResumeAll", "Pause/Resume All"),
      row<StreamDeckAction>(7, "HideMenuTabs", "Hide Menu & Tabs"),
      row<StreamDeckAction>(11, "DisconnectAll", "Disconnect All"),
      row<StreamDeckAction>(100, "CustomScopeActionStart", "Custom Action Start Index"),
      row<StreamDeckAction>(101, "CustomScopeAction_VectorscopeZoomToggle", "Zoom Toggle"),
      row<StreamDeckAction>(102, "CustomScopeAction_WaveformZoomBlacksToggle",
                            "Zoom Blacks Toggle"),
      row<StreamDeckAction>(103, "CustomScopeAction_SourceClearAllPins", "Clear All Pins"),
      row<signal_monitoring>(0, "AutoDetect"),
      row<signal_conversion>(4, "ForceVideo"),
      row<ConnectionState>(3, "Disconnecting", "Disconnecting"),
      row<AspectRatio>(0, "ratio_original", "Original"),
      row<AspectRatio>(5, "ratio_2_00", "2.00"),
      row<AspectRatio>(9, "ratio_custom", "Custom"),
      row<NdiMode>(1, "Source"),
      row<NdiMode>(3, "SingleScope"),
      row<HdrEotf>(2, "St2048Pq", "ST2084 PQ"),
      row<HdrMode>(1, "Rec2020", "Rec.2020"),
      row<HdrMode>(999, "Custom", "Custom"),
      row<BlankingThresholdMode>(0, "AutoDetect", "Auto-detect"),
      row<ScopeDrawStage>(4, "DrawFinish", "DrawFinish"),
      row<TargetType>(0, "Rgb", "RGB"),
      row<TargetType>(1, "Luma", "Luma"),
      row<Language>(1, "chinese", "zh_CN.UTF-8"),
      row<Language>(2, "polish", "pl_PL.UTF-8"),
      row<DataAnalyserFormat>(1, "fmtNitsPerChannel", "Nits (per channel)"),
      row<DataAnalyserFormat>(32, "fmt32bit", "32bit"),
      row<BenchmarkStatus>(7, "RunningUHDScaled", "UHD (scaled)"),
      row<PluginConfigMode>(1, "CPU", "CPU"),
      row<ChannelPlotMode>(5, "CbCr", "Cb / Cr"),
      row<VideoInputSourceOptions>(0, "ResolutionsTested", "VideoInputSourceResolutionsTested"),
      row<HistogramDim>(1024, "Dim1024", "1024"),
      row<ScopeScaleType>(0, "None", "Off"),
      row<ScopeScaleType>(4, "Level_10bit", "10-bit (0-1023)"),
      row<AcesOdt>(3, "ODT_Rec2020_ST2084_1000nits", "Rec2020 ST2084 1000nits"),
      row<AcesMode>(1, "AcesCc", "ACEScc"),
      row<SignalPrepStage>(0, "none", "None"),
      row<SignalPrepStage>(4, "decode_yuv_4_4_4", "Decode YUV 4:4:4"),
      row<SignalPrepStage>(256, "copy_opengl_to_metal", "Copy OpenGL frame to Metal"),
      row<DeviceType>(0, "OfxConnect", "DaVinci Resolve"),
      row<DeviceType>(9, "RawImageFile", "Raw Image File"),
      row<DeviceType>(101, "Usb", "Usb"),
      row<DeviceType>(106, "ConnectPlugin", "Connect"),
      row<DeviceType>(107, "Spout", "Spout"),
      row<ScopeType>(8, "LutIcc", "3D LUT/ICC Profile"),
      row<ScopeType>(19, "Gamut", "Gamut"),
      row<ScopeType>(21, "ELZoneScope", "ELZoneScope"),
      row<ScopeType>(24, "SuperScaleScope", "Super Scale"),
      row<SnapshotFlags>(4, "GrabbedFromFile"),
      row<ScreenCaptureType>(4, "ScreenCaptureMacAv", "Screen Capture AV"),
      row<ScreenRecOptions>(5, "ScreenRec_fps", "ScreenRec_fps"),
      row<GenericScopeOptions>(5, "custom_ocio_space", "ScopeFilter_custom_ocio_space"),
      row<CieWhitePoint>(3, "DCI", "DCI"),
      row<GrabSnapshotStatus>(3, "RestoringSettings"),
      row<PerformanceProfile>(2, "High", "High Performance"),
      row<OpenColorIOSpaceName>(0, "Rec709", "Output - Rec.709"),
      row<HistogramMode>(3, "Sat", "Saturation"),
      row<CieColorSpace>(4, "P3_D65", "P3 D65"),
      row<InputSourceSharedOptions>(15, "timeline_settings", "timeline_settings"),
      row<TransmitterOptions>(0, "UseYCbCr", "UseYCbCr"),
      row<ColorCube3DColorspace>(3, "Cone", "CONE"),
  };
  for (const TextRow& r : rows) {
    SCOPED_TRACE(std::string(r.enumeration) + " " + std::to_string(r.value));
    EXPECT_STREQ(r.to_str(r.value), r.id);
    std::int32_t parsed = -1;
    EXPECT_TRUE(r.from_str(r.id, parsed));
    EXPECT_EQ(parsed, r.value);
    ASSERT_EQ(r.desc != nullptr, r.display != nullptr);
    if (r.desc != nullptr) {
      EXPECT_STREQ(r.desc(r.value), r.display);
    }
  }
}

TEST(TqEnums, SparseAndFlagValidity) {
  using namespace tq;
  struct Case {
    const char* name;
    bool actual;
    bool expected;
  };
  const Case cases[] = {
      {"StreamDeckAction 11", StreamDeckAction_is_valid(StreamDeckAction(11)), true},
      {"StreamDeckAction 12", StreamDeckAction_is_valid(StreamDeckAction(12)), false},
      {"StreamDeckAction 99", StreamDeckAction_is_valid(StreamDeckAction(99)), false},
      {"StreamDeckAction 100", StreamDeckAction_is_valid(StreamDeckAction(100)), true},
      {"StreamDeckAction 104", StreamDeckAction_is_valid(StreamDeckAction(104)), false},
      {"HdrMode 4", HdrMode_is_valid(HdrMode(4)), false},
      {"HdrMode 998", HdrMode_is_valid(HdrMode(998)), false},
      {"HdrMode 999", HdrMode_is_valid(HdrMode(999)), true},
      {"HistogramDim 0", HistogramDim_is_valid(HistogramDim(0)), false},
      {"HistogramDim 256", HistogramDim_is_valid(HistogramDim(256)), true},
      {"HistogramDim 512", HistogramDim_is_valid(HistogramDim(512)), false},
      {"HistogramDim 1024", HistogramDim_is_valid(HistogramDim(1024)), true},
      {"NdiMode 0", NdiMode_is_valid(NdiMode(0)), false},
      {"DeviceType 4", DeviceType_is_valid(DeviceType(4)), false},
      {"DeviceType 100", DeviceType_is_valid(DeviceType(100)), false},
      {"ScopeType 20", ScopeType_is_valid(ScopeType(20)), false},
      {"SignalPrepStage 0", SignalPrepStage_is_valid(SignalPrepStage(0)), true},
      {"SignalPrepStage 3", SignalPrepStage_is_valid(SignalPrepStage(3)), false},
      {"SignalPrepStage 512", SignalPrepStage_is_valid(SignalPrepStage(512)), false},
      {"ScopeDrawStage 0", ScopeDrawStage_is_valid(ScopeDrawStage(0)), false},
      {"ScopeDrawStage 3", ScopeDrawStage_is_valid(ScopeDrawStage(3)), false},
      {"SnapshotFlags 6", SnapshotFlags_is_valid(SnapshotFlags(6)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
  EXPECT_STREQ(SignalPrepStage_to_str(SignalPrepStage(3)), "");
  EXPECT_STREQ(SignalPrepStage_desc(SignalPrepStage(3)), "Unknown");
  EXPECT_STREQ(StreamDeckAction_to_str(StreamDeckAction(12)), "");
  EXPECT_STREQ(StreamDeckAction_desc(StreamDeckAction(12)), "Unknown");
}

TEST(TqEnums, DisplayTextsPassThroughTheTranslationHook) {
  auto& hook = tq::testing::locale_hook();
  hook = {};
  hook.substitute = "Pausa/Reanudar todo";
  EXPECT_STREQ(tq::StreamDeckAction_desc(tq::StreamDeckAction::PauseResumeAll),
               "Pausa/Reanudar todo");
  EXPECT_STREQ(hook.last_text, "Pause/Resume All");

  // English has an empty display text, which never reaches the hook.
  hook.calls = 0;
  EXPECT_STREQ(tq::Language_desc(tq::Language::english), "");
  EXPECT_STREQ(tq::StreamDeckAction_desc(tq::StreamDeckAction(12)), "Unknown");
  EXPECT_EQ(hook.calls, 0);
  hook = {};
}

TEST(TqEnums, NetworkColourSpaceCodesMapToCiePlotSpaces) {
  struct Case {
    std::int32_t code;
    tq::CieColorSpace expected;
  };
  const Case cases[] = {
      {0, tq::CieColorSpace::Rec601},   {1, tq::CieColorSpace::Rec709},
      {2, tq::CieColorSpace::Rec2020},  {3, tq::CieColorSpace::Rec2100},
      {4, tq::CieColorSpace::Rec601},   {5, tq::CieColorSpace::Rec601},
      {100, tq::CieColorSpace::Rec601}, {-1, tq::CieColorSpace::Rec601},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(tq::color_mat_to_cie_colorspace(static_cast<tarn::network::color_space>(c.code)),
              c.expected);
  }
}

}  // namespace
