// make-manifest: writes the descriptive files of the plugin bundle into an existing folder:
// manifest.json, manifest.linux.json, one language file per host language (en.json, de.json, ...)
// and every image, composed from the drawings in one folder (package/icons/: one pictogram per
// action, the plugin's mark, the key background and the offline mark; the PNG icons rendered by
// rsvg-convert). The action list comes from tq::EnumTable<tq::StreamDeckAction>::rows, the version
// from tq::FileUtils and every text from the translation table (docs/translations.md), so the
// bundle cannot disagree with the code. Single-threaded build tool; exit status 0 on success, 1
// with one line on stderr otherwise (a gap in the translation table is named by file, line, row
// and language, an action without a drawing by its name, before anything is written).
//
//   make-manifest --icons package/icons --out DIR --code-path tarnvistrel-streamdeck
//                 --linux-code-paths
//                 x86_64-unknown-linux-gnu=bin/linux-x86_64/tarnvistrel-streamdeck,...
//                 --linux-minimum-os 3.17 --mac-minimum-os 11.0 --rsvg-convert
//                 /usr/bin/rsvg-convert
//                 --windows-code-path bin/windows-x86_64/tarnvistrel-streamdeck.exe
//                 --windows-minimum-os 10
//                 --translations docs/translations.md
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/FileUtils.h"
#include "config/tq_enums.h"

extern char** environ;

namespace tq {
// The manifest carries the English display texts; the language files carry the others.
const char* locale_pgettext(const char*, const char* text) { return text; }
}  // namespace tq

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kPluginName = "TarnVistrel";
constexpr const char* kPluginUUID = "com.brightwick.tarnvistrel";
constexpr const char* kActionPrefix = "com.brightwick.tarnvistrel.channel";
constexpr const char* kAuthor = "Brightwick";

// The vendor's marketplace takes new plugins and updates only with SDK version 3 and a host floor
// of 6.9 or later (and its schema pairs SDK version 3 with 6.9 at the earliest). Hosts 6.4 to 6.8
// are left out; the plugin itself needs nothing newer than SDK version 2 has.
constexpr int kSdkVersion = 3;
constexpr const char* kMinimumHostVersion = "6.9";

// The languages a host runs in: one column of the translation table and one language file each.
// English is the manifest's own language and every lookup's source text.
constexpr const char* kLanguages[] = {"en", "de", "es", "fr", "ja", "ko", "zh_CN", "zh_TW"};
constexpr const char* kEnglish = "en";

// Where the texts go: the rows every table must have besides one name and one tooltip per action
// ("action.<identifier text>.Name" / ".Tooltip"); "panel.<id>" rows are the settings panel's.
constexpr const char* kPluginNameRow = "plugin.Name";
constexpr const char* kDescriptionRow = "plugin.Description";
constexpr const char* kCategoryRow = "plugin.Category";
constexpr const char* kReadyRow = "state.Ready";
constexpr const char* kOfflineRow = "state.Offline";
constexpr const char* kPushRow = "dial.Push";
constexpr const char* kTouchRow = "dial.Touch";
constexpr const char* kActionRowPrefix = "action.";
constexpr const char* kPanelRowPrefix = "panel.";

// Every action works on keys and on dials (a push or a touch runs it; turning does nothing, so
// there is no "Rotate" description). The dial's display uses the built-in layout "$A1": the title
// at the top, an icon on the left and a text value on the right. The plugin fills them with
// setFeedback ("title": the action's name, "icon": its image, greyed while offline, "value": ""
// or the language's "Offline").
constexpr const char* kKeypad = "Keypad";
constexpr const char* kEncoder = "Encoder";
constexpr const char* kDialLayout = "$A1";

