#include "tests/plugin/plugin_harness.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace tarn::testing {

namespace stdfs = std::filesystem;

void PluginTest::SetUp() {
  char root[] = "/tmp/plugin-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  m_root = root;
  m_home = m_root + "/home";
  m_bundle = m_root + "/Plugins/com.brightwick.tarnvistrel.sdPlugin";
  stdfs::create_directories(m_home);
  stdfs::create_directories(m_bundle + "/bin");
  m_executable = m_bundle + "/bin/tarnvistrel-streamdeck";
  stdfs::copy_file(TARN_PLUGIN_EXECUTABLE, m_executable);
  std::ofstream(m_bundle + "/en.json") << R"({"Localization":{"Channel":"Channel"}})";
  write_config("127.0.0.1", m_app->port());
}

void PluginTest::TearDown() {
  if (m_plugin.pid() > 0 && !m_plugin.wait(std::chrono::milliseconds(0))) {
    m_host.close();
    m_plugin.wait(kWait);
  }
  std::error_code ec;
  stdfs::remove_all(m_root, ec);
}

std::string PluginTest::config_path() const {
  return m_home + "/Library/Application Support/TarnVistrel/config_1_10.json";
}

void PluginTest::write_config(const std::string& ip, int port) {
  stdfs::create_directories(stdfs::path(config_path()).parent_path());
  const nlohmann::json config = {{"streamdeck_ip", ip}, {"streamdeck_port", std::to_string(port)}};
  std::ofstream(config_path()) << config.dump(4) << "\n";
}

std::vector<std::string> PluginTest::host_args(const std::string& info) const {
  return {"-port",          std::to_string(m_host.port()),
          "-pluginUUID",    "PLUGINUUID",
          "-registerEvent", "registerPlugin",
          "-info",          info};
}

void PluginTest::start_plugin(const std::vector<std::string>& args,
                              std::map<std::string, std::optional<std::string>> env) {
  env.emplace("HOME", m_home);
  ASSERT_TRUE(m_plugin.start(m_executable, args, env)) << m_plugin.error();
}

void PluginTest::start_registered() {
  start_plugin(host_args());
  ASSERT_TRUE(m_host.wait_for_frames(1, kWait)) << "no registration";
}

void PluginTest::send_key(const std::string& event, const std::string& action,
                          const std::string& context) {
  const nlohmann::json message = {{"event", event},
                                  {"action", action},
                                  {"context", context},
                                  {"device", "DEVICE"},
                                  {"payload", {{"settings", nlohmann::json::object()}}}};
  ASSERT_TRUE(m_host.send_text(message.dump()));
}

void PluginTest::host_event(const std::string& event, const std::string& context,
                            const nlohmann::json& payload) {
  nlohmann::json message = {{"event", event},
                            {"action", std::string(kActionPrefix) + "3"},
                            {"context", context},
                            {"device", "DEVICE"}};
  if (!payload.is_null()) message["payload"] = payload;
  ASSERT_TRUE(m_host.send_text(message.dump()));
}

std::vector<std::string> PluginTest::host_messages() const {
  std::vector<std::string> texts;
  const std::vector<std::string> all = m_host.texts();
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i] != R"({"context":"PLUGINUUID","event":"getGlobalSettings"})")
      texts.push_back(all[i]);
  }
  return texts;
}

bool PluginTest::wait_confirmed(const WsPeer& app, int pings_before) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (app.pings() <= pings_before) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

::testing::AssertionResult PluginTest::press_until_received(int number, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const int pings = m_app->pings();
    send_key("keyDown", kActionPrefix + std::to_string(number));
    if (m_app->wait_for_frames(count, std::chrono::milliseconds(500))) {
      if (!wait_confirmed(*m_app, pings)) break;
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure()
         << "plugin wrote: " << ::testing::PrintToString(m_plugin.lines());
}

}  // namespace tarn::testing
