// Checks the plugin bundle that the `package` target produces: the manifest against the action
// table and the version constants, the images it names, the language file, the Linux patch, and
// the executable started from an installed copy of the bundle the way a host starts it.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/FileUtils.h"
#include "config/tq_enums.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/plugin_transcript.h"
#include "tests/support/ws_peer.h"

extern char** environ;

namespace tq {
const char* locale_pgettext(const char*, const char* text) { return text; }
}  // namespace tq

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

constexpr const char* kPluginUUID = "com.brightwick.tarnvistrel";
constexpr const char* kActionPrefix = "com.brightwick.tarnvistrel.channel";
constexpr const char* kFolderName = "com.brightwick.tarnvistrel.sdPlugin";

const stdfs::path kBundle = TARN_BUNDLE_DIR;

// The host's languages: each has its language file in the bundle.
constexpr const char* kLanguages[] = {"en", "de", "es", "fr", "ja", "ko", "zh_CN", "zh_TW"};

// Every test here reads the bundle `make package` builds; say so once, plainly, when it is not
// there (its build needs the cross toolchain and says what is missing). A fatal failure here would
// make the tests count as skipped, which would hide a bundle that failed to build: each test fails
// on its own instead.
class BundleBuilt : public ::testing::Environment {
 public:
  void SetUp() override {
    // The bundle folder is updated in place, so an earlier bundle stays when a rebuild fails: the
    // mark beside it says whether the last build completed.
    EXPECT_TRUE(stdfs::exists(kBundle / "manifest.json") && stdfs::exists(TARN_BUNDLE_COMPLETE))
        << "no complete plugin bundle at " << kBundle
        << ": run `make package`, which says what is missing";
  }
};
const auto* const kBundleBuilt = ::testing::AddGlobalTestEnvironment(new BundleBuilt);

// The Linux executables the bundle carries, by the target triple a Linux host looks up in
// CodePaths, with the ELF machine each must be and how this machine runs it (the aarch64 one
// under user-mode emulation).
struct LinuxTarget {
  const char* triple;
  std::uint16_t elf_machine;
  const char* emulator;  // empty: runs natively
};
void PrintTo(const LinuxTarget& target, std::ostream* out) { *out << target.triple; }
constexpr LinuxTarget kLinuxTargets[] = {
    {"x86_64-unknown-linux-gnu", EM_X86_64, ""},
    {"aarch64-unknown-linux-gnu", EM_AARCH64, "/usr/bin/qemu-aarch64-static"},
};

json read_json(const stdfs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  return json::parse(in);
}

std::string read_text(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh folder under the temp folder, symbolic links resolved; removed on destruction.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (stdfs::temp_directory_path() / "package-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create temp folder");
    m_path = stdfs::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    stdfs::remove_all(m_path, ignored);
  }
  const stdfs::path& path() const { return m_path; }

 private:
  stdfs::path m_path;
};

// Installs the produced bundle as a host does, by copying the folder into a Plugins folder.
stdfs::path install_bundle(const stdfs::path& root) {
  const stdfs::path installed = root / "Plugins" / kFolderName;
  stdfs::create_directories(installed.parent_path());
  stdfs::copy(kBundle, installed, stdfs::copy_options::recursive);
  return installed;
}

// Records the names of the files opened and read directly inside one folder.
class FolderWatch {
 public:
  explicit FolderWatch(const stdfs::path& folder) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0 || ::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_ACCESS) < 0) {
      throw std::runtime_error("cannot watch " + folder.string());
    }
  }
  ~FolderWatch() { ::close(m_fd); }

  // Collects the events queued so far (the kernel queues them as the files are used).
  void collect() {
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) {
          if (event->mask & IN_OPEN) m_opened.insert(event->name);
          if (event->mask & IN_ACCESS) m_read.insert(event->name);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  const std::set<std::string>& opened() const { return m_opened; }
  const std::set<std::string>& read() const { return m_read; }

 private:
  int m_fd = -1;
  std::set<std::string> m_opened;
  std::set<std::string> m_read;
};

// A child process started without a shell, its standard output on `stdout_fd`; killed on
// destruction if still running.
class Child {
 public:
  Child(const stdfs::path& executable, const std::vector<std::string>& args, int stdout_fd) {
    std::vector<std::string> text{executable.string()};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    const int error = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + executable.string());
  }
  ~Child() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  // The exit status, or -1 when the process has not exited normally before the deadline.
  int wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
};

// Runs `executable` to its end and returns its standard output lines.
std::vector<std::string> run_for_lines(const stdfs::path& executable,
                                       const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("cannot create pipe");
  Child child(executable, args, fds[1]);
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0) << executable;
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The images a manifest names: the plugin and category icons, each action's icon and the image
// of each of its states.
std::vector<std::string> named_images(const json& manifest) {
  std::vector<std::string> images{manifest.value("Icon", ""), manifest.value("CategoryIcon", "")};
  for (const json& action : manifest.value("Actions", json::array())) {
    images.push_back(action.value("Icon", ""));
    for (const json& state : action.value("States", json::array())) {
      images.push_back(state.value("Image", ""));
    }
  }
  return images;
}