// Image paths in the manifest name files without their extension; the host picks the format.
constexpr const char* kPluginIcon = "images/pluginIcon";
constexpr const char* kCategoryIcon = "images/categoryIcon";
// The settings panel every action shows under its key in the host's window (package/inspector/).
constexpr const char* kPropertyInspectorPath = "inspector/index.html";
// Key images (72 and 144 px; the dial's icon and display use them too) and the action list's
// icons (20 and 40 px), one SVG each, which scale to any size.
constexpr const char* kActionImageFolder = "images/actions/";
constexpr const char* kListIconFolder = "images/list/";
// The sizes the host wants for the images it only takes as PNG, at 1x (the "@2x" file is twice
// that).
constexpr int kPluginIconSize = 256;
constexpr int kCategoryIconSize = 28;

// The key's two states: 0 while the application is reachable (the action's own image), 1 while
// it is not (the same drawing greyed, with the offline mark). The plugin sets them itself, so the
// host must not toggle them on a press.
constexpr const char* kReadyStateName = "Ready";
constexpr const char* kOfflineStateName = "Offline";
constexpr const char* kOfflineImageSuffix = "-offline";

// The drawings' folder: one pictogram per action, named by the action's identifier text
// ("Solo.svg"), and these parts.
constexpr const char* kPluginMarkFile = "plugin-mark.svg";
constexpr const char* kKeyBackgroundFile = "key-background.svg";
constexpr const char* kOfflineMarkFile = "offline-mark.svg";
constexpr const char* kDrawingExtension = ".svg";

// The grid every pictogram and the mark are drawn on, and the key's: 48 units, 4-unit strokes
// (set once, on the drawing's root), scaled by 2 onto the 144-unit key with a 24-unit margin.
constexpr const char* kGridViewBox = "0 0 48 48";
constexpr const char* kKeyViewBox = "0 0 144 144";
constexpr const char* kPictogramOnKey = "translate(24 24) scale(2)";
// The list icons are seen at 20 px, where a 4-unit stroke is 1.7 px: they draw with a heavier
// stroke and leave out the parts marked class="detail".
constexpr const char* kListStrokeWidth = "5";
constexpr const char* kWhite = "#ffffff";

struct Options {
  std::string icons;  // the drawings' folder
  std::string out;
  std::string code_path;
  std::string linux_code_paths;  // triple=path,triple=path; the first is also CodePathLin
  std::string linux_minimum_os;
  std::string mac_minimum_os;      // the macOS executable's own minimum, which the build sets
  std::string windows_code_path;   // relative to the bundle, "/" separated
  std::string windows_minimum_os;  // the Windows executable's minimum, as the host's schema has it
  std::string rsvg_convert;
  std::string translations;  // the translation table (Markdown)
};

struct Action {
  int number;
  std::string id;
  std::string name;
  std::string uuid;
  std::string image;          // the key image, also the dial's icon
  std::string offline_image;  // the key image while the application is unreachable
  std::string list_icon;      // the action list's icon
};

// The translation table: one text per row and language.
struct Translations {
  std::string file;
  std::vector<std::string> keys;                                   // in the order of the file
  std::map<std::string, std::map<std::string, std::string>> rows;  // key -> language -> text
  std::map<std::string, int> lines;                                // key -> line in the file

