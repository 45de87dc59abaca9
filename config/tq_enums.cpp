/*
 * Defines the out-of-line text helpers the header declares for its enumerations, plus the mapping
 * from network colour codes to CIE colour spaces. Each macro use first checks that enumeration's
 * table at compile time, then emits thin wrappers over the header's generic lookups. The texts
 * live in the header's constant tables, so nothing here keeps state or needs a call order.
 */
#include "config/tq_enums.h"

namespace tq {
namespace {

// A table that lists a value or an identifier text twice would make parsing and printing
// disagree; reject it at compile time.
template <class E>
constexpr bool rows_are_distinct() {
  const auto& rows = EnumTable<E>::rows;
  constexpr std::size_t count = sizeof(rows) / sizeof(rows[0]);
  for (std::size_t i = 0; i < count; ++i) {
    // Negative values fail too, under the same assertion message: a listed -1 would be found by
    // enum_find's scan and so count as valid.
    if (static_cast<std::underlying_type_t<E>>(rows[i].value) < 0) return false;
    for (std::size_t j = i + 1; j < count; ++j) {
      // Parsing takes the first matching row, so if A and B shared the text "x", B would print "x"
      // but parse back as A. Display texts are not compared and may repeat.
      if (rows[i].value == rows[j].value || detail::texts_equal(rows[i].id, rows[j].id)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Each enumeration's named helpers forward to the generic table lookups of the header.
#define TQ_ENUM_TEXT_HELPERS(E)                                                           \
  static_assert(rows_are_distinct<E>(), #E " lists a value or an identifier text twice"); \
  bool E##_is_valid(E value) noexcept { return enum_is_valid(value); }                    \
  const char* E##_to_str(E value) noexcept { return enum_to_str(value); }                 \
  bool E##_from_str(const char* text, E& value) noexcept { return enum_from_str(text, value); }

// The display wrapper is not noexcept because it can call the translation hook. Using this macro
// on a table with has_display false fails to compile inside enum_desc.
#define TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(E) \
  TQ_ENUM_TEXT_HELPERS(E)                   \
  const char* E##_desc(E value) { return enum_desc(value); }

// A header enumeration left out of this list has declared helpers with no definition, so calling
// them fails at link time.
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(StreamDeckAction)
TQ_ENUM_TEXT_HELPERS(signal_monitoring)
TQ_ENUM_TEXT_HELPERS(signal_conversion)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(ConnectionState)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(AspectRatio)
TQ_ENUM_TEXT_HELPERS(NdiMode)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(HdrEotf)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(HdrMode)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(BlankingThresholdMode)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(ScopeDrawStage)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(TargetType)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(Language)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(DataAnalyserFormat)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(BenchmarkStatus)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(PluginConfigMode)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(ChannelPlotMode)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(VideoInputSourceOptions)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(HistogramDim)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(ScopeScaleType)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(AcesOdt)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(AcesMode)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(SignalPrepStage)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(DeviceType)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(ScopeType)
TQ_ENUM_TEXT_HELPERS(SnapshotFlags)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(ScreenCaptureType)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(ScreenRecOptions)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(GenericScopeOptions)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(CieWhitePoint)
TQ_ENUM_TEXT_HELPERS(GrabSnapshotStatus)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(PerformanceProfile)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(OpenColorIOSpaceName)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(HistogramMode)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(CieColorSpace)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(InputSourceSharedOptions)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(TransmitterOptions)
TQ_ENUM_TEXT_AND_DISPLAY_HELPERS(ColorCube3DColorspace)

#undef TQ_ENUM_TEXT_AND_DISPLAY_HELPERS
#undef TQ_ENUM_TEXT_HELPERS

CieColorSpace color_mat_to_cie_colorspace(tarn::network::color_space code) noexcept {
  // The header declares color_space without enumerators, so the switch works on raw numbers. A
  // direct cast would differ: code 4 gives Rec601 here, not P3_D65.
  switch (static_cast<std::int32_t>(code)) {
    case 1:
      return CieColorSpace::Rec709;
    case 2:
      return CieColorSpace::Rec2020;
    case 3:
      return CieColorSpace::Rec2100;
    default:
      return CieColorSpace::Rec601;
  }
}

}  // namespace tq