TEST(Manifest, HasEveryRequiredFieldWithItsType) {
  const json manifest = read_json(kBundle / "manifest.json");
  using Check = bool (json::*)() const noexcept;
  const struct {
    const char* pointer;
    Check has_type;
  } fields[] = {
      {"/Name", &json::is_string},
      {"/UUID", &json::is_string},
      {"/Author", &json::is_string},
      {"/Description", &json::is_string},
      {"/Version", &json::is_string},
      {"/SDKVersion", &json::is_number_integer},
      {"/Software", &json::is_object},
      {"/Software/MinimumVersion", &json::is_string},
      {"/OS", &json::is_array},
      {"/OS/0/Platform", &json::is_string},
      {"/OS/0/MinimumVersion", &json::is_string},
      {"/CodePath", &json::is_string},
      {"/CodePathMac", &json::is_string},
      {"/Category", &json::is_string},
      {"/CategoryIcon", &json::is_string},
      {"/Icon", &json::is_string},
      {"/Actions", &json::is_array},
  };
  for (const auto& field : fields) {
    SCOPED_TRACE(field.pointer);
    const json::json_pointer pointer(field.pointer);
    ASSERT_TRUE(manifest.contains(pointer));
    EXPECT_TRUE((manifest.at(pointer).*field.has_type)());
  }

  EXPECT_EQ(manifest["Name"], "TarnVistrel");
  EXPECT_EQ(manifest["UUID"], kPluginUUID);
  // The marketplace's floor: SDK version 3 with host 6.9.
  EXPECT_EQ(manifest["SDKVersion"], 3);
  EXPECT_EQ(manifest["Software"]["MinimumVersion"], "6.9");
  // The host's four-number form of the configuration code's version (1.10 gives 1.10.0.0).
  EXPECT_EQ(manifest["Version"], std::to_string(tq::FileUtils::kMajorVersion) + "." +
                                     std::to_string(tq::FileUtils::kMinorVersion) + ".0.0");
  // The platform the plugin is made for; the vendor's host knows no other entry than "mac" and
  // "windows", so the Linux entry lives in manifest.linux.json.
  ASSERT_EQ(manifest["OS"].size(), 2u);
  EXPECT_EQ(manifest["OS"][0]["Platform"], "mac");
  EXPECT_EQ(manifest["OS"][1]["Platform"], "windows");
  EXPECT_EQ(manifest["OS"][1]["MinimumVersion"], "10");
  EXPECT_FALSE(manifest.contains("CodePathLin"));
  // Each code path names the executable, at the top of the bundle and runnable.
  for (const char* key : {"CodePath", "CodePathMac", "CodePathWin"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(manifest.contains(key));
    const stdfs::path executable = kBundle / manifest[key].get<std::string>();
    EXPECT_TRUE(stdfs::is_regular_file(executable));
    EXPECT_EQ(::access(executable.c_str(), X_OK), 0);
  }
}

TEST(Manifest, ListsEveryKeyActionOfTheActionTableOnce) {
  const json manifest = read_json(kBundle / "manifest.json");
  std::map<int, std::string> expected;  // number -> display text
  for (const auto& row : tq::EnumTable<tq::StreamDeckAction>::rows) {
    if (row.value != tq::StreamDeckAction::None &&
        row.value != tq::StreamDeckAction::CustomScopeActionStart) {
      expected[static_cast<int>(row.value)] = row.display;
    }
  }

  std::map<int, std::string> listed;
  const std::string prefix = std::string(kPluginUUID) + ".";
  for (const json& action : manifest["Actions"]) {
    SCOPED_TRACE(action.dump());
    ASSERT_TRUE(action.is_object());
    const std::string uuid = action.value("UUID", "");
    ASSERT_EQ(uuid.rfind(prefix, 0), 0u);
    ASSERT_EQ(uuid.rfind(kActionPrefix, 0), 0u);
    const std::string number = uuid.substr(std::string(kActionPrefix).size());
    ASSERT_FALSE(number.empty());
    ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
    const int value = std::stoi(number);
    EXPECT_TRUE(tq::StreamDeckAction_is_valid(static_cast<tq::StreamDeckAction>(value)));
    EXPECT_TRUE(listed.emplace(value, action.value("Name", "")).second) << "listed twice";
    EXPECT_EQ(action["Name"],
              std::string(tq::StreamDeckAction_desc(static_cast<tq::StreamDeckAction>(value))));
    EXPECT_TRUE(action["Tooltip"].is_string());
    EXPECT_TRUE(action["Icon"].is_string());
    ASSERT_TRUE(action["States"].is_array());
    ASSERT_FALSE(action["States"].empty());
    for (const json& state : action["States"]) EXPECT_TRUE(state["Image"].is_string());
  }
  EXPECT_EQ(listed, expected);
}

// Width and height of a PNG file from its header; {0, 0} when the file is no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const stdfs::path& file) {
  const std::string head = read_text(file).substr(0, 24);
  if (head.size() < 24 || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      head.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  const auto big_endian = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(head[at + i]);
    return value;
  };
  return {big_endian(16), big_endian(20)};
}

// The plugin and category icons are PNG only (the host takes no other format for the plugin
// icon), at 1x and "@2x" in the sizes the host wants; a second file in another format would make
// the host's choice ambiguous.
TEST(Manifest, PluginAndCategoryIconsArePngsAtBothScales) {
  const json manifest = read_json(kBundle / "manifest.json");
  const struct {
    const char* key;
    std::uint32_t size;
  } rows[] = {{"Icon", 256}, {"CategoryIcon", 28}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    const std::string image = manifest.value(row.key, "");
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(png_size(kBundle / (image + ".png")), std::make_pair(row.size, row.size));
    EXPECT_EQ(png_size(kBundle / (image + "@2x.png")), std::make_pair(2 * row.size, 2 * row.size));
    EXPECT_FALSE(stdfs::exists(kBundle / (image + ".svg")));
  }
}