  const std::string& text(const std::string& key, const std::string& language) const {
    return rows.at(key).at(language);
  }
  const std::string& english(const std::string& key) const { return text(key, kEnglish); }
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

Options parse_options(int argc, char** argv) {
  Options options;
  const std::map<std::string, std::string*> fields = {
      {"--icons", &options.icons},
      {"--out", &options.out},
      {"--code-path", &options.code_path},
      {"--linux-code-paths", &options.linux_code_paths},
      {"--linux-minimum-os", &options.linux_minimum_os},
      {"--mac-minimum-os", &options.mac_minimum_os},
      {"--windows-code-path", &options.windows_code_path},
      {"--windows-minimum-os", &options.windows_minimum_os},
      {"--rsvg-convert", &options.rsvg_convert},
      {"--translations", &options.translations}};
  for (int i = 1; i < argc; i += 2) {
    const auto field = fields.find(argv[i]);
    if (field == fields.end()) fail(std::string("unknown option ") + argv[i]);
    if (i + 1 >= argc) fail(std::string("missing value after ") + argv[i]);
    *field->second = argv[i + 1];
  }
  for (const auto& [name, value] : fields) {
    if (value->empty()) fail("missing option " + name);
  }
  return options;
}

// The plugin's version in the host's four-number form: the application version whose
// configuration it reads, "1.10" giving "1.10.0.0".
std::string plugin_version() {
  return std::to_string(tq::FileUtils::kMajorVersion) + "." +
         std::to_string(tq::FileUtils::kMinorVersion) + ".0.0";
}

std::vector<Action> key_actions() {
  std::vector<Action> actions;
  for (const auto& row : tq::EnumTable<tq::StreamDeckAction>::rows) {
    // "None" is no action and the marker only says where the custom scope actions begin.
    if (row.value == tq::StreamDeckAction::None ||
        row.value == tq::StreamDeckAction::CustomScopeActionStart) {
      continue;
    }
    Action action;
    action.number = static_cast<int>(row.value);
    action.id = row.id;
    action.name = row.display;
    action.uuid = kActionPrefix + std::to_string(action.number);
    action.image = kActionImageFolder + action.id;
    action.offline_image = action.image + kOfflineImageSuffix;
    action.list_icon = kListIconFolder + action.id;
    actions.push_back(action);
  }
  return actions;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const stdfs::path& path, const std::string& text) {
  std::error_code ec;
  stdfs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) fail("cannot write " + path.string());
}

std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The cells of a Markdown table row "| a | b \| c |": trimmed, "\|" read as "|", and a cell
// written as code (`a`) without its backticks.
std::vector<std::string> table_cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  const std::string row = trim(line);
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      cells.push_back(trim(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  if (!trim(cell).empty()) cells.push_back(trim(cell));  // a row without its closing "|"
  for (std::string& text : cells) {
    if (text.size() >= 2 && text.front() == '`' && text.back() == '`') {
      text = text.substr(1, text.size() - 2);
    }
  }
  return cells;
}

bool is_separator(const std::vector<std::string>& cells) {
  static const std::regex dashes(":?-+:?");
  for (const std::string& cell : cells) {
    if (!std::regex_match(cell, dashes)) return false;
  }
  return !cells.empty();
}

// Reads every table of the Markdown file `file`: a header row "| Key | en | de | ... |" naming
// each host language once, then one row per text. Prose and headings between tables are skipped.
Translations read_translations(const std::string& file) {
  Translations table;
  table.file = file;
  std::istringstream in(read_file(file));
  std::vector<std::string> columns;  // the languages of the current table, in its order
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (trim(line).rfind('|', 0) != 0) continue;
    const std::string where = file + ":" + std::to_string(number) + ": ";
    const std::vector<std::string> cells = table_cells(line);
    if (cells.empty() || is_separator(cells)) continue;
    if (cells[0] == "Key") {
      columns.assign(cells.begin() + 1, cells.end());
      const std::set<std::string> named(columns.begin(), columns.end());
      if (named.size() != columns.size()) fail(where + "a language is named twice");
      for (const std::string& language : columns) {
        if (std::find(std::begin(kLanguages), std::end(kLanguages), language) ==
            std::end(kLanguages)) {
          fail(where + "'" + language + "' is not one of the host's languages");
        }
      }
      for (const char* language : kLanguages) {
        if (named.count(language) == 0) fail(where + "the table has no column for " + language);
      }
      continue;
    }
    const std::string& key = cells[0];
    if (columns.empty()) fail(where + "row " + key + " comes before a header row");
    if (cells.size() > columns.size() + 1) {
      fail(where + "row " + key + " has more cells than the header names languages");
    }
    if (table.rows.count(key) != 0) {
      fail(where + "row " + key + " is there twice (first on line " +
           std::to_string(table.lines[key]) + ")");
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::string text = i + 1 < cells.size() ? cells[i + 1] : "";
      if (text.empty()) fail(where + "row " + key + " has no text for " + columns[i]);
      table.rows[key][columns[i]] = text;
    }
    table.keys.push_back(key);
    table.lines[key] = number;
  }
  return table;
}

