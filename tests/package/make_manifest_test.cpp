// Checks make-manifest's reading of the translation table on its own, without the cross builds the
// bundle needs: the project's own table goes through, each language file carries that language's
// column, and a table with a gap or a stray row stops the tool with a message naming the row and
// the language, before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/tq_enums.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace tq {
const char* locale_pgettext(const char*, const char* text) { return text; }
}  // namespace tq

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

const std::vector<std::string> kLanguages = {"en", "de", "es", "fr", "ja", "ko", "zh_CN", "zh_TW"};
constexpr const char* kActionPrefix = "com.brightwick.tarnvistrel.channel";
constexpr const char* kLinuxExecutable = "bin/linux-x86_64/tarnvistrel-streamdeck";
constexpr const char* kWindowsExecutable = "bin/windows-x86_64/tarnvistrel-streamdeck.exe";

struct Row {
  std::string key;
  std::map<std::string, std::string> texts;  // language -> text
};

// A complete table made from the action table: every text "<key> <language>", the action names
// in English as the code has them, and the plugin's name and category, and the push and touch
// descriptions, the same in each language (so each pair shares one lookup), plus one panel text.
std::vector<Row> complete_rows() {
  std::vector<Row> rows;
  const auto add = [&](const std::string& key, const std::string& english = "") {
    Row row{key, {}};
    for (const std::string& language : kLanguages) row.texts[language] = key + " " + language;
    if (!english.empty()) row.texts["en"] = english;
    rows.push_back(row);
  };
  add("plugin.Name", "TarnVistrel");
  add("plugin.Description");
  add("plugin.Category");
  rows.back().texts = rows.front().texts;
  add("state.Ready", "Ready");
  add("state.Offline", "Offline");
  add("dial.Push");
  add("dial.Touch");
  rows.back().texts = rows[rows.size() - 2].texts;
  for (const auto& row : tq::EnumTable<tq::StreamDeckAction>::rows) {
    if (row.value == tq::StreamDeckAction::None ||
        row.value == tq::StreamDeckAction::CustomScopeActionStart) {
      continue;
    }
    add(std::string("action.") + row.id + ".Name", row.display);
    add(std::string("action.") + row.id + ".Tooltip");
  }
  add("panel.save", "Save");
  return rows;
}

// The Markdown form: a header row naming `columns`, a separator, one line per row.
std::string markdown(const std::vector<Row>& rows,
                     const std::vector<std::string>& columns = kLanguages) {
  std::string text = "# Translations\n\nSome prose | with a bar.\n\n| Key |";
  for (const std::string& language : columns) text += " " + language + " |";
  text += "\n|---|";
  for (std::size_t i = 0; i < columns.size(); ++i) text += "---|";
  text += "\n";
  for (const Row& row : rows) {
    text += "| `" + row.key + "` |";
    for (const std::string& language : columns) {
      const auto cell = row.texts.find(language);
      text += " " + (cell == row.texts.end() ? std::string() : cell->second) + " |";
    }
    text += "\n";
  }
  return text;
}

struct ToolRun {
  std::optional<int> status;
  std::string output;
};

// Runs make-manifest on `table` into `out`, which holds placeholder executables, with the
// drawings of `icons` (the project's own by default).
ToolRun make_manifest(const tarn::testing::TempDir& dir, const std::string& table,
                      const stdfs::path& out, const std::string& icons = ICONS_DIR) {
  stdfs::create_directories(out / stdfs::path(kLinuxExecutable).parent_path());
  std::ofstream(out / kLinuxExecutable) << "#!/bin/sh\n";
  stdfs::create_directories(out / stdfs::path(kWindowsExecutable).parent_path());
  std::ofstream(out / kWindowsExecutable) << "MZ";
  const std::string table_file = dir.write("translations.md", table);
  tarn::testing::ChildProcess tool;
  ToolRun run;
  if (!tool.start(MAKE_MANIFEST, {"--icons",
                                  icons,
                                  "--out",
                                  out.string(),
                                  "--code-path",
                                  "tarnvistrel-streamdeck",
                                  "--linux-code-paths",
                                  std::string("x86_64-unknown-linux-gnu=") + kLinuxExecutable,
                                  "--linux-minimum-os",
                                  "3.17",
                                  "--mac-minimum-os",
                                  "11.0",
                                  "--windows-code-path",
                                  kWindowsExecutable,
                                  "--windows-minimum-os",
                                  "10",
                                  "--rsvg-convert",
                                  RSVG_CONVERT,
                                  "--translations",
                                  table_file})) {
    run.output = tool.error();
    return run;
  }
  run.status = tool.wait(std::chrono::seconds(60));
  for (const std::string& line : tool.lines()) run.output += line + "\n";
  return run;
}

