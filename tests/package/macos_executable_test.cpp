// Checks the bundle's macOS executable the way macOS's loader reads it, with LLVM's Mach-O tools
// (nothing here can run it): one universal file with an x86_64 and an arm64 slice, each an
// executable for macOS at the manifest's minimum version, loading only system libraries, every
// symbol it imports exported by the system library for that version, the arm64 one signed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

const stdfs::path kBundle = TARN_BUNDLE_DIR;

// The lines a tool writes, or a failure naming the tool and its exit status.
std::vector<std::string> run_tool(const std::string& tool, const std::vector<std::string>& args) {
  tarn::testing::ChildProcess child;
  if (!child.start(tool, args)) {
    ADD_FAILURE() << child.error() << " (Debian's llvm-14: scripts/install-deps)";
    return {};
  }
  const std::optional<int> status = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(status, std::optional<int>(0)) << tool;
  return child.lines();
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// One load command as llvm-otool -l prints it: its "cmd" and its "key value" lines.
struct LoadCommand {
  std::string cmd;
  std::map<std::string, std::string> fields;
};

std::vector<LoadCommand> load_commands(const std::vector<std::string>& lines) {
  std::vector<LoadCommand> commands;
  for (const std::string& raw : lines) {
    const std::string line = trim(raw);
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space);
    const std::string value = trim(line.substr(space));
    if (key == "cmd") {
      commands.push_back({value, {}});
    } else if (!commands.empty()) {
      commands.back().fields.emplace(key, value);
    }
  }
  return commands;
}

// The symbols a text stub (.tbd, TAPI version 4) exports for one target such as "arm64-macos":
// every list under "exports:" and "reexports:" in every document of the file, for the entries
// whose "targets" name it.
std::set<std::string> stub_exports(const stdfs::path& tbd, const std::string& target) {
  std::ifstream in(tbd);
  std::stringstream text;
  text << in.rdbuf();
  std::set<std::string> symbols;
  std::string section;               // the last top-level key
  std::vector<std::string> targets;  // of the current entry
  std::string pending_key;
  std::string list;  // a bracketed list, possibly over several lines
  const auto items = [](const std::string& bracketed) {
    std::vector<std::string> out;
    std::stringstream stream(bracketed.substr(1, bracketed.size() - 2));
    for (std::string item; std::getline(stream, item, ',');) {
      item = trim(item);
      if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'') {
        item = item.substr(1, item.size() - 2);
      }
      if (!item.empty()) out.push_back(item);
    }
    return out;
  };
  for (std::string line; std::getline(text, line);) {
    if (!pending_key.empty()) {
      list += " " + trim(line);
    } else {
      if (!line.empty() && std::isalpha(static_cast<unsigned char>(line[0]))) {
        section = line.substr(0, line.find(':'));
      }
      std::string body = trim(line);
      if (body.rfind("- ", 0) == 0) body = trim(body.substr(2));
      const auto colon = body.find(':');
      if (colon == std::string::npos) continue;
      const std::string rest = trim(body.substr(colon + 1));
      if (rest.empty() || rest[0] != '[') continue;
      pending_key = body.substr(0, colon);
      list = rest;
    }
    if (list.find(']') == std::string::npos) continue;
    if (pending_key == "targets") {
      targets = items(list);
    } else if ((section == "exports" || section == "reexports") &&
               std::find(targets.begin(), targets.end(), target) != targets.end() &&
               pending_key.find("symbols") != std::string::npos) {
      for (const std::string& symbol : items(list)) symbols.insert(symbol);
    }
    pending_key.clear();
  }
  return symbols;
}

struct Slice {
  const char* arch;         // as lipo names it
  const char* stub_target;  // as the text stubs name it
  bool must_be_signed;      // Apple silicon runs no unsigned code
};
constexpr Slice kSlices[] = {{"x86_64", "x86_64-macos", false}, {"arm64", "arm64-macos", true}};

class MacExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    const json manifest = json::parse(std::ifstream(kBundle / "manifest.json"));
    ASSERT_EQ(manifest["CodePath"], manifest["CodePathMac"]);
    m_file = kBundle / manifest["CodePathMac"].get<std::string>();
    ASSERT_TRUE(stdfs::is_regular_file(m_file)) << m_file;
    for (const json& os : manifest["OS"]) {
      if (os["Platform"] == "mac") m_minimum = os["MinimumVersion"];
    }
    ASSERT_FALSE(m_minimum.empty());
    m_dir = stdfs::temp_directory_path() /
            ("mac-slices-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(::getpid()));
    stdfs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ignored;
    stdfs::remove_all(m_dir, ignored);
  }

  // One slice as a file of its own (llvm-otool reads only the first slice of a universal file).
  stdfs::path thin(const Slice& slice) {
    const stdfs::path out = m_dir / slice.arch;
    run_tool(LLVM_LIPO, {m_file.string(), "-thin", slice.arch, "-output", out.string()});
    return out;
  }

  stdfs::path m_file;
  std::string m_minimum;
  stdfs::path m_dir;
};

TEST_F(MacExecutable, IsOneUniversalFileWithBothSlicesAndSmall) {
  const std::vector<std::string> lines = run_tool(LLVM_LIPO, {m_file.string(), "-archs"});
  ASSERT_EQ(lines.size(), 1u);
  std::stringstream archs(lines[0]);
  std::set<std::string> found;
  for (std::string arch; archs >> arch;) found.insert(arch);
  EXPECT_EQ(found, (std::set<std::string>{"x86_64", "arm64"}));
  EXPECT_LT(stdfs::file_size(m_file), 6u << 20);
}

TEST_F(MacExecutable, EachSliceIsAMacExecutableAtTheManifestMinimumAndLoadsOnlySystemLibraries) {
  for (const Slice& slice : kSlices) {
    SCOPED_TRACE(slice.arch);
    const stdfs::path file = thin(slice);

    // llvm-otool -h: a title, the column names, then magic cputype cpusubtype caps filetype ...
    const std::vector<std::string> header = run_tool(LLVM_OTOOL, {"-h", file.string()});
    ASSERT_EQ(header.size(), 3u);
    std::stringstream fields(header[2]);
    std::string magic, cputype, cpusubtype, caps, filetype;
    fields >> magic >> cputype >> cpusubtype >> caps >> filetype;
    EXPECT_EQ(magic, "0xfeedfacf");  // 64-bit Mach-O
    EXPECT_EQ(filetype, "2");        // MH_EXECUTE

    const std::vector<LoadCommand> commands =
        load_commands(run_tool(LLVM_OTOOL, {"-l", file.string()}));
    int build_versions = 0, signatures = 0, libraries = 0;
    for (const LoadCommand& command : commands) {
      if (command.cmd == "LC_BUILD_VERSION") {
        ++build_versions;
        EXPECT_EQ(command.fields.at("platform"), "macos");
        EXPECT_EQ(command.fields.at("minos"), m_minimum);
      } else if (command.cmd == "LC_CODE_SIGNATURE") {
        ++signatures;
      } else if (command.cmd.find("DYLIB") != std::string::npos && command.cmd != "LC_ID_DYLIB") {
        ++libraries;
        const std::string name = command.fields.at("name");
        SCOPED_TRACE(name);
        EXPECT_TRUE(name.rfind("/usr/lib/", 0) == 0 || name.rfind("/System/Library/", 0) == 0);
      }
    }
    EXPECT_EQ(build_versions, 1);
    EXPECT_GE(libraries, 1);
    if (slice.must_be_signed) {
      EXPECT_EQ(signatures, 1);
    }
  }
}

TEST_F(MacExecutable, EveryImportedSymbolIsExportedBySystemLibraryOfTheMinimumVersion) {
  // The toolchain's text stubs of libSystem, one per major macOS version.
  const stdfs::path stub = stdfs::path(MAC_SDK_STUBS) /
                           ("libSystem." + m_minimum.substr(0, m_minimum.find('.')) + ".tbd");
  ASSERT_TRUE(stdfs::is_regular_file(stub)) << stub;
  for (const Slice& slice : kSlices) {
    SCOPED_TRACE(slice.arch);
    const std::set<std::string> exported = stub_exports(stub, slice.stub_target);
    ASSERT_GT(exported.size(), 1000u) << "the stubs did not parse";
    const std::vector<std::string> imported =
        run_tool(LLVM_NM, {"--undefined-only", "--just-symbol-name", thin(slice).string()});
    EXPECT_FALSE(imported.empty());
    for (const std::string& symbol : imported) {
      EXPECT_EQ(exported.count(trim(symbol)), 1u) << symbol;
    }
  }
}

}  // namespace