// Checks the table against what the bundle needs: every fixed row and a name and a tooltip for
// every action, nothing it does not know, and the action names and the plugin name in English
// exactly as the code has them (the manifest carries the English texts).
void check_translations(const Translations& table, const std::vector<Action>& actions) {
  std::vector<std::string> required{kPluginNameRow, kDescriptionRow, kCategoryRow, kReadyRow,
                                    kOfflineRow,    kPushRow,        kTouchRow};
  std::map<std::string, std::string> names;  // row -> the English text the code has
  names[kPluginNameRow] = kPluginName;
  for (const Action& action : actions) {
    const std::string row = kActionRowPrefix + action.id;
    required.push_back(row + ".Name");
    required.push_back(row + ".Tooltip");
    names[row + ".Name"] = action.name;
  }
  for (const std::string& key : required) {
    if (table.rows.count(key) == 0) {
      fail(table.file + ": no row " + key + " (every row needs a text in each of the " +
           std::to_string(std::size(kLanguages)) + " languages)");
    }
  }
  for (const std::string& key : table.keys) {
    const std::string where = table.file + ":" + std::to_string(table.lines.at(key)) + ": ";
    const bool panel =
        key.rfind(kPanelRowPrefix, 0) == 0 && key.size() > std::string(kPanelRowPrefix).size();
    if (!panel && std::find(required.begin(), required.end(), key) == required.end()) {
      fail(where + "row " + key + " is none the bundle knows (an action that is not in the " +
           "action table?)");
    }
    const auto name = names.find(key);
    if (name != names.end() && table.english(key) != name->second) {
      fail(where + "row " + key + " says '" + table.english(key) + "' in " + kEnglish +
           ", the code '" + name->second + "'");
    }
  }
}

nlohmann::json trigger_description(const Translations& table, const std::string& language) {
  return {{"Push", table.text(kPushRow, language)}, {"Touch", table.text(kTouchRow, language)}};
}

// The Windows executable's path as CodePathWin gives it: relative to the bundle, with "/" (the
// host accepts it on Windows, and the validator checks the file exists).
std::string windows_code_path(const Options& options) {
  const std::string& path = options.windows_code_path;
  if (path.find('\\') != std::string::npos || stdfs::path(path).is_absolute()) {
    fail("--windows-code-path wants a path relative to the bundle with '/', not '" + path + "'");
  }
  if (!stdfs::is_regular_file(stdfs::path(options.out) / path)) {
    fail("no executable at " + (stdfs::path(options.out) / path).string());
  }
  return path;
}

nlohmann::json manifest(const Options& options, const std::vector<Action>& actions,
                        const Translations& table) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& action : actions) {
    const std::string row = kActionRowPrefix + action.id;
    list.push_back({{"UUID", action.uuid},
                    {"Name", action.name},
                    {"Tooltip", table.english(row + ".Tooltip")},
                    {"Icon", action.list_icon},
                    {"States",
                     {{{"Image", action.image}, {"Name", table.english(kReadyRow)}},
                      {{"Image", action.offline_image}, {"Name", table.english(kOfflineRow)}}}},
                    {"Controllers", {kKeypad, kEncoder}},
                    {"Encoder",
                     {{"layout", kDialLayout},
                      {"Icon", action.image},
                      {"TriggerDescription", trigger_description(table, kEnglish)}}},
                    {"DisableAutomaticStates", true},
                    {"SupportedInMultiActions", true}});
  }
  nlohmann::json document = {
      {"Name", kPluginName},
      {"UUID", kPluginUUID},
      {"Author", kAuthor},
      {"Description", table.english(kDescriptionRow)},
      {"Version", plugin_version()},
      {"SDKVersion", kSdkVersion},
      {"Software", {{"MinimumVersion", kMinimumHostVersion}}},
      {"OS",
       {{{"Platform", "mac"}, {"MinimumVersion", options.mac_minimum_os}},
        {{"Platform", "windows"}, {"MinimumVersion", options.windows_minimum_os}}}},
      {"CodePath", options.code_path},
      {"CodePathMac", options.code_path},
      {"CodePathWin", windows_code_path(options)},
      {"Category", table.english(kCategoryRow)},
      {"CategoryIcon", kCategoryIcon},
      {"Icon", kPluginIcon},
      {"PropertyInspectorPath", kPropertyInspectorPath},
      {"Actions", list},
  };
  return document;
}

