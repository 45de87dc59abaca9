// A copy of the built plugin bundle installed the way a host installs it, for the tests that run
// its static Linux executable. Header-only, so every test binary can use it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.h"

namespace tarn::testing {

/// The x86_64 Linux executable `bundle`'s manifests name (the Linux manifest merged over the
/// main one: CodePaths' x86_64 entry, else CodePathLin, else CodePath), relative to the bundle;
/// "" when the manifests name none.
inline std::string linux_code_path(const std::filesystem::path& bundle) {
  using nlohmann::json;
  json manifest = json::parse(std::ifstream(bundle / "manifest.json"), nullptr, false);
  const json patch = json::parse(std::ifstream(bundle / "manifest.linux.json"), nullptr, false);
  if (!patch.is_discarded()) manifest.merge_patch(patch);
  if (!manifest.is_object()) return "";
  std::string path = manifest.value("CodePathLin", manifest.value("CodePath", ""));
  const json paths = manifest.value("CodePaths", json::object());
  if (paths.contains("x86_64-unknown-linux-gnu")) path = paths["x86_64-unknown-linux-gnu"];
  return path;
}

/// A temporary root holding "Plugins/<bundle's name>" (a copy of the bundle, its Linux
/// executable made executable) and an empty "home". Throws std::runtime_error when the bundle
/// names no Linux executable, std::filesystem::filesystem_error when it cannot be copied.
struct InstalledBundle {
  explicit InstalledBundle(const std::filesystem::path& bundle,
                           const std::string& prefix = "installed-bundle")
      : root(prefix) {
    const std::string code_path = linux_code_path(bundle);
    if (code_path.empty()) throw std::runtime_error("the bundle names no Linux executable");
    folder = std::filesystem::path(root.path()) / "Plugins" / bundle.filename();
    std::filesystem::create_directories(folder.parent_path());
    std::filesystem::copy(bundle, folder, std::filesystem::copy_options::recursive);
    executable = folder / code_path;
    if (::chmod(executable.c_str(), 0755) != 0) {
      throw std::runtime_error("cannot make " + executable.string() + " executable");
    }
    home = root.path() + "/home";
    std::filesystem::create_directories(home);
  }

  TempDir root;
  std::filesystem::path folder;
  std::filesystem::path executable;
  std::string home;
};

}  // namespace tarn::testing