TEST(Manifest, EveryActionImageIsAnSvgInTheBundle) {
  const json manifest = read_json(kBundle / "manifest.json");
  std::vector<std::string> images = named_images(manifest);
  images.erase(images.begin(), images.begin() + 2);  // the plugin and category icons
  ASSERT_FALSE(images.empty());
  for (const std::string& image : images) {
    SCOPED_TRACE(image);
    // The host's convention: paths relative to the bundle, without extension.
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(stdfs::path(image).extension(), "");
    EXPECT_TRUE(stdfs::path(image).is_relative());
    const stdfs::path file = kBundle / (image + ".svg");
    ASSERT_TRUE(stdfs::is_regular_file(file));
    const std::string svg = read_text(file);
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_EQ(svg.find('@'), std::string::npos) << "template placeholder left";
    // Label texts such as "Hide Menu & Tabs" must reach the file as XML entities.
    for (std::size_t at = svg.find('&'); at != std::string::npos; at = svg.find('&', at + 1)) {
      const std::string rest = svg.substr(at, 6);
      EXPECT_TRUE(rest.rfind("&amp;", 0) == 0 || rest.rfind("&lt;", 0) == 0 ||
                  rest.rfind("&gt;", 0) == 0 || rest.rfind("&quot;", 0) == 0 ||
                  rest.rfind("&apos;", 0) == 0)
          << rest;
    }
  }
}

// The colours an SVG drawing uses, as written ("#rrggbb").
std::vector<std::string> colours_of(const std::string& svg) {
  static const std::regex colour("#[0-9a-fA-F]{6}");
  std::vector<std::string> colours;
  for (std::sregex_iterator it(svg.begin(), svg.end(), colour), end; it != end; ++it) {
    colours.push_back(it->str());
  }
  return colours;
}

bool is_grey(const std::string& colour) {
  return colour.compare(1, 2, colour, 3, 2) == 0 && colour.compare(1, 2, colour, 5, 2) == 0;
}

// Two states the plugin selects itself: 0 with the action's own image while the application is
// reachable, 1 with the greyed drawing and the offline mark while it is not. The host must not
// toggle them on a press, in a multi-action either.
TEST(Manifest, EachActionHasAReadyAndAnOfflineStateThatOnlyThePluginSets) {
  const json manifest = read_json(kBundle / "manifest.json");
  ASSERT_FALSE(manifest["Actions"].empty());
  for (const json& action : manifest["Actions"]) {
    SCOPED_TRACE(action.value("UUID", ""));
    EXPECT_EQ(action.value("DisableAutomaticStates", false), true);
    EXPECT_EQ(action.value("SupportedInMultiActions", false), true);
    const json& states = action["States"];
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].value("Name", ""), "Ready");
    EXPECT_EQ(states[1].value("Name", ""), "Offline");
    EXPECT_NE(states[0].value("Image", ""), action.value("Icon", ""));  // the list's is white
    ASSERT_NE(states[1].value("Image", ""), states[0].value("Image", ""));

    const std::string ready = read_text(kBundle / (states[0].value("Image", "") + ".svg"));
    const std::string offline = read_text(kBundle / (states[1].value("Image", "") + ".svg"));
    // The same drawing: its label and shapes are all there.
    static const std::regex element("<(tspan|path|rect|text)[^>]*>");
    for (std::sregex_iterator it(ready.begin(), ready.end(), element), end; it != end; ++it) {
      const std::string tag = std::regex_replace(it->str(), std::regex("#[0-9a-fA-F]{6}"), "");
      const std::string bare = std::regex_replace(offline, std::regex("#[0-9a-fA-F]{6}"), "");
      EXPECT_NE(bare.find(tag), std::string::npos) << tag;
    }
    // Greyed: the ready drawing's colours all became greys; the one colour left is the mark's.
    std::set<std::string> coloured;
    for (const std::string& colour : colours_of(offline)) {
      if (!is_grey(colour)) coloured.insert(colour);
    }
    std::size_t ready_coloured = 0;
    for (const std::string& colour : colours_of(ready)) ready_coloured += !is_grey(colour);
    EXPECT_GT(ready_coloured, 0u) << "nothing to grey in the ready image";
    EXPECT_EQ(coloured.size(), 1u) << ::testing::PrintToString(coloured);
  }
}

// Every action goes on a dial too: a push or a touch runs it, so both are described and turning
// is not. The dial's display is the built-in layout with the title, an icon and a value (the
// plugin fills them), and the dial's icon in the host's window is the action's key image.
TEST(Manifest, EveryActionWorksOnKeysAndDials) {
  const json manifest = read_json(kBundle / "manifest.json");
  ASSERT_FALSE(manifest["Actions"].empty());
  for (const json& action : manifest["Actions"]) {
    SCOPED_TRACE(action.value("UUID", ""));
    EXPECT_EQ(action.value("Controllers", json()), json({"Keypad", "Encoder"}));
    const json encoder = action.value("Encoder", json::object());
    EXPECT_EQ(encoder.value("layout", ""), "$A1");
    EXPECT_FALSE(encoder.contains("background"));
    EXPECT_EQ(encoder.value("Icon", ""), action["States"][0].value("Image", ""));
    EXPECT_TRUE(stdfs::is_regular_file(kBundle / (encoder.value("Icon", "") + ".svg")));
    const json triggers = encoder.value("TriggerDescription", json::object());
    EXPECT_EQ(triggers.size(), 2u) << triggers;
    for (const char* trigger : {"Push", "Touch"}) {
      EXPECT_FALSE(triggers.value(trigger, "").empty()) << trigger;
    }
  }
}