// The JSON merge patch (RFC 7386) that a Linux host applies over manifest.json: its own platform
// entry, which replaces the whole OS list, and the executable to run there. manifest.json cannot
// carry either, as the vendor's schema allows neither "linux" nor CodePathLin.
// A Linux host looks for its own target triple in CodePaths first; CodePathLin, the first of
// them, serves hosts that do not read CodePaths.
nlohmann::json linux_patch(const Options& options) {
  nlohmann::json code_paths = nlohmann::json::object();
  std::string first;
  std::stringstream list(options.linux_code_paths);
  for (std::string entry; std::getline(list, entry, ',');) {
    const std::size_t equals = entry.find('=');
    if (equals == 0 || equals == std::string::npos || equals + 1 == entry.size()) {
      fail("--linux-code-paths wants triple=path entries, not '" + entry + "'");
    }
    const std::string path = entry.substr(equals + 1);
    if (!stdfs::is_regular_file(stdfs::path(options.out) / path)) {
      fail("no executable at " + (stdfs::path(options.out) / path).string());
    }
    code_paths[entry.substr(0, equals)] = path;
    if (first.empty()) first = path;
  }
  return {{"OS", {{{"Platform", "linux"}, {"MinimumVersion", options.linux_minimum_os}}}},
          {"CodePaths", code_paths},
          {"CodePathLin", first}};
}

// One language file: the manifest texts the host shows in that language (top level, and per
// action UUID its name, tooltip, state names and dial descriptions) and, under "Localization",
// what the plugin's localizer and the settings panel look up: every English text of the table
// mapped to its translation, and each panel text by its id.
nlohmann::json language_file(const std::vector<Action>& actions, const Translations& table,
                             const std::string& language) {
  nlohmann::json document = {{"Name", table.text(kPluginNameRow, language)},
                             {"Description", table.text(kDescriptionRow, language)},
                             {"Category", table.text(kCategoryRow, language)}};
  for (const auto& action : actions) {
    const std::string row = kActionRowPrefix + action.id;
    document[action.uuid] = {
        {"Name", table.text(row + ".Name", language)},
        {"Tooltip", table.text(row + ".Tooltip", language)},
        {"States",
         {{{"Name", table.text(kReadyRow, language)}},
          {{"Name", table.text(kOfflineRow, language)}}}},
        {"Encoder", {{"TriggerDescription", trigger_description(table, language)}}}};
  }
  nlohmann::json lookups = nlohmann::json::object();
  std::map<std::string, std::string> source_row;  // lookup key -> the row that gave it
  for (const std::string& key : table.keys) {
    const bool panel = key.rfind(kPanelRowPrefix, 0) == 0;
    const std::string source =
        panel ? key.substr(std::string(kPanelRowPrefix).size()) : table.english(key);
    const std::string& text = table.text(key, language);
    const auto [earlier, added] = source_row.emplace(source, key);
    if (!added && lookups[source] != text) {
      fail(table.file + ":" + std::to_string(table.lines.at(key)) + ": rows " + earlier->second +
           " and " + key + " look up the same '" + source + "' but differ in " + language);
    }
    lookups[source] = text;
  }
  document["Localization"] = lookups;
  return document;
}

