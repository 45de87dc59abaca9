// The bundle's executables as a host runs them, through one session for every host platform this
// machine can run: the static Linux x86_64 one natively and the Windows one under Wine (the
// suite's prefix and server, tests/wine). Also the Windows file itself: a static x86-64 GUI
// program with its manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_transcript.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_peer.h"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using tarn::testing::ChildProcess;
using tarn::testing::WsPeer;

constexpr const char* kActionPrefix = "com.brightwick.tarnvistrel.channel";
const stdfs::path kBundle = TARN_BUNDLE_DIR;
constexpr const char* kMissingWine =
    "wine64 is missing (Debian's wine64, installed by scripts/install-deps): the Windows "
    "executable's tests are skipped";

json read_json(const stdfs::path& file) { return json::parse(std::ifstream(file), nullptr, false); }

std::string read_bytes(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The standard output of `program args` (no shell), or std::nullopt when it does not exit 0.
std::optional<std::string> output_of(const std::string& program,
                                     const std::vector<std::string>& args) {
  ChildProcess child;
  if (!child.start(program, args)) return std::nullopt;
  if (child.wait(std::chrono::seconds(30)) != std::optional<int>(0)) return std::nullopt;
  std::string text;
  for (const std::string& line : child.lines()) text += line + "\n";
  return text;
}

std::string windows_code_path() {
  return read_json(kBundle / "manifest.json").value("CodePathWin", "");
}

// What the PE reader says of the Windows executable: its machine, subsystem, the DLLs it imports
// and its resource types.
struct PeFacts {
  std::string machine;
  std::string subsystem;
  std::set<std::string> dlls;  // lower case
  bool manifest_resource = false;
};

PeFacts read_pe(const stdfs::path& file) {
  PeFacts facts;
  const std::optional<std::string> text = output_of(
      LLVM_READOBJ, {"--file-headers", "--coff-imports", "--coff-resources", file.string()});
  if (!text) return facts;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    line = line.substr(start);
    const auto value = [&](const char* key) -> std::optional<std::string> {
      const std::string prefix = std::string(key) + ": ";
      if (line.rfind(prefix, 0) != 0) return std::nullopt;
      return line.substr(prefix.size());
    };
    if (auto v = value("Machine"); v && facts.machine.empty()) facts.machine = *v;
    if (auto v = value("Subsystem")) facts.subsystem = *v;
    if (auto v = value("Name");
        v && lower(*v).size() > 4 && lower(*v).compare(v->size() - 4, 4, ".dll") == 0) {
      facts.dlls.insert(lower(*v));
    }
    if (auto v = value("Type"); v && v->find("(ID 24)") != std::string::npos) {
      facts.manifest_resource = true;
    }
  }
  return facts;
}

// Windows' own DLLs: whatever a Windows 10 installation carries. Anything else (a C++ runtime,
// libwinpthread) would have to be shipped beside the file.
const std::set<std::string> kSystemDlls = {
    "kernel32.dll", "msvcrt.dll",  "ws2_32.dll",   "mswsock.dll",  "bcrypt.dll",
    "advapi32.dll", "shell32.dll", "ole32.dll",    "oleaut32.dll", "user32.dll",
    "ntdll.dll",    "shlwapi.dll", "comdlg32.dll", "gdi32.dll",    "iphlpapi.dll",
    "secur32.dll",  "crypt32.dll", "version.dll",  "userenv.dll",  "rpcrt4.dll"};

TEST(WindowsExecutable, IsAStaticX86_64GuiProgramWithItsUtf8Manifest) {
  const std::string code_path = windows_code_path();
  ASSERT_EQ(code_path, "bin/windows-x86_64/tarnvistrel-streamdeck.exe");
  const stdfs::path exe = kBundle / code_path;
  ASSERT_TRUE(stdfs::is_regular_file(exe)) << exe << ": build the bundle (make package)";
  EXPECT_LT(stdfs::file_size(exe), 8u << 20);
  std::printf("[ figures  ] %s: %ju bytes\n", code_path.c_str(),
              static_cast<std::uintmax_t>(stdfs::file_size(exe)));

  const PeFacts facts = read_pe(exe);
  EXPECT_EQ(facts.machine, "IMAGE_FILE_MACHINE_AMD64 (0x8664)");
  EXPECT_EQ(facts.subsystem, "IMAGE_SUBSYSTEM_WINDOWS_GUI (0x2)");
  ASSERT_FALSE(facts.dlls.empty()) << LLVM_READOBJ << " read no imports";
  for (const std::string& dll : facts.dlls) {
    EXPECT_TRUE(kSystemDlls.count(dll) == 1 || dll.rfind("api-ms-win-", 0) == 0)
        << dll << " is not one of Windows' own DLLs";
  }
  EXPECT_TRUE(facts.manifest_resource) << "no manifest resource (type 24)";

  // The manifest is stored as it was written, so its text is in the file.
  const std::string bytes = read_bytes(exe);
  const std::size_t manifest = bytes.find("<assembly ");
  ASSERT_NE(manifest, std::string::npos);
  const std::string text = bytes.substr(manifest, bytes.find("</assembly>", manifest) - manifest);
  EXPECT_NE(text.find(">UTF-8</activeCodePage>"), std::string::npos) << text;
  EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos) << text;
  // Windows 10 and 11's compatibility GUID.
  EXPECT_NE(text.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos) << text;
}