// Each host language has its file, and each file every text: the plugin's, each action's name,
// tooltip, state names and dial descriptions, and a lookup for every English text the manifest
// shows (the plugin looks up, for one, the dial's "Offline"). English repeats the manifest.
TEST(LanguageFile, EachHostLanguageHasEveryText) {
  const json manifest = read_json(kBundle / "manifest.json");
  std::vector<std::string> english{manifest["Name"], manifest["Description"],
                                   manifest["Category"]};
  for (const json& action : manifest["Actions"]) {
    english.push_back(action["Name"]);
    english.push_back(action["Tooltip"]);
    for (const json& state : action["States"]) english.push_back(state["Name"]);
    for (const auto& [trigger, text] : action["Encoder"]["TriggerDescription"].items()) {
      english.push_back(text);
    }
  }
  ASSERT_NE(std::find(english.begin(), english.end(), "Offline"), english.end());

  const auto non_empty = [](const json& value) {
    return value.is_string() && !value.get<std::string>().empty();
  };
  for (const char* code : kLanguages) {
    SCOPED_TRACE(code);
    const json language = read_json(kBundle / (std::string(code) + ".json"));
    ASSERT_TRUE(language.is_object());
    for (const char* key : {"Name", "Description", "Category"}) {
      EXPECT_TRUE(non_empty(language.value(key, json()))) << key;
      if (std::string(code) == "en") {
        EXPECT_EQ(language[key], manifest[key]) << key;
      }
    }
    for (const json& action : manifest["Actions"]) {
      const std::string uuid = action["UUID"];
      SCOPED_TRACE(uuid);
      const json strings = language.value(uuid, json::object());
      for (const char* key : {"Name", "Tooltip"}) {
        EXPECT_TRUE(non_empty(strings.value(key, json()))) << key;
        if (std::string(code) == "en") {
          EXPECT_EQ(strings[key], action[key]) << key;
        }
      }
      const json states = strings.value("States", json::array());
      ASSERT_EQ(states.size(), action["States"].size());
      for (const json& state : states) EXPECT_TRUE(non_empty(state.value("Name", json())));
      const json triggers =
          strings.value("Encoder", json::object()).value("TriggerDescription", json::object());
      for (const char* trigger : {"Push", "Touch"}) {
        EXPECT_TRUE(non_empty(triggers.value(trigger, json()))) << trigger;
      }
    }
    const json table = language.value("Localization", json());
    ASSERT_TRUE(table.is_object());
    for (const auto& [source, translation] : table.items()) {
      EXPECT_TRUE(non_empty(translation)) << source;
    }
    for (const std::string& text : english) {
      EXPECT_TRUE(table.contains(text)) << text;
      if (std::string(code) == "en") {
        EXPECT_EQ(table.value(text, ""), text);
      }
    }
  }
}

// What a Linux host makes of a bundle folder: manifest.json with manifest.linux.json merged over
// it as a JSON merge patch (RFC 7386) when that file exists and parses, the first OS entry whose
// Platform is "linux", and the executable it runs there: CodePaths[its own target triple], else
// CodePathLin, else CodePath.
struct LinuxLaunch {
  json manifest;
  json os_entry;  // null when there is no "linux" entry
  std::string code_path;
};

LinuxLaunch linux_launch(const stdfs::path& bundle,
                         const std::string& triple = kLinuxTargets[0].triple) {
  LinuxLaunch launch;
  launch.manifest = read_json(bundle / "manifest.json");
  std::ifstream patch_file(bundle / "manifest.linux.json");
  if (patch_file) {
    const json patch = json::parse(patch_file, nullptr, /*allow_exceptions=*/false);
    if (!patch.is_discarded()) launch.manifest.merge_patch(patch);
  }
  for (const json& os : launch.manifest.value("OS", json::array())) {
    if (os.value("Platform", "") == "linux") {
      launch.os_entry = os;
      break;
    }
  }
  launch.code_path = launch.manifest.value("CodePathLin", launch.manifest.value("CodePath", ""));
  const json code_paths = launch.manifest.value("CodePaths", json::object());
  if (code_paths.contains(triple)) launch.code_path = code_paths[triple];
  return launch;
}