// Renders the SVG file `source` to a PNG file of size x size pixels with rsvg-convert, started
// without a shell.
void render_png(const std::string& rsvg_convert, const std::string& source, int size,
                const stdfs::path& png) {
  const std::string side = std::to_string(size);
  std::vector<std::string> args{rsvg_convert, "--width",  side,         "--height",
                                side,         "--output", png.string(), source};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    fail("cannot run " + rsvg_convert + ": " + std::strerror(error) +
         " (it comes with the Debian package librsvg2-bin, see scripts/install-deps)");
  }
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(rsvg_convert + " failed to render " + png.string());
  }
}

// The 1x PNG of `svg` and its "@2x" variant, as the host looks them up for an image path. The
// drawing goes through one temporary SVG file for both.
void render_icon(const Options& options, const std::string& svg, const std::string& image,
                 int size) {
  std::string source = (stdfs::temp_directory_path() / "make-manifest-XXXXXX.svg").string();
  const int fd = ::mkstemps(source.data(), 4);
  if (fd < 0) fail("cannot create a temporary file: " + std::string(std::strerror(errno)));
  const bool written = ::write(fd, svg.data(), svg.size()) == static_cast<ssize_t>(svg.size());
  ::close(fd);
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{source};
  if (!written) fail("cannot write " + source);

  const stdfs::path out(options.out);
  const stdfs::path png = out / (image + ".png");
  std::error_code ec;
  stdfs::create_directories(png.parent_path(), ec);
  render_png(options.rsvg_convert, source, size, png);
  render_png(options.rsvg_convert, source, 2 * size, out / (image + "@2x.png"));
}

// One drawing of the folder: the presentation attributes of its root (the grid's stroke and
// fill) and what is inside the root, without comments.
struct Drawing {
  std::string file;
  std::map<std::string, std::string> root;  // attribute -> value, except xmlns and the sizes
  std::string body;
  std::string simplified_body;  // without the details (class="detail"), for the smallest icons
};

// Reads `file`, an SVG drawing on the view box `view_box`, and checks what every image composed
// from it relies on: no text and nothing outside the file (an image a person reads in one
// language, or one the host may not load), colours written as "#rrggbb" or "none" (so they can
// be greyed and whitened), the stroke width set on the root only (one weight for all), and each
// detail that small icons leave out one self-closing element.
Drawing read_drawing(const stdfs::path& file, const std::string& view_box) {
  const std::string where = file.string() + ": ";
  std::string text = read_file(file.string());
  static const std::regex comment("<!--[\\s\\S]*?-->");
  text = std::regex_replace(text, comment, "");
  const std::size_t open = text.find("<svg");
  const std::size_t open_end = text.find('>', open);
  const std::size_t close = text.rfind("</svg>");
  if (open == std::string::npos || open_end == std::string::npos || close == std::string::npos ||
      close < open_end) {
    fail(where + "not an SVG drawing (<svg ...> ... </svg>)");
  }
  Drawing drawing;
  drawing.file = file.string();
  static const std::regex attribute("([A-Za-z][\\w:-]*)=\"([^\"]*)\"");
  const std::string root = text.substr(open, open_end - open);
  for (std::sregex_iterator it(root.begin(), root.end(), attribute), end; it != end; ++it) {
    const std::string name = (*it)[1];
    if (name != "xmlns" && name != "width" && name != "height" && name != "viewBox") {
      drawing.root[name] = (*it)[2];
    }
  }
  static const std::regex view_box_attribute("viewBox=\"([^\"]*)\"");
  std::smatch found;
  if (!std::regex_search(root, found, view_box_attribute) || found[1] != view_box) {
    fail(where + "its viewBox must be \"" + view_box + "\", the grid every drawing shares");
  }
  // Without the blank lines the comments leave.
  static const std::regex blank_lines("^\\s+|\\s+$|\\n\\s*(?=\\n)");
  drawing.body =
      std::regex_replace(text.substr(open_end + 1, close - open_end - 1), blank_lines, "");

  static const std::regex forbidden(
      "<(text|tspan|textPath|title|desc|image|style|script|foreignObject)\\b");
  if (std::regex_search(drawing.body, found, forbidden)) {
    fail(where + "holds a <" + found[1].str() + "> element (no text, no outside content)");
  }
  if (drawing.body.find("href") != std::string::npos ||
      drawing.body.find('@') != std::string::npos || drawing.body.find('&') != std::string::npos) {
    fail(where + "holds a reference, an '@' or an entity: drawings are plain shapes");
  }
  static const std::regex paint("\\b(fill|stroke|stop-color)=\"([^\"]*)\"");
  static const std::regex hex("none|#[0-9a-fA-F]{6}");
  const std::string all = root + drawing.body;
  for (std::sregex_iterator it(all.begin(), all.end(), paint), end; it != end; ++it) {
    if (!std::regex_match((*it)[2].str(), hex)) {
      fail(where + (*it)[1].str() + "=\"" + (*it)[2].str() + "\": colours are #rrggbb or none");
    }
  }
  if (view_box == kGridViewBox && drawing.body.find("stroke-width") != std::string::npos) {
    fail(where + "sets a stroke-width inside: the grid's one weight is on the root only");
  }
  static const std::regex detail("<\\w+\\b[^>]*\\bclass=\"detail\"[^>]*/>\\s*");
  drawing.simplified_body = std::regex_replace(drawing.body, detail, "");
  if (drawing.simplified_body.find("class=\"detail\"") != std::string::npos) {
    fail(where + "a detail (class=\"detail\") must be one self-closing element");
  }
  return drawing;
}

