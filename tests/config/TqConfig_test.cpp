#include "config/TqConfig.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace tq {
namespace {

// The whole default record is checked against the hand-written file in the writing tests; these
// are the values other components rely on.
TEST(TqConfig, DefaultsAreTheDocumentedValues) {
  const TqConfig config;
  EXPECT_TRUE(config.dark_theme);
  EXPECT_EQ(config.ofx_port, 1239);
  EXPECT_EQ(config.streamdeck_port, 4475);
  EXPECT_EQ(config.streamdeck_ip, "localhost");
  EXPECT_EQ(config.remote_ip, "127.0.0.1");
  EXPECT_EQ(config.ocio_working_space, "Output - Rec.709");
  EXPECT_EQ(config.ocio_display_space, "Output - Rec.709");
  EXPECT_EQ(config.force_opencl_device, -1);
  EXPECT_EQ(config.grid_color, 2024450710u);
  EXPECT_EQ(config.blanking_warning_color, 0xFF0000FFu);
  EXPECT_EQ(config.trace_morph_speed, 0.1f);
  EXPECT_EQ(config.legal_expected_min, 64.0f / 1023.0f);
  EXPECT_EQ(config.plugin_mode, PluginConfigMode::GPU);
  EXPECT_EQ(config.log_level, tarn::core::LogLevel::Default);
  EXPECT_EQ(static_cast<int>(config.aces_mode), 1);
  EXPECT_EQ(static_cast<int>(config.ndi_mode), 1);
  EXPECT_EQ(static_cast<int>(config.screencapture_type), 4);
  EXPECT_TRUE(config.window_geometry.empty());
  EXPECT_TRUE(config.scope_settings.empty());
  EXPECT_TRUE(config.null_input_settings.empty());
}

TEST(TqConfig, CopyIsIndependentOfItsSource) {
  TqConfig source;
  source.window_state = {1, 2, 3};
  source.ndi_input_settings["a"] = "1";
  source.scope_settings[2]["b"] = "2";

  TqConfig copy(source);
  copy.window_state[0] = 9;
  copy.ndi_input_settings["a"] = "changed";
  copy.scope_settings[2]["b"] = "changed";
  copy.streamdeck_ip = "changed";

  EXPECT_EQ(source.window_state, (ByteBuffer{1, 2, 3}));
  EXPECT_EQ(source.ndi_input_settings.at("a"), "1");
  EXPECT_EQ(source.scope_settings.at(2).at("b"), "2");
  EXPECT_EQ(source.streamdeck_ip, "localhost");
}

TEST(TqConfig, MoveAssignmentTakesOverMapsAndBuffers) {
  auto source = std::make_unique<TqConfig>();
  source->window_geometry = {7, 8};
  source->aja_input_settings["k"] = "v";
  source->scope_settings[0]["x"] = "y";
  source->streamdeck_port = 5000;

  TqConfig target;
  target = std::move(*source);
  source.reset();  // the moved-from record is still destructible

  EXPECT_EQ(target.window_geometry, (ByteBuffer{7, 8}));
  EXPECT_EQ(target.aja_input_settings.at("k"), "v");
  EXPECT_EQ(target.scope_settings.at(0).at("x"), "y");
  EXPECT_EQ(target.streamdeck_port, 5000);
}

}  // namespace
}  // namespace tq