json read_json(const stdfs::path& file) {
  std::ifstream in(file);
  return json::parse(in);
}

std::string read_text(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The settings panel's own English table, `const texts = { key: 'text', ... };` in its script
// (each text in single or double quotes), with the script's escapes (\uXXXX, \', \\) read.
// Throws when an entry of the table is not of that form, so none is overlooked.
std::map<std::string, std::string> panel_texts(const std::string& script) {
  const std::size_t begin = script.find("const texts = {");
  const std::size_t end = script.find("\n};", begin);
  std::map<std::string, std::string> texts;
  if (begin == std::string::npos || end == std::string::npos) return texts;
  const std::string block = script.substr(begin, end - begin);
  static const std::regex entry(R"(\n\s*(\w+): ('(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*"),)");
  static const std::regex any_entry(R"(\n\s*\w+:)");
  const auto entries = std::distance(std::sregex_iterator(block.begin(), block.end(), any_entry),
                                     std::sregex_iterator());
  for (std::sregex_iterator it(block.begin(), block.end(), entry), last; it != last; ++it) {
    const std::string quoted = (*it)[2];
    const std::string raw = quoted.substr(1, quoted.size() - 2);
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        text += raw[i];
      } else if (raw[i + 1] == 'u' && i + 5 < raw.size()) {
        // The table's escapes are all below U+10000: UTF-8 of two or three bytes.
        const unsigned code = std::stoul(raw.substr(i + 2, 4), nullptr, 16);
        if (code < 0x80) {
          text += static_cast<char>(code);
        } else if (code < 0x800) {
          text += static_cast<char>(0xc0 | code >> 6);
          text += static_cast<char>(0x80 | (code & 0x3f));
        } else {
          text += static_cast<char>(0xe0 | code >> 12);
          text += static_cast<char>(0x80 | (code >> 6 & 0x3f));
          text += static_cast<char>(0x80 | (code & 0x3f));
        }
        i += 5;
      } else {
        text += raw[++i];
      }
    }
    texts[(*it)[1]] = text;
  }
  if (static_cast<long>(texts.size()) != entries) {
    throw std::runtime_error("the panel's texts table has entries of another form");
  }
  return texts;
}

TEST(MakeManifest, TheProjectsTranslationTableGivesEveryLanguageFile) {
  tarn::testing::TempDir dir("make-manifest");
  std::ifstream in(TRANSLATION_TABLE);
  ASSERT_TRUE(in) << TRANSLATION_TABLE;
  const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const stdfs::path out = stdfs::path(dir.path()) / "bundle";
  const ToolRun run = make_manifest(dir, table, out);
  ASSERT_EQ(run.status, std::optional<int>(0)) << run.output;
  for (const std::string& language : kLanguages) {
    EXPECT_TRUE(read_json(out / (language + ".json")).is_object()) << language;
  }
  // The two zoom actions are named alike; their tooltips say which scope each belongs to.
  const json english = read_json(out / "en.json");
  const auto tooltip = [&](int number) {
    return english.value(kActionPrefix + std::to_string(number), json::object())
        .value("Tooltip", "");
  };
  EXPECT_NE(tooltip(101).find("vectorscope"), std::string::npos) << tooltip(101);
  EXPECT_NE(tooltip(102).find("waveform"), std::string::npos) << tooltip(102);

  // Every text of the settings panel has its row, with the panel's own English.
  const std::map<std::string, std::string> panel = panel_texts(read_text(PANEL_SCRIPT));
  ASSERT_FALSE(panel.empty()) << "no texts table found in " << PANEL_SCRIPT;
  for (const auto& [id, text] : panel) {
    EXPECT_EQ(english["Localization"].value(id, ""), text) << "panel." << id;
  }
}

