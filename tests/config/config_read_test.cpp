// Reading the configuration file: defaults for whatever is missing or malformed, the exact log
// lines of each failure, the earlier-version fallback.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "config/ConfigProxy.h"
#include "core/fs.h"
#include "tests/config/config_test_support.h"

namespace tq {
namespace {

using tarn::core::LogLevel;
using testing::config_text_with;
using testing::LogCapture;
using testing::TempHome;

std::vector<std::string> errors_of(const std::vector<std::string>& lines) {
  // At the Default level only error lines (and the logger's own shutdown line) are written.
  std::vector<std::string> errors;
  for (const auto& line : lines) {
    if (line != "Shutting down the logger.") errors.push_back(line);
  }
  return errors;
}

TEST(ConfigRead, NoFileAnywhereGivesDefaultsSilently) {
  TempHome home;
  LogCapture log(home.home(), LogLevel::Default);
  const TqConfig config = ConfigProxy::read_tarn_vistrel_config();
  testing::expect_same_record(config, TqConfig());
  EXPECT_EQ(errors_of(log.lines()), std::vector<std::string>{});
  EXPECT_EQ(testing::list_dir(home.app_dir()), std::vector<std::string>{});
}

// One member of an otherwise complete file changed: what the record holds and what is logged.
struct MemberCase {
  const char* name;
  const char* key;
  const char* json;  // null: the member is absent
  std::function<void(const TqConfig&)> check;
  std::vector<std::string> errors;
};

void PrintTo(const MemberCase& row, std::ostream* out) { *out << row.name; }

class ConfigReadMember : public ::testing::TestWithParam<MemberCase> {};

TEST_P(ConfigReadMember, GivesValueAndLogLines) {
  const MemberCase& row = GetParam();
  TempHome home;
  testing::write_text(home.config_path(), config_text_with(row.key, row.json));
  LogCapture log(home.home(), LogLevel::Default);
  const TqConfig config = ConfigProxy::read_tarn_vistrel_config();
  row.check(config);
  EXPECT_EQ(errors_of(log.lines()), row.errors);
}

const MemberCase kMemberCases[] = {
    {"PortAsJsonNumber",
     "streamdeck_port",
     "5000",
     [](const TqConfig& c) { EXPECT_EQ(c.streamdeck_port, 5000); },
     {}},
    {"PortAsText",
     "streamdeck_port",
     "\"5000\"",
     [](const TqConfig& c) { EXPECT_EQ(c.streamdeck_port, 5000); },
     {}},
    {"PortWithSurroundingBlanks",
     "streamdeck_port",
     "\" 5000 \"",
     [](const TqConfig& c) { EXPECT_EQ(c.streamdeck_port, 5000); },
     {}},
    {"PortWithTrailingLetters",
     "streamdeck_port",
     "\"50x0\"",
     [](const TqConfig& c) { EXPECT_EQ(c.streamdeck_port, 4475); },
     {}},
    {"PortOutOfRange",
     "streamdeck_port",
     "\"2147483648\"",
     [](const TqConfig& c) { EXPECT_EQ(c.streamdeck_port, 4475); },
     {}},
    {"PortAbsent",
     "streamdeck_port",
     nullptr,
     [](const TqConfig& c) { EXPECT_EQ(c.streamdeck_port, 4475); },
     {}},
    {"AddressAbsent",
     "streamdeck_ip",
     nullptr,
     [](const TqConfig& c) { EXPECT_EQ(c.streamdeck_ip, "localhost"); },
     {}},
    {"AddressWithEscapes",
     "streamdeck_ip",
     "\"h\\/\\u00e9\\\"x\"",
     [](const TqConfig& c) { EXPECT_EQ(c.streamdeck_ip, "h/\xC3\xA9\"x"); },
     {}},
    {"BoolFromDigit", "use_ndi", "\"1\"", [](const TqConfig& c) { EXPECT_TRUE(c.use_ndi); }, {}},
    {"BoolFromWord", "use_ndi", "\"true\"", [](const TqConfig& c) { EXPECT_TRUE(c.use_ndi); }, {}},
    {"BoolFromJsonLiteral",
     "use_ndi",
     "true",
     [](const TqConfig& c) { EXPECT_TRUE(c.use_ndi); },
     {}},
    {"BoolFromYes", "use_ndi", "\"yes\"", [](const TqConfig& c) { EXPECT_FALSE(c.use_ndi); }, {}},
    {"BoolFromUpperCase",
     "use_ndi",
     "\"TRUE\"",
     [](const TqConfig& c) { EXPECT_FALSE(c.use_ndi); },
     {}},
    {"DarkThemeIsForcedOn",
     "dark_theme",
     "\"false\"",
     [](const TqConfig& c) { EXPECT_TRUE(c.dark_theme); },
     {}},
    {"ColourAboveSignedRange",
     "grid_color",
     "\"4294967295\"",
     [](const TqConfig& c) { EXPECT_EQ(c.grid_color, 4294967295u); },
     {}},
    {"ColourNegative",
     "grid_color",
     "\"-1\"",
     [](const TqConfig& c) { EXPECT_EQ(c.grid_color, 2024450710u); },
     {}},
    {"ColourTooLarge",
     "grid_color",
     "\"4294967296\"",
     [](const TqConfig& c) { EXPECT_EQ(c.grid_color, 2024450710u); },
     {}},
    {"FloatExponent",
     "hdr_mastering_level",
     "1.5e3",
     [](const TqConfig& c) { EXPECT_EQ(c.hdr_mastering_level, 1500.0f); },
     {}},
    {"FloatNotANumber",
     "hdr_mastering_level",
     "\"abc\"",
     [](const TqConfig& c) { EXPECT_EQ(c.hdr_mastering_level, 10000.0f); },
     {}},
    {"EnumOtherValue",
     "aces_mode",
     "\"AcesCct\"",
     [](const TqConfig& c) { EXPECT_EQ(c.aces_mode, AcesMode::AcesCct); },
     {}},
    {"EnumWrongCase",
     "aces_mode",
     "\"acescc\"",
     [](const TqConfig& c) { EXPECT_EQ(c.aces_mode, AcesMode::AcesCc); },
     {"Wrong configuration option for field aces_mode = acescc"}},
    {"EnumDisplayText",
     "screencapture_type",
     "\"Screen Capture\"",
     [](const TqConfig& c) {
       EXPECT_EQ(c.screencapture_type, ScreenCaptureType::ScreenCaptureMacAv);
     },
     {"Wrong configuration option for field screencapture_type = Screen Capture"}},
    {"EnumAbsent",
     "aces_mode",
     nullptr,
     [](const TqConfig& c) { EXPECT_EQ(c.aces_mode, AcesMode::AcesCc); },
     {}},
    {"LogLevel",
     "log_level",
     "\"Trace\"",
     [](const TqConfig& c) { EXPECT_EQ(c.log_level, tarn::core::LogLevel::Trace); },
     {}},
    {"BufferFromBase64",
     "window_geometry",
     "\"YWJj\"",
     [](const TqConfig& c) {
       EXPECT_EQ(c.window_geometry, (ByteBuffer{'a', 'b', 'c'}));
     },
     {}},
    {"BufferAbsent",
     "window_state",
     nullptr,
     [](const TqConfig& c) { EXPECT_TRUE(c.window_state.empty()); },
     {"Error loading field: window_state, No such node (window_state)"}},
    {"MapAbsent",
     "ndi_input_settings",
     nullptr,
     [](const TqConfig& c) { EXPECT_TRUE(c.ndi_input_settings.empty()); },
     {"Error loading field: ndi_input_settings, No such node (ndi_input_settings)"}},
    {"MapWithDottedKey",
     "image_input_settings",
     "{\"a\": \"1\", \"a.b\": \"2\"}",
     [](const TqConfig& c) {
       EXPECT_EQ(c.image_input_settings, (SettingsMap{{"a", "1"}, {"a.b", "2"}}));
     },
     {}},
    {"ScopesSkipPlainElements",
     "scope_settings",
     "[{\"a\": \"1\"}, \"x\", {\"b\": \"2\"}]",
     [](const TqConfig& c) {
       EXPECT_EQ(c.scope_settings, (ScopeSettings{{0, {{"a", "1"}}}, {1, {{"b", "2"}}}}));
     },
     {}},
    {"ScopesAbsent",
     "scope_settings",
     nullptr,
     [](const TqConfig& c) { EXPECT_TRUE(c.scope_settings.empty()); },
     {"Error loading field: scope_settings, No such node (scope_settings)"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConfigReadMember, ::testing::ValuesIn(kMemberCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigRead, OnlyTheAddressGivesDefaultsAndAnErrorPerBufferAndMap) {
  TempHome home;
  testing::write_text(home.config_path(),
                      "{\"streamdeck_ip\": \"10.1.2.3\", \"streamdeck_port\": \"5000\"}");
  LogCapture log(home.home(), LogLevel::Default);
  const TqConfig config = ConfigProxy::read_tarn_vistrel_config();

  TqConfig expected;
  expected.streamdeck_ip = "10.1.2.3";
  expected.streamdeck_port = 5000;
  testing::expect_same_record(config, expected);

  // Byte buffers and maps have no default to fall back on silently: one line each, in order.
  std::vector<std::string> expected_errors;
#define TQ_TEST_MISSING_NODE(type, key, value)                                           \
  if (std::is_same_v<type, ByteBuffer> || std::is_same_v<type, SettingsMap> ||           \
      std::is_same_v<type, ScopeSettings>) {                                             \
    expected_errors.push_back("Error loading field: " #key ", No such node (" #key ")"); \
  }
  TQ_CONFIG_SETTINGS(TQ_TEST_MISSING_NODE)
#undef TQ_TEST_MISSING_NODE
  EXPECT_EQ(expected_errors.size(), 21u);
  EXPECT_EQ(errors_of(log.lines()), expected_errors);
}

TEST(ConfigRead, UnreadableFilesLogOneLineAndGiveDefaults) {
  struct Row {
    const char* name;
    std::string text;  // file content; "<dir>" makes the file a folder
    const char* error_part;
  };
  const Row rows[] = {
      {"syntax error", "{\n    \"streamdeck_port\": \"5000\",\n    \"x\" \"y\"\n}\n", "(3): "},
      {"deep nesting", "{\"streamdeck_port\": \"5000\", \"x\": " + std::string(100000, '[') + "}",
       "nesting too deep"},
      {"deep objects",
       "{\"streamdeck_port\": \"5000\", \"x\": " +
           [] {
             std::string s;
             for (int i = 0; i < 100000; ++i) s += "{\"a\":";
             return s;
           }() +
           "}",
       "nesting too deep"},
      {"empty file", "", "(1): "},
      {"folder instead of file", "<dir>", "config_1_10.json"},
  };
  TempHome home;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tarn::fs::remove_all(home.config_path());
    if (row.text == "<dir>") {
      ASSERT_TRUE(tarn::fs::create_directory(home.config_path()));
    } else {
      testing::write_text(home.config_path(), row.text);
    }
    LogCapture log(home.home(), LogLevel::Default);
    const TqConfig config = ConfigProxy::read_tarn_vistrel_config();
    testing::expect_same_record(config, TqConfig());
    const auto errors = errors_of(log.lines());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Utils::read_ofx_config exception " + home.config_path(), 0), 0u)
        << errors[0];
    EXPECT_NE(errors[0].find(row.error_part), std::string::npos) << errors[0];
  }
}

TEST(ConfigRead, ModestNestingAndBracketsInTextsAreRead) {
  TempHome home;
  const std::string deep = std::string(60, '[') + std::string(60, ']');
  const std::string brackets = "\"" + std::string(1000, '[') + "\\\"{\"";
  testing::write_text(home.config_path(), "{\"x\": " + deep + ", \"streamdeck_ip\": " + brackets +
                                              ", \"streamdeck_port\": \"5000\"}");
  const TqConfig config = ConfigProxy::read_tarn_vistrel_config();
  EXPECT_EQ(config.streamdeck_port, 5000);
  EXPECT_EQ(config.streamdeck_ip, std::string(1000, '[') + "\"{");
}

TEST(ConfigRead, EarlierVersionIsReadAndItsLayoutCopied) {
  TempHome home;
  testing::write_text(home.app_dir() + "/config.json",
                      config_text_with("streamdeck_port", "\"1\""));
  testing::write_text(home.app_dir() + "/config_1_7.json",
                      config_text_with("streamdeck_port", "\"5007\""));
  testing::write_text(home.app_dir() + "/ui_1_7.ini", "[layout 1.7]");
  testing::write_text(home.app_dir() + "/ui.ini", "[layout 1.0]");

  const TqConfig config = ConfigProxy::read_tarn_vistrel_config();
  EXPECT_EQ(config.streamdeck_port, 5007);
  EXPECT_EQ(testing::read_text(home.app_dir() + "/ui_1_10.ini"), "[layout 1.7]");
  // The earlier configuration is only read; the current one comes with the next save.
  EXPECT_FALSE(tarn::fs::exists(home.config_path()));
}

TEST(ConfigRead, EarlierVersionKeepsAnExistingCurrentLayout) {
  TempHome home;
  testing::write_text(home.app_dir() + "/config_1_9.json",
                      config_text_with("streamdeck_port", "\"5009\""));
  testing::write_text(home.app_dir() + "/ui_1_9.ini", "[layout 1.9]");
  testing::write_text(home.app_dir() + "/ui_1_10.ini", "[layout 1.10]");

  EXPECT_EQ(ConfigProxy::read_tarn_vistrel_config().streamdeck_port, 5009);
  EXPECT_EQ(testing::read_text(home.app_dir() + "/ui_1_10.ini"), "[layout 1.10]");
}

TEST(ConfigRead, LaterReadsKeepBuffersMergeMapsAndResetScalars) {
  TempHome home;
  std::string text = config_text_with("ofx_input_settings", "{\"a\": \"1\", \"b\": \"1\"}");
  text = config_text_with("window_state", "\"YWJj\"", text);
  text = config_text_with("streamdeck_port", "\"5000\"", text);
  testing::write_text(home.config_path(), text);
  ASSERT_EQ(ConfigProxy::read_tarn_vistrel_config().streamdeck_port, 5000);

  text = config_text_with("ofx_input_settings", "{\"b\": \"2\"}");
  text = config_text_with("window_state", nullptr, text);
  text = config_text_with("streamdeck_port", nullptr, text);
  testing::write_text(home.config_path(), text);
  const TqConfig config = ConfigProxy::read_tarn_vistrel_config();
  EXPECT_EQ(config.ofx_input_settings, (SettingsMap{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(config.window_state, (ByteBuffer{'a', 'b', 'c'}));
  EXPECT_EQ(config.streamdeck_port, 4475);
}

}  // namespace
}  // namespace tq
