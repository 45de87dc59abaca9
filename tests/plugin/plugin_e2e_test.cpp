// The plugin executable end to end: command line, registration, key presses reaching the
// application, the application link's restarts and the process's exit.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/plugin/plugin_harness.h"

namespace tarn::testing {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string action_frame(int n) {
  return "{\"action\":" + std::to_string(n) + ",\"event\":\"testEvent\"}";
}

using PluginCommandLine = PluginTest;

TEST_F(PluginCommandLine, RejectsWhatTheHostWouldNeverSend) {
  const std::string port = std::to_string(m_host.port());
  const std::string info = R"({"application":{"language":"en"}})";
  struct Row {
    const char* what;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"no arguments", {}},
      {"seven arguments", {"-port", port, "-pluginUUID", "U", "-registerEvent", "E", "-info"}},
      {"ten arguments",
       {"-port", port, "-pluginUUID", "U", "-registerEvent", "E", "-info", info, "-x", "y"}},
      {"info twice, port missing",
       {"-info", info, "-pluginUUID", "U", "-registerEvent", "E", "-info", info}},
      {"unknown option instead of info",
       {"-port", port, "-pluginUUID", "U", "-registerEvent", "E", "-language", info}},
      {"port starting with a letter",
       {"-port", "p" + port, "-pluginUUID", "U", "-registerEvent", "E", "-info", info}},
      {"port zero", {"-port", "0", "-pluginUUID", "U", "-registerEvent", "E", "-info", info}},
      {"empty identifier",
       {"-port", port, "-pluginUUID", "", "-registerEvent", "E", "-info", info}},
      {"empty info", {"-port", port, "-pluginUUID", "U", "-registerEvent", "E", "-info", ""}},
      {"options in the wrong case",
       {"-Port", port, "-pluginUUID", "U", "-registerEvent", "E", "-info", info}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ChildProcess plugin;
    ASSERT_TRUE(plugin.start(m_executable, row.args, {{"HOME", m_home}}));
    EXPECT_EQ(plugin.wait(kWait), std::optional<int>(1));
    EXPECT_TRUE(plugin.lines().empty());
  }
  // Nothing was created: neither peer saw a connection.
  EXPECT_EQ(m_host.opens(), 0);
  EXPECT_EQ(m_app->opens(), 0);
}

TEST_F(PluginCommandLine, AcceptsPairsInAnyOrderAndPortsWithTrailingLetters) {
  start_plugin({"-info", R"({"application":{"language":"de"}})", "-registerEvent", "registerPlugin",
                "-pluginUUID", "PLUGINUUID", "-port", std::to_string(m_host.port()) + "abc"});
  ASSERT_TRUE(m_host.wait_for_frames(1, kWait));
  EXPECT_EQ(m_host.texts()[0], R"({"event":"registerPlugin","uuid":"PLUGINUUID"})");
  EXPECT_EQ(m_host.user_agent(), "WebSocket++/0.8.1");
}

TEST_F(PluginCommandLine, InvalidInfoStillStartsThePluginAndItsLink) {
  start_plugin(host_args("this is not JSON"));
  ASSERT_TRUE(m_host.wait_for_frames(1, kWait));
  // The plugin object exists and forwards presses (its link opens at construction, or at the
  // first press when a busy machine made it miss its 100 ms start).
  EXPECT_TRUE(press_until_received(1, 1));
}

TEST_F(PluginCommandLine, PortOutsideTheValidRangeEndsAtOnceWithStatusZero) {
  for (const char* port : {"-1", "70000"}) {
    SCOPED_TRACE(port);
    ChildProcess plugin;
    ASSERT_TRUE(plugin.start(
        m_executable, {"-port", port, "-pluginUUID", "U", "-registerEvent", "E", "-info", "{}"},
        {{"HOME", m_home}}));
    EXPECT_EQ(plugin.wait(kWait), std::optional<int>(0));
  }
  EXPECT_EQ(m_host.opens(), 0);
}

class PluginKeys : public PluginTest {
 protected:
  // The texts the application received after the leading frames of channel `number`.
  std::vector<std::string> texts_after(int number) const {
    std::vector<std::string> texts = m_app->texts();
    auto first = texts.begin();
    while (first != texts.end() && *first == action_frame(number)) ++first;
    return std::vector<std::string>(first, texts.end());
  }
};

TEST_F(PluginKeys, ForwardsTheNumberAfterThePrefixLength) {
  start_registered();
  ASSERT_TRUE(press_until_received(0, 1));  // the link is up
  const std::size_t before = m_app->texts().size();
  const std::string prefix = kActionPrefix;
  // Presses that carry no number are dropped without ending the connection; the leading
  // characters are never compared with the prefix.
  for (const std::string& action : {prefix + "7", prefix + "12abc", prefix + "-4", prefix,
                                    std::string(prefix.size(), 'x') + "99", std::string("short"),
                                    prefix + "abc", prefix + "99999999999", prefix + "1"}) {
    send_key("keyDown", action);
  }
  ASSERT_TRUE(m_app->wait_for_frames(before + 5, kWait));
  EXPECT_EQ(texts_after(0),
            (std::vector<std::string>{action_frame(7), action_frame(12), action_frame(-4),
                                      action_frame(99), action_frame(1)}));
}

TEST_F(PluginKeys, OtherEventsSendNothingAndPrintNothing) {
  start_registered();
  ASSERT_TRUE(press_until_received(0, 1));  // the link is up
  const std::size_t before = m_app->texts().size();
  // Every delivered press wrote its line; after them the plugin has nothing else to say.
  ASSERT_TRUE(m_plugin.wait_for_line("send_action", static_cast<int>(before), kWait));
  const std::size_t lines_before = m_plugin.lines().size();

  const std::string action = std::string(kActionPrefix) + "3";
  for (const char* event : {"keyUp", "willAppear", "willAppear", "willDisappear", "willDisappear",
                            "sendToPlugin", "deviceDidConnect", "deviceDidDisconnect",
                            "titleParametersDidChange", "keydown", "KeyDown"}) {
    send_key(event, action);
  }
  send_key("keyDown", action);  // marks the end
  ASSERT_TRUE(m_app->wait_for_frames(before + 1, kWait));
  EXPECT_EQ(texts_after(0), std::vector<std::string>{action_frame(3)});
  EXPECT_EQ(host_messages(), std::vector<std::string>{})
      << "the plugin sends the host nothing but its registration and its settings request";
  ASSERT_TRUE(m_plugin.wait_for_line("send_action", static_cast<int>(before) + 1, kWait));
  const std::vector<std::string> lines = m_plugin.lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(lines_before),
                                     lines.end()),
            std::vector<std::string>{"send_action"});
}