// Each language file holds its own column: the manifest texts by action, and under
// "Localization" every English text mapped to the language's and each panel text by its id.
TEST(MakeManifest, EachLanguageFileCarriesItsColumn) {
  tarn::testing::TempDir dir("make-manifest");
  const stdfs::path out = stdfs::path(dir.path()) / "bundle";
  const ToolRun run = make_manifest(dir, markdown(complete_rows()), out);
  ASSERT_EQ(run.status, std::optional<int>(0)) << run.output;
  const json manifest = read_json(out / "manifest.json");
  EXPECT_EQ(manifest["Description"], "plugin.Description en");
  EXPECT_EQ(manifest["Actions"][0]["Tooltip"], "action.Solo.Tooltip en");

  for (const std::string& language : {std::string("de"), std::string("zh_TW")}) {
    SCOPED_TRACE(language);
    const json file = read_json(out / (language + ".json"));
    EXPECT_EQ(file["Description"], "plugin.Description " + language);
    const json& solo = file[std::string(kActionPrefix) + "1"];
    EXPECT_EQ(solo["Name"], "action.Solo.Name " + language);
    EXPECT_EQ(solo["Tooltip"], "action.Solo.Tooltip " + language);
    EXPECT_EQ(solo["States"], json::parse(R"([{"Name":"state.Ready )" + language +
                                          R"("},{"Name":"state.Offline )" + language + "\"}]"));
    EXPECT_EQ(solo["Encoder"]["TriggerDescription"]["Push"], "dial.Push " + language);
    EXPECT_EQ(solo["Encoder"]["TriggerDescription"]["Touch"], "dial.Push " + language);
    const json& lookups = file["Localization"];
    EXPECT_EQ(lookups["Offline"], "state.Offline " + language);
    EXPECT_EQ(lookups["Solo"], "action.Solo.Name " + language);
    EXPECT_EQ(lookups["action.Solo.Tooltip en"], "action.Solo.Tooltip " + language);
    EXPECT_EQ(lookups["save"], "panel.save " + language);
  }
}