// The plugin executable, started from an installed copy of the bundle exactly as a host starts
// it, finds that bundle as its plugin folder and reads the language file the host asked for.
// (The Linux executable stands in for all: the plugin folder search is the same on every host.)
TEST(Bundle, PluginStartedByAHostReadsTheLanguageFileFromItsBundle) {
  const json manifest = read_json(kBundle / "manifest.json");
  const struct {
    const char* language;
    const char* file;  // the language file it reads; none for a language the host has not
  } rows[] = {{"en", "en.json"}, {"de", "de.json"}, {"zh_TW", "zh_TW.json"}, {"pt", nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    TempDir root;
    const stdfs::path installed = install_bundle(root.path());
    const stdfs::path home = root.path() / "home";
    stdfs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    FolderWatch watch(installed);
    tarn::testing::WsPeer host;

    const json info = {{"application", {{"language", row.language}, {"version", "6.0"}}},
                       {"plugin", {{"uuid", kPluginUUID}, {"version", manifest["Version"]}}},
                       {"devicePixelRatio", 1},
                       {"devices", json::array()}};
    tarn::testing::ChildProcess plugin;
    ASSERT_TRUE(plugin.start((installed / linux_launch(installed).code_path).string(),
                             {"-port", std::to_string(host.port()), "-pluginUUID",
                              "PACKAGETEST0001", "-registerEvent", "registerPlugin", "-info",
                              info.dump()}))
        << plugin.error();

    // The localizer is set up before the host connection exists, so once the registration has
    // arrived the language file has been read.
    ASSERT_TRUE(host.wait_for_frames(1));
    EXPECT_EQ(json::parse(host.texts()[0]),
              json({{"event", "registerPlugin"}, {"uuid", "PACKAGETEST0001"}}));
    watch.collect();
    std::set<std::string> language_files;
    for (const std::string& name : watch.read()) {
      if (stdfs::path(name).extension() == ".json" && name.rfind("manifest", 0) != 0) {
        language_files.insert(name);
      }
    }
    EXPECT_EQ(language_files, row.file == nullptr ? std::set<std::string>()
                                                  : std::set<std::string>{row.file});
    if (row.file != nullptr) {
      EXPECT_EQ(watch.opened().count(row.file), 1u);
    }

    host.close();
    EXPECT_EQ(plugin.wait(std::chrono::seconds(10)), std::optional<int>(0));
  }
}

// The host link's own view from inside an installed bundle: the plugin folder, and the
// localizer's lookups of every text each language file holds (the English source texts give
// that language's).
TEST(Bundle, HostLinkFindsTheInstalledBundleAndItsTranslations) {
  TempDir root;
  const stdfs::path installed = install_bundle(root.path());
  const stdfs::path probe = installed / "package_probe";
  stdfs::copy_file(PACKAGE_PROBE, probe);
  for (const char* code : kLanguages) {
    SCOPED_TRACE(code);
    const std::string file = std::string(code) + ".json";
    const json table = read_json(kBundle / file)["Localization"];
    std::vector<std::string> args{code};
    for (const auto& [source, translation] : table.items()) args.push_back(source);
    FolderWatch watch(installed);

    const std::vector<std::string> lines = run_for_lines(probe, args);

    ASSERT_EQ(lines.size(), args.size());
    EXPECT_EQ(lines[0], installed.string());
    for (std::size_t i = 1; i < args.size(); ++i) {
      SCOPED_TRACE(args[i]);
      EXPECT_EQ(lines[i], table[args[i]].get<std::string>());
    }
    watch.collect();
    EXPECT_EQ(watch.read().count(file), 1u);
  }
}

// Every file under `folder` (relative path, with its mode and content), to tell whether anything
// in it changed.
std::map<std::string, std::string> folder_snapshot(const stdfs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    const std::string name = stdfs::relative(entry.path(), folder).string();
    const auto mode = static_cast<unsigned>(entry.symlink_status().permissions());
    files[name] = std::to_string(mode) + " " +
                  (entry.is_regular_file() ? read_text(entry.path()) : std::string("folder"));
  }
  return files;
}

// Records every change made in a folder tree while it is watched: files and folders created,
// written, removed, renamed, their modes or times changed.
class ChangeWatch {
 public:
  explicit ChangeWatch(const stdfs::path& root) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (m_fd < 0) throw std::runtime_error("cannot watch " + root.string());
    constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM |
                                       IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF;
    add(root, kChanges);
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
      if (entry.is_directory()) add(entry.path(), kChanges);
    }
  }
  ~ChangeWatch() { ::close(m_fd); }

  /// The changes queued so far, as "folder/name: mask".
  std::vector<std::string> changes() {
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        m_changes.push_back((m_folders[event->wd] / name).string() + ": " +
                            std::to_string(event->mask));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return m_changes;
  }

 private:
  void add(const stdfs::path& folder, std::uint32_t mask) {
    const int wd = ::inotify_add_watch(m_fd, folder.c_str(), mask);
    if (wd < 0) throw std::runtime_error("cannot watch " + folder.string());
    m_folders[wd] = folder;
  }

  int m_fd;
  std::map<int, stdfs::path> m_folders;
  std::vector<std::string> m_changes;
};

// Points the plugin at the application peer listening on `port`: HOME becomes `home`, whose
// application settings file names 127.0.0.1:`port`. Returns that file's path. (The path is
// taken from the uncached form: the cached one keeps the HOME of the first test that asked.)
stdfs::path write_application_settings(const stdfs::path& home, std::uint16_t port) {
  ::setenv("HOME", home.c_str(), 1);
  const stdfs::path config = std::string(tq::FileUtils::get_tarn_vistrel_config_path(
      tq::FileUtils::kMajorVersion, tq::FileUtils::kMinorVersion));
  stdfs::create_directories(config.parent_path());
  std::ofstream(config) << json({{"streamdeck_ip", "127.0.0.1"},
                                 {"streamdeck_port", std::to_string(port)}})
                               .dump(4);
  return config;
}