// The drawing's root attributes, as written on the group that carries it onto another image.
std::string root_attributes(const Drawing& drawing,
                            const std::map<std::string, std::string>& replaced = {}) {
  std::map<std::string, std::string> attributes = drawing.root;
  for (const auto& [name, value] : replaced) attributes[name] = value;
  std::string text;
  for (const auto& [name, value] : attributes) text += " " + name + "=\"" + value + "\"";
  return text;
}

std::string svg_document(const std::string& size, const std::string& view_box,
                         const std::string& content) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + size + "\" height=\"" + size +
         "\" viewBox=\"" + view_box + "\">\n" + content + "\n</svg>\n";
}

// A drawing's content in a group that carries its root's attributes (and `transform`, if any).
std::string group(const Drawing& drawing, const std::string& transform = "") {
  const std::string moved = transform.empty() ? "" : " transform=\"" + transform + "\"";
  return "<g" + moved + root_attributes(drawing) + ">\n" + drawing.body + "\n</g>";
}

// A key image: the pictogram (or the mark) on the key background, in its own colours.
std::string key_image(const Drawing& background, const Drawing& pictogram) {
  return svg_document("144", kKeyViewBox,
                      group(background) + "\n" + group(pictogram, kPictogramOnKey));
}

// Every colour of `svg` as #ffffff ("none" stays): a drawing in white on transparent.
std::string whitened(const std::string& svg) {
  static const std::regex colour("#[0-9a-fA-F]{6}");
  return std::regex_replace(svg, colour, kWhite);
}

// A list or category icon: the drawing white on transparent. `simplified` (the list, seen at
// 20 px) draws with the heavier stroke and leaves out the details.
std::string white_icon(const Drawing& drawing, const std::string& size, bool simplified) {
  std::map<std::string, std::string> replaced;
  if (simplified) replaced["stroke-width"] = kListStrokeWidth;
  const std::string& body = simplified ? drawing.simplified_body : drawing.body;
  return whitened(svg_document(
      size, kGridViewBox, "<g" + root_attributes(drawing, replaced) + ">\n" + body + "\n</g>"));
}