TEST(MakeManifest, AFaultyTableStopsItWithTheRowAndLanguageAndWritesNothing) {
  using Change = std::function<std::string(std::vector<Row>&)>;
  const auto find = [](std::vector<Row>& rows, const std::string& key) -> Row& {
    for (Row& row : rows) {
      if (row.key == key) return row;
    }
    throw std::runtime_error("no row " + key);
  };
  // The table's line of a row: the header, the separator and four lines of prose come first.
  const auto line_of = [](const std::vector<Row>& rows, const std::string& key) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].key == key) return ":" + std::to_string(i + 7) + ": ";
    }
    return std::string("?");
  };
  const struct {
    const char* name;
    Change change;                      // returns the markdown of the changed table
    std::vector<std::string> expected;  // parts of the message
  } cases[] = {
      {"empty cell",
       [&](std::vector<Row>& rows) {
         find(rows, "action.DisconnectAll.Tooltip").texts["ja"] = "";
         return markdown(rows);
       },
       {line_of(complete_rows(), "action.DisconnectAll.Tooltip"),
        "row action.DisconnectAll.Tooltip has no text for ja"}},
      {"row cut short",
       [&](std::vector<Row>& rows) {
         find(rows, "state.Offline").texts.erase("zh_TW");
         std::string text = markdown(rows);
         const std::size_t at = text.find(" |\n", text.find("`state.Offline`"));
         return text.erase(at, 2);  // no closing bar, no empty cell
       },
       {"row state.Offline has no text for zh_TW"}},
      {"action without a row",
       [&](std::vector<Row>& rows) {
         rows.erase(rows.begin() + (&find(rows, "action.Connect.Tooltip") - rows.data()));
         return markdown(rows);
       },
       {"no row action.Connect.Tooltip"}},
      {"language missing",
       [&](std::vector<Row>& rows) {
         return markdown(rows, {"en", "de", "es", "fr", "ja", "ko", "zh_CN"});
       },
       {"no column for zh_TW"}},
      {"language unknown",
       [&](std::vector<Row>& rows) {
         std::vector<std::string> columns = kLanguages;
         columns.push_back("pt");
         for (Row& row : rows) row.texts["pt"] = "x";
         return markdown(rows, columns);
       },
       {"'pt' is not one of the host's languages"}},
      {"action not in the action table",
       [&](std::vector<Row>& rows) {
         rows.push_back(rows.back());
         rows.back().key = "action.Rewind.Name";
         return markdown(rows);
       },
       {"row action.Rewind.Name is none the bundle knows"}},
      {"English name differs from the code",
       [&](std::vector<Row>& rows) {
         find(rows, "action.PauseResumeAll.Name").texts["en"] = "Pause / Resume All";
         return markdown(rows);
       },
       {"row action.PauseResumeAll.Name says 'Pause / Resume All' in en, the code "
        "'Pause/Resume All'"}},
      {"row twice",
       [&](std::vector<Row>& rows) {
         rows.push_back(find(rows, "state.Ready"));
         return markdown(rows);
       },
       {"row state.Ready is there twice"}},
      {"one lookup, two translations",
       [&](std::vector<Row>& rows) {
         find(rows, "dial.Touch").texts["fr"] = "Toucher";
         return markdown(rows);
       },
       {"rows dial.Push and dial.Touch look up the same 'dial.Push en' but differ in fr"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tarn::testing::TempDir dir("make-manifest");
    const stdfs::path out = stdfs::path(dir.path()) / "bundle";
    std::vector<Row> rows = complete_rows();
    const ToolRun run = make_manifest(dir, c.change(rows), out);
    EXPECT_EQ(run.status, std::optional<int>(1)) << run.output;
    for (const std::string& part : c.expected) {
      EXPECT_NE(run.output.find(part), std::string::npos) << part << "\nin: " << run.output;
    }
    EXPECT_FALSE(stdfs::exists(out / "manifest.json"));
    EXPECT_FALSE(stdfs::exists(out / "en.json"));
  }
}

// The images come from the drawings alone: an action of the table without its drawing, a drawing
// for no action, or one that a host could not show as drawn stops the tool with one line naming
// the action or the file, before anything is written.
TEST(MakeManifest, AMissingOrFaultyDrawingStopsItWithItsNameAndWritesNothing) {
  const std::string circle = "<circle cx=\"24\" cy=\"24\" r=\"10\"/>";
  const auto drawing = [](const std::string& body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 48 48\" stroke=\"#ffffff\" "
           "stroke-width=\"4\">\n" +
           body + "\n</svg>\n";
  };
  const struct {
    const char* name;
    const char* file;      // the drawing changed ("" for none)
    std::string content;   // its new content ("" removes it)
    std::string expected;  // a part of the message
  } cases[] = {
      {"action without a drawing", "Connect.svg", "",
       "action 9 Connect (Connect) has no drawing: "},
      {"drawing for no action", "Rewind.svg", drawing(circle),
       "Rewind.svg is the drawing of no action in the action table"},
      {"text in a drawing", "Solo.svg", drawing("<text x=\"4\" y=\"30\">Solo</text>"),
       "Solo.svg: holds a <text> element"},
      {"another grid", "Pause.svg",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">" + circle + "</svg>",
       "Pause.svg: its viewBox must be \"0 0 48 48\""},
      {"a stroke weight of its own", "FullScreen.svg",
       drawing("<path d=\"M4 4 H44\" stroke-width=\"2\"/>"),
       "FullScreen.svg: sets a stroke-width inside"},
      {"a named colour", "DisconnectAll.svg", drawing("<path d=\"M4 4 H44\" stroke=\"red\"/>"),
       "DisconnectAll.svg: stroke=\"red\": colours are #rrggbb or none"},
      {"a detail that is not one element", "LoadLayout.svg",
       drawing("<g class=\"detail\">" + circle + "</g>"), "LoadLayout.svg: a detail"},
  };
  const std::string table = markdown(complete_rows());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tarn::testing::TempDir dir("make-manifest");
    const stdfs::path icons = stdfs::path(dir.path()) / "icons";
    stdfs::copy(ICONS_DIR, icons);
    if (c.content.empty()) {
      stdfs::remove(icons / c.file);
    } else {
      std::ofstream(icons / c.file, std::ios::binary | std::ios::trunc) << c.content;
    }
    const stdfs::path out = stdfs::path(dir.path()) / "bundle";
    const ToolRun run = make_manifest(dir, table, out, icons.string());
    EXPECT_EQ(run.status, std::optional<int>(1)) << run.output;
    EXPECT_NE(run.output.find(c.expected), std::string::npos)
        << c.expected << "\nin: " << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_FALSE(stdfs::exists(out / "manifest.json"));
    EXPECT_FALSE(stdfs::exists(out / "images"));
  }
}

}  // namespace