// The vendor's marketplace keeps a plugin's files unchanged, so the plugin must write nothing
// into its own folder at run time: no log, no cache, no settings. It runs here from an installed
// copy as a Linux host starts it (working folder the bundle), through key and dial events, the
// settings panel's requests, the application going away and the host ending it; afterwards every
// file of the folder is as it was and nothing was created in it, even for a moment. Nor does it
// touch the application's settings file.
TEST(Bundle, PluginWritesNothingIntoItsOwnFolder) {
  constexpr std::chrono::seconds kWait{20};
  TempDir root;
  const stdfs::path installed = install_bundle(root.path());
  const LinuxLaunch launch = linux_launch(installed);
  const stdfs::path executable = installed / launch.code_path;
  ASSERT_EQ(::chmod(executable.c_str(), 0755), 0);  // the host's chmod comes before the start

  tarn::testing::WsPeer app;
  const stdfs::path config = write_application_settings(root.path() / "home", app.port());
  const std::string config_text = read_text(config);

  const std::map<std::string, std::string> before = folder_snapshot(installed);
  ChangeWatch watch(installed);

  tarn::testing::WsPeer host;
  const std::string plugin_uuid = launch.manifest["UUID"];
  const json info = {{"application", {{"language", "fr"}, {"platform", "linux"}}},
                     {"plugin", {{"uuid", plugin_uuid}, {"version", launch.manifest["Version"]}}},
                     {"devicePixelRatio", 1},
                     {"devices", json::array()}};
  tarn::testing::ChildProcess plugin;
  ASSERT_TRUE(plugin.start(executable.string(),
                           {"-port", std::to_string(host.port()), "-pluginUUID", plugin_uuid,
                            "-registerEvent", "registerPlugin", "-info", info.dump()},
                           {}, nullptr, installed.string()))
      << plugin.error();
  ASSERT_TRUE(host.wait_for_frames(1, kWait));

  const std::string uuid = launch.manifest["Actions"][0]["UUID"];
  const auto send = [&](const char* event, const std::string& context, const json& payload) {
    return host.send_text(json({{"action", uuid},
                                {"event", event},
                                {"context", context},
                                {"device", "DECK"},
                                {"payload", payload}})
                              .dump());
  };
  const json key = {{"settings", json::object()},
                    {"coordinates", {{"column", 0}, {"row", 0}}},
                    {"controller", "Keypad"}};
  const json dial = {{"settings", json::object()},
                     {"coordinates", {{"column", 1}, {"row", 0}}},
                     {"controller", "Encoder"}};
  ASSERT_TRUE(send("willAppear", "KEY", key));
  ASSERT_TRUE(send("willAppear", "DIAL", dial));
  ASSERT_TRUE(send("keyDown", "KEY", key));
  ASSERT_TRUE(send("keyUp", "KEY", key));
  ASSERT_TRUE(send("dialDown", "DIAL", dial));
  ASSERT_TRUE(send("dialUp", "DIAL", dial));
  json touch = dial;
  touch["hold"] = false;
  touch["tapPos"] = {10, 20};
  ASSERT_TRUE(send("touchTap", "DIAL", touch));
  json turn = dial;
  turn["ticks"] = 2;
  turn["pressed"] = false;
  ASSERT_TRUE(send("dialRotate", "DIAL", turn));
  ASSERT_TRUE(send("propertyInspectorDidAppear", "KEY", json::object()));
  ASSERT_TRUE(send("sendToPlugin", "KEY", {{"request", "status"}}));
  ASSERT_TRUE(send("sendToPlugin", "KEY",
                   {{"request", "test"}, {"id", 1}, {"address", "127.0.0.1"},
                    {"port", app.port()}}));
  ASSERT_TRUE(host.send_text(json({{"event", "didReceiveGlobalSettings"},
                                   {"payload",
                                    {{"settings",
                                      {{"applicationAddress", "127.0.0.1"},
                                       {"applicationPort", app.port()}}}}}})
                                 .dump()));
  // The key press went out: every event before it has been handled.
  ASSERT_TRUE(tarn::testing::eventually([&] { return !app.texts().empty(); }, kWait));

  // The application goes away and the plugin notices (the keys turn offline); then the host ends.
  const int closes = plugin.count_lines("OnClose");
  ASSERT_TRUE(app.close(1000));
  ASSERT_TRUE(plugin.wait_for_line("OnClose", closes + 1, kWait));
  host.close();
  EXPECT_EQ(plugin.wait(kWait), std::optional<int>(0));

  EXPECT_EQ(watch.changes(), std::vector<std::string>());
  const std::map<std::string, std::string> after = folder_snapshot(installed);
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [name, content] : before) {
    const auto now = after.find(name);
    EXPECT_TRUE(now != after.end() && now->second == content) << name << " changed";
  }
  EXPECT_EQ(read_text(config), config_text);
}