// The offline form of a key image: every colour turned into a dimmed grey of its brightness, so
// the key reads as inactive on any renderer (no filters), and the offline mark on top.
std::string offline_image(const std::string& svg, const Drawing& mark) {
  static const std::regex colour("#([0-9a-fA-F]{6})");
  std::string out;
  auto last = svg.cbegin();
  for (std::sregex_iterator it(svg.begin(), svg.end(), colour), end; it != end; ++it) {
    const unsigned long rgb = std::stoul((*it)[1].str(), nullptr, 16);
    const double luma =
        0.299 * (rgb >> 16 & 0xff) + 0.587 * (rgb >> 8 & 0xff) + 0.114 * (rgb & 0xff);
    const int grey = static_cast<int>(48 + luma * 0.55 + 0.5);  // less contrast: dimmed
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", grey, grey, grey);
    out.append(last, (*it)[0].first);
    out += text;
    last = (*it)[0].second;
  }
  out.append(last, svg.cend());
  out.insert(out.rfind("</svg>"), group(mark) + "\n");
  return out;
}

// Every drawing the bundle needs, read before anything is written: an action of the table
// without its drawing, or a drawing for no action, stops the build with its name.
struct Drawings {
  Drawing mark;
  Drawing background;
  Drawing offline_mark;
  std::map<std::string, Drawing> pictograms;  // action identifier -> drawing
};

Drawings read_drawings(const std::string& folder, const std::vector<Action>& actions) {
  const stdfs::path dir(folder);
  if (!stdfs::is_directory(dir)) fail("no drawings folder " + folder);
  Drawings drawings;
  drawings.mark = read_drawing(dir / kPluginMarkFile, kGridViewBox);
  drawings.background = read_drawing(dir / kKeyBackgroundFile, kKeyViewBox);
  drawings.offline_mark = read_drawing(dir / kOfflineMarkFile, kKeyViewBox);
  for (const Action& action : actions) {
    const stdfs::path file = dir / (action.id + kDrawingExtension);
    if (!stdfs::is_regular_file(file)) {
      fail("action " + std::to_string(action.number) + " " + action.id + " (" + action.name +
           ") has no drawing: " + file.string());
    }
    drawings.pictograms[action.id] = read_drawing(file, kGridViewBox);
  }
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(dir, ec)) {
    const stdfs::path name = entry.path().filename();
    if (name.extension() != kDrawingExtension || name == kPluginMarkFile ||
        name == kKeyBackgroundFile || name == kOfflineMarkFile) {
      continue;
    }
    if (drawings.pictograms.count(name.stem().string()) == 0) {
      fail(entry.path().string() + " is the drawing of no action in the action table");
    }
  }
  if (ec) fail("cannot list " + folder + ": " + ec.message());
  return drawings;
}

void run(const Options& options) {
  const stdfs::path out(options.out);
  if (!stdfs::is_directory(out)) fail("no folder " + options.out);
  const std::vector<Action> actions = key_actions();
  const Drawings drawings = read_drawings(options.icons, actions);
  const Translations table = read_translations(options.translations);
  check_translations(table, actions);
  // The language files are made before anything is written: a gap in the table leaves the
  // folder as it was.
  std::vector<std::pair<std::string, nlohmann::json>> languages;
  for (const char* language : kLanguages) {
    languages.emplace_back(std::string(language) + ".json",
                           language_file(actions, table, language));
  }

  write_file(out / "manifest.json", manifest(options, actions, table).dump(2) + "\n");
  write_file(out / "manifest.linux.json", linux_patch(options).dump(2) + "\n");
  for (const auto& [name, document] : languages) write_file(out / name, document.dump(2) + "\n");
  render_icon(options, key_image(drawings.background, drawings.mark), kPluginIcon, kPluginIconSize);
  render_icon(options, white_icon(drawings.mark, std::to_string(kCategoryIconSize), false),
              kCategoryIcon, kCategoryIconSize);
  for (const auto& action : actions) {
    const Drawing& pictogram = drawings.pictograms.at(action.id);
    const std::string key = key_image(drawings.background, pictogram);
    write_file(out / (action.image + ".svg"), key);
    write_file(out / (action.offline_image + ".svg"), offline_image(key, drawings.offline_mark));
    write_file(out / (action.list_icon + ".svg"), white_icon(pictogram, "20", true));
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(parse_options(argc, argv));
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "make-manifest: " << error.what() << "\n";
    return 1;
  }
}