TEST(WindowsExecutable, ManifestNamesItForWindows10AndKeepsTheMacEntry) {
  const json manifest = read_json(kBundle / "manifest.json");
  ASSERT_TRUE(manifest.is_object());
  const json os = manifest.value("OS", json::array());
  EXPECT_EQ(os, json::parse(R"([{"Platform":"mac","MinimumVersion":"11.0"},
                                {"Platform":"windows","MinimumVersion":"10"}])"));
  // Relative to the bundle with "/", as every other path of the manifest.
  EXPECT_EQ(manifest.value("CodePathWin", ""), "bin/windows-x86_64/tarnvistrel-streamdeck.exe");
}

// How a host platform starts the bundle's executable here.
struct HostPlatform {
  const char* name;
  const char* platform;  // the host's "platform" in -info
  bool wine;
};
void PrintTo(const HostPlatform& host, std::ostream* out) { *out << host.name; }
constexpr HostPlatform kHosts[] = {{"linux_x86_64", "linux", false},
                                   {"windows_x86_64", "windows", true}};

class HostSession : public ::testing::TestWithParam<HostPlatform> {};

// The session every bundled executable must pass: it registers, asks for its global settings
// and goes to the address they hold, sets each key Ready once the application is there,
// delivers presses in order, turns the keys Offline and alerts a press when the application
// stops, and exits with 0 when the host closes the connection. Its log lines reach the host
// while it runs, each whole and ending in "\n".
TEST_P(HostSession, RegistersUsesTheGlobalSettingsAddressAndDeliversPressesInOrder) {
  const HostPlatform& target = GetParam();
  // Wine and a loaded machine make everything slower; these are deadlines, not expectations.
  constexpr std::chrono::seconds kWait{30};
  std::string program;
  std::vector<std::string> args;
  const tarn::testing::TempDir root("host-session");
  const stdfs::path folder = stdfs::path(root.path()) / "Plugins" / kBundle.filename();
  stdfs::create_directories(folder.parent_path());
  stdfs::copy(kBundle, folder, stdfs::copy_options::recursive);
  if (target.wine) {
    if (*TARN_WINE64 == '\0') GTEST_SKIP() << kMissingWine;
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_TRUE(prefix && stdfs::exists(stdfs::path(prefix) / "drive_c/windows"))
        << "no Wine prefix: run through ctest (fixture Wine), or set WINEPREFIX";
    const std::string code_path = windows_code_path();
    ASSERT_FALSE(code_path.empty()) << "manifest.json names no CodePathWin";
    program = TARN_WINE64;
    args.push_back((folder / code_path).string());
  } else {
    const std::string code_path = tarn::testing::linux_code_path(folder);
    ASSERT_FALSE(code_path.empty());
    program = (folder / code_path).string();
    stdfs::permissions(program, stdfs::perms::owner_all, stdfs::perm_options::add);
  }
  const json manifest = read_json(folder / "manifest.json");
  const std::string uuid = manifest.value("UUID", "");
  const json& actions = manifest["Actions"];
  ASSERT_GE(actions.size(), 2u);

  std::optional<WsPeer> app_peer(std::in_place);
  WsPeer& app = *app_peer;
  WsPeer host;
  const json settings = {{"applicationAddress", "127.0.0.1"}, {"applicationPort", app.port()}};
  host.set_on_frame([&](const tarn::testing::WsFrame& frame) {
    const json message = json::parse(frame.payload, nullptr, false);
    if (message.is_object() && message.value("event", "") == "getGlobalSettings") {
      host.send_text(json({{"event", "didReceiveGlobalSettings"},
                           {"context", uuid},
                           {"payload", {{"settings", settings}}}})
                         .dump());
    }
  });
  const json info = {{"application", {{"language", "en"}, {"platform", target.platform}}},
                     {"plugin", {{"uuid", uuid}, {"version", manifest["Version"]}}},
                     {"devices", {{{"id", "DECK1"}, {"type", 0}}}}};
  for (const std::string& arg :
       {std::string("-port"), std::to_string(host.port()), std::string("-pluginUUID"), uuid,
        std::string("-registerEvent"), std::string("registerPlugin"), std::string("-info"),
        info.dump()}) {
    args.push_back(arg);
  }
  tarn::testing::PluginTranscript output;
  const auto transcript = [&] { return output.text(host, app_peer ? &*app_peer : nullptr); };
  ChildProcess plugin;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(plugin.start(program, args, {}, output.sink(), folder.string())) << plugin.error();

  ASSERT_TRUE(host.wait_for_frames(1, kWait)) << transcript();
  EXPECT_EQ(json::parse(host.texts()[0]), json({{"event", "registerPlugin"}, {"uuid", uuid}}));
  std::printf("[ figures  ] %s: registered %lld ms after start\n", target.name,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         host.frame(0).received - started)
                                         .count()));
  const auto sent = [&](const json& expected) {
    const std::vector<std::string> texts = host.texts();
    return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
      return json::parse(t, nullptr, false) == expected;
    }));
  };
  ASSERT_TRUE(tarn::testing::eventually(
      [&] {
        return sent({{"event", "getGlobalSettings"}, {"context", uuid}}) > 0;
      },
      kWait))
      << transcript();

  // Two keys, the first and the last action.
  const std::vector<const json*> keys = {&actions.front(), &actions.back()};
  const auto key_event = [&](const json& action, const char* event) {
    const std::string id = action["UUID"];
    return json({{"action", id},
                 {"event", event},
                 {"context", "KEY-" + id.substr(std::string(kActionPrefix).size())},
                 {"device", "DECK1"},
                 {"payload",
                  {{"settings", json::object()},
                   {"coordinates", {{"column", 0}, {"row", 0}}},
                   {"controller", "Keypad"},
                   {"state", 1},
                   {"isInMultiAction", false}}}})
        .dump();
  };
  const auto state = [](const json& action, int value) {
    const std::string id = action["UUID"];
    return json({{"event", "setState"},
                 {"context", "KEY-" + id.substr(std::string(kActionPrefix).size())},
                 {"payload", {{"state", value}}}});
  };
  for (const json* key : keys) ASSERT_TRUE(host.send_text(key_event(*key, "willAppear")));
  for (const json* key : keys) {
    ASSERT_TRUE(tarn::testing::eventually([&] { return sent(state(*key, 0)) > 0; }, kWait))
        << (*key)["UUID"] << " never turned Ready\n"
        << transcript();
  }

  // Presses in order: first, last, first.
  std::vector<std::string> expected;
  for (const json* key : {keys[0], keys[1], keys[0]}) {
    const std::string id = (*key)["UUID"];
    expected.push_back("{\"action\":" + id.substr(std::string(kActionPrefix).size()) +
                       ",\"event\":\"testEvent\"}");
    ASSERT_TRUE(host.send_text(key_event(*key, "keyDown")));
    ASSERT_TRUE(host.send_text(key_event(*key, "keyUp")));
  }
  ASSERT_TRUE(
      tarn::testing::eventually([&] { return app.texts().size() >= expected.size(); }, kWait))
      << transcript();
  EXPECT_EQ(app.texts(), expected);

  // The application stops (its port refuses connections from now on): the plugin says so on its
  // standard output at once, not at its exit, each key turns Offline, and a press is alerted.
  const int closes = plugin.count_lines("OnClose");
  std::vector<int> offline;
  for (const json* key : keys) offline.push_back(sent(state(*key, 1)));
  app_peer.reset();
  ASSERT_TRUE(plugin.wait_for_line("OnClose", closes + 1, kWait)) << transcript();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const json* key = keys[k];
    ASSERT_TRUE(tarn::testing::eventually([&] { return sent(state(*key, 1)) > offline[k]; }, kWait))
        << (*key)["UUID"] << " never turned Offline\n"
        << transcript();
  }
  const std::string first = actions.front()["UUID"];
  const json alert = {{"event", "showAlert"},
                      {"context", "KEY-" + first.substr(std::string(kActionPrefix).size())}};
  const int alerts = sent(alert);
  ASSERT_TRUE(host.send_text(key_event(actions.front(), "keyDown")));
  EXPECT_TRUE(tarn::testing::eventually([&] { return sent(alert) > alerts; }, kWait))
      << transcript();
  for (const std::string& line : plugin.lines()) {
    EXPECT_EQ(line.find('\r'), std::string::npos) << "a line ends in \\r\\n: " << line;
  }

  host.close();
  EXPECT_EQ(plugin.wait(kWait), std::optional<int>(0)) << transcript();
}

INSTANTIATE_TEST_SUITE_P(Bundle, HostSession, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<HostPlatform>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