// The patch changes only what a Linux host needs: the OS list and the executable to run. The rest
// of the manifest (identity, version, actions) is the one the vendor's host reads.
TEST(LinuxHost, PatchGivesALinuxEntryAndTheExecutableAndKeepsTheRest) {
  const json manifest = read_json(kBundle / "manifest.json");
  const LinuxLaunch launch = linux_launch(kBundle);

  ASSERT_TRUE(launch.os_entry.is_object()) << launch.manifest["OS"];
  EXPECT_FALSE(launch.os_entry.value("MinimumVersion", "").empty());
  // An executable of its own for each architecture; CodePathLin, for hosts that do not read
  // CodePaths, is the x86_64 one.
  const json code_paths = launch.manifest.value("CodePaths", json::object());
  EXPECT_EQ(code_paths.size(), std::size(kLinuxTargets));
  std::set<std::string> executables;
  for (const LinuxTarget& target : kLinuxTargets) {
    SCOPED_TRACE(target.triple);
    ASSERT_TRUE(code_paths.contains(target.triple));
    const std::string path = code_paths[target.triple];
    EXPECT_TRUE(stdfs::is_regular_file(kBundle / path));
    EXPECT_EQ(linux_launch(kBundle, target.triple).code_path, path);
    executables.insert(path);
  }
  EXPECT_EQ(executables.size(), std::size(kLinuxTargets));
  EXPECT_EQ(launch.manifest.value("CodePathLin", ""), code_paths[kLinuxTargets[0].triple]);
  // A host of another architecture falls back to CodePathLin.
  EXPECT_EQ(linux_launch(kBundle, "riscv64gc-unknown-linux-gnu").code_path,
            launch.manifest.value("CodePathLin", ""));

  json rest = launch.manifest;
  rest.erase("OS");
  rest.erase("CodePathLin");
  rest.erase("CodePaths");
  json vendor_rest = manifest;
  vendor_rest.erase("OS");
  EXPECT_EQ(rest, vendor_rest);
}

// The ELF facts that make a bundled Linux executable run on any Linux of its architecture: the
// right machine, no interpreter and no shared library needed, no symbol table, and small.
struct ElfFacts {
  std::uint16_t machine = 0;
  bool interpreter = false;
  std::vector<std::string> needed;
  bool symbol_table = false;
};

ElfFacts read_elf(const stdfs::path& file) {
  const std::string bytes = read_text(file);
  if (bytes.size() < sizeof(Elf64_Ehdr) || bytes.compare(0, SELFMAG, ELFMAG) != 0 ||
      bytes[EI_CLASS] != ELFCLASS64 || bytes[EI_DATA] != ELFDATA2LSB) {
    throw std::runtime_error(file.string() + " is no 64-bit little-endian ELF file");
  }
  const auto at = [&](std::uint64_t offset, std::uint64_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) {
      throw std::runtime_error(file.string() + ": a header points outside the file");
    }
    return bytes.data() + offset;
  };
  Elf64_Ehdr header;
  std::memcpy(&header, at(0, sizeof header), sizeof header);
  ElfFacts facts;
  facts.machine = header.e_machine;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, at(header.e_phoff + i * std::uint64_t{header.e_phentsize}, sizeof segment),
                sizeof segment);
    if (segment.p_type == PT_INTERP) facts.interpreter = true;
    if (segment.p_type != PT_DYNAMIC) continue;
    // DT_NEEDED entries name their library by an offset into the string table DT_STRTAB
    // points at; a static executable has none, so their presence is what matters here.
    for (std::uint64_t offset = 0; offset + sizeof(Elf64_Dyn) <= segment.p_filesz;
         offset += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      std::memcpy(&entry, at(segment.p_offset + offset, sizeof entry), sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_NEEDED) facts.needed.push_back(std::to_string(entry.d_un.d_val));
    }
  }
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    std::memcpy(&section, at(header.e_shoff + i * std::uint64_t{header.e_shentsize}, sizeof section),
                sizeof section);
    if (section.sh_type == SHT_SYMTAB) facts.symbol_table = true;
  }
  return facts;
}

TEST(LinuxHost, EachBundledExecutableIsStaticStrippedAndForItsMachine) {
  for (const LinuxTarget& target : kLinuxTargets) {
    SCOPED_TRACE(target.triple);
    const stdfs::path executable = kBundle / linux_launch(kBundle, target.triple).code_path;
    const ElfFacts facts = read_elf(executable);
    EXPECT_EQ(facts.machine, target.elf_machine);
    EXPECT_FALSE(facts.interpreter);
    EXPECT_TRUE(facts.needed.empty()) << facts.needed.size() << " shared libraries needed";
    EXPECT_FALSE(facts.symbol_table);
    EXPECT_LT(stdfs::file_size(executable), 4u << 20);
  }
}

// Starts the bundle exactly as a Linux host of each architecture does and presses keys: the
// host's chmod, working folder, four options and info block, then willAppear and keyDown with
// the payload a host sends; then the application drops the link and the next press restores it.
// The host's own port (57116) may be taken on a shared machine, so the host side listens on an
// ephemeral port; the plugin takes whatever "-port" says.
class LinuxHostRuns : public ::testing::TestWithParam<LinuxTarget> {};

