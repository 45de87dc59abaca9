#include "config/TqConfig.h"

namespace tq {

namespace {

// The file format has exactly this many keys; a setting added or lost in the list shows here.
#define TQ_CONFIG_COUNT_SETTING(type, key, value) +1
constexpr int kSettingCount = 0 TQ_CONFIG_SETTINGS(TQ_CONFIG_COUNT_SETTING);
#undef TQ_CONFIG_COUNT_SETTING
static_assert(kSettingCount == 169, "the configuration file has 169 keys");

}  // namespace

// Out of line so that the copies and moves of the 169 fields are compiled once.
TqConfig::TqConfig() = default;
TqConfig::TqConfig(const TqConfig& other) = default;
TqConfig::TqConfig(TqConfig&& other) noexcept = default;
TqConfig& TqConfig::operator=(const TqConfig& other) = default;
TqConfig& TqConfig::operator=(TqConfig&& other) noexcept = default;
TqConfig::~TqConfig() = default;

}  // namespace tq