TEST_F(PluginKeys, NextPressReconnectsAfterTheApplicationClosedTheLink) {
  start_registered();
  ASSERT_TRUE(press_until_received(1, 1));
  const int opens = m_app->opens();
  // An earlier link may have closed already (one that opened after its start had given up).
  const int closes = m_plugin.count_lines("OnClose");

  ASSERT_TRUE(m_app->close(1000));
  ASSERT_TRUE(m_plugin.wait_for_line("OnClose", closes + 1, kWait));
  const std::size_t before = m_app->texts().size();  // nothing more comes on the closed link
  ASSERT_TRUE(press_until_received(2, before + 1));
  EXPECT_GT(m_app->opens(), opens);
  EXPECT_EQ(m_app->texts()[before], action_frame(2));
}

TEST_F(PluginKeys, ApplicationStartedAfterThePluginIsReachedOnTheNextPress) {
  const std::uint16_t port = m_app->port();
  m_app.reset();  // nothing listens at the configured address
  start_registered();
  ASSERT_TRUE(m_plugin.wait_for_line("OnFail", 1, kWait));
  send_key("keyDown", std::string(kActionPrefix) + "5");  // dropped: still nobody there
  ASSERT_TRUE(m_plugin.wait_for_line("OnFail", 2, kWait));

  m_app = std::make_unique<WsPeer>(port);
  ASSERT_TRUE(press_until_received(6, 1));
  EXPECT_EQ(m_app->texts()[0], action_frame(6));
}

TEST_F(PluginKeys, HostClosingEndsTheProcessAndLeavesTheConfigurationUntouched) {
  struct stat before {};
  ASSERT_EQ(stat(config_path().c_str(), &before), 0);
  const std::string content = read_all(config_path());

  start_registered();
  ASSERT_TRUE(press_until_received(8, 1));
  ASSERT_TRUE(m_host.close(1000));
  EXPECT_EQ(wait_exit(), std::optional<int>(0));

  struct stat after {};
  ASSERT_EQ(stat(config_path().c_str(), &after), 0);
  EXPECT_EQ(read_all(config_path()), content);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(PluginKeys, WithoutAConfigurationFileNothingIsWritten) {
  std::filesystem::remove_all(m_home + "/Library");
  start_registered();
  // The defaults name localhost:4475; whatever answers there (normally nothing), the plugin
  // must not create the application's folder.
  send_key("keyDown", std::string(kActionPrefix) + "1");
  ASSERT_TRUE(m_host.close(1000));
  EXPECT_EQ(wait_exit(), std::optional<int>(0));
  EXPECT_FALSE(std::filesystem::exists(m_home + "/Library"));
}

}  // namespace
}  // namespace tarn::testing