TEST_P(LinuxHostRuns, TheBundledExecutableAndItsKeyPressesReachTheApplication) {
  const LinuxTarget& target = GetParam();
  // Emulation makes everything slower; these are deadlines, not expectations.
  constexpr std::chrono::seconds kWait{20};
  if (*target.emulator != '\0') {
    ASSERT_EQ(::access(target.emulator, X_OK), 0)
        << target.emulator << " is missing (Debian's qemu-user-static; scripts/install-deps)";
  }
  TempDir root;
  const stdfs::path installed = install_bundle(root.path());
  const LinuxLaunch launch = linux_launch(installed, target.triple);
  ASSERT_TRUE(launch.os_entry.is_object()) << launch.manifest["OS"];
  const stdfs::path executable = installed / launch.code_path;
  ASSERT_TRUE(stdfs::is_regular_file(executable)) << executable;
  ASSERT_EQ(read_elf(executable).machine, target.elf_machine);
  // As after an unpacker that keeps no file modes: the host's chmod is what makes it runnable.
  ASSERT_EQ(::chmod(executable.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(executable.c_str(), 0755), 0);

  // The application's configuration names the loopback application peer.
  tarn::testing::WsPeer app;
  write_application_settings(root.path() / "home", app.port());

  tarn::testing::WsPeer host;
  const std::string plugin_uuid = launch.manifest["UUID"];
  const json info = {{"application",
                      {{"font", "sans-serif"},
                       {"language", "en"},
                       {"platform", "linux"},
                       {"platformVersion", "6.1.0"},
                       {"version", "2.4.0"}}},
                     {"plugin", {{"uuid", plugin_uuid}, {"version", launch.manifest["Version"]}}},
                     {"devicePixelRatio", 1},
                     {"colors", json::object()},
                     {"devices",
                      {{{"id", "LINUXDECK1"},
                        {"name", "Deck"},
                        {"size", {{"columns", 5}, {"rows", 3}}},
                        {"type", 0}}}}};
  std::vector<std::string> args{"-port",          std::to_string(host.port()),
                                "-pluginUUID",    plugin_uuid,
                                "-registerEvent", "registerPlugin",
                                "-info",          info.dump()};
  std::string program = executable.string();
  if (*target.emulator != '\0') {
    args.insert(args.begin(), program);
    program = target.emulator;
  }
  // What the plugin wrote, each line with its time since the start: shown when a step fails.
  tarn::testing::PluginTranscript output;
  const auto transcript = [&] { return output.text(host); };
  tarn::testing::ChildProcess plugin;
  ASSERT_TRUE(plugin.start(program, args, {}, output.sink(), installed.string()))
      << plugin.error();

  ASSERT_TRUE(host.wait_for_frames(1, kWait));
  EXPECT_EQ(json::parse(host.texts()[0]),
            json({{"event", "registerPlugin"}, {"uuid", plugin_uuid}}));

  // The first and the last action the manifest lists, each on a key of its own.
  const json& actions = launch.manifest["Actions"];
  ASSERT_FALSE(actions.empty());
  std::size_t received = 0;
  const auto press = [&](const json& action) {
    const std::string uuid = action["UUID"];
    const std::string number = uuid.substr(std::string(kActionPrefix).size());
    const json payload = {{"settings", json::object()},
                          {"coordinates", {{"column", static_cast<int>(received % 5)}, {"row", 0}}},
                          {"controller", "Keypad"},
                          {"state", 0},
                          {"isInMultiAction", false}};
    const std::string context = "CONTEXT-" + number;
    const auto send = [&](const char* event) {
      return host.send_text(json({{"action", uuid},
                                  {"event", event},
                                  {"context", context},
                                  {"device", "LINUXDECK1"},
                                  {"payload", payload}})
                                .dump());
    };
    const auto alerts = [&] {
      const json alert = {{"event", "showAlert"}, {"context", context}};
      std::size_t count = 0;
      for (const std::string& text : host.texts()) {
        if (json::parse(text, nullptr, false) == alert) ++count;
      }
      return count;
    };
    ASSERT_TRUE(send("willAppear"));
    // Emulated on a busy machine, a link can take longer to open than a press may wait for it
    // (100 ms): that press is alerted like any press whose link could not be opened, and a
    // later one goes out. Natively every press must go out at once.
    const int attempts = *target.emulator != '\0' ? 5 : 1;
    bool delivered = false;
    for (int attempt = 0; attempt < attempts && !delivered; ++attempt) {
      const std::size_t alerted = alerts();
      ASSERT_TRUE(send("keyDown"));
      ASSERT_TRUE(tarn::testing::eventually(
          [&] { return app.texts().size() > received || alerts() > alerted; }, kWait))
          << uuid << ": the press neither reached the application nor was alerted\n"
          << transcript();
      delivered = app.texts().size() > received;
    }
    ASSERT_TRUE(delivered) << uuid;
    ASSERT_EQ(app.texts().size(), ++received);
    EXPECT_EQ(app.texts().back(), "{\"action\":" + number + ",\"event\":\"testEvent\"}");
  };
  for (const json* action : {&actions.front(), &actions.back()}) {
    SCOPED_TRACE((*action)["UUID"].get<std::string>());
    press(*action);
  }

  // The application ends the link; the plugin notices, and the next press brings it back.
  // An earlier link may have closed already (one that opened after its start had given up).
  const int closes = plugin.count_lines("OnClose");
  const int opens = app.opens();
  ASSERT_TRUE(app.close(1000));
  ASSERT_TRUE(plugin.wait_for_line("OnClose", closes + 1, kWait)) << transcript();
  press(actions.front());
  EXPECT_GT(app.opens(), opens);

  host.close();
  EXPECT_EQ(plugin.wait(kWait), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(LinuxHost, LinuxHostRuns, ::testing::ValuesIn(kLinuxTargets),
                         [](const ::testing::TestParamInfo<LinuxTarget>& info) {
                           return std::string(info.param.elf_machine == EM_X86_64 ? "x86_64"
                                                                                   : "aarch64");
                         });

}  // namespace
