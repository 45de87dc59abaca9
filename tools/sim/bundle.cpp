#include "tools/sim/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "tools/sim/transcript.h"

namespace tarn::sim {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kPluginFolder = "com.brightwick.tarnvistrel.sdPlugin";
constexpr const char* kExecutable = "tarnvistrel-streamdeck";

// The folder this program lives in, where the plugin executable is built too.
std::string own_folder() {
  std::error_code ec;
  const stdfs::path self = stdfs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

std::string host_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

std::optional<std::string> linux_code_path(const std::string& bundle, std::string& arch) {
  if (arch.empty()) arch = host_arch();
  try {
    std::ifstream manifest_file(stdfs::path(bundle) / "manifest.json");
    // A bare folder holding just the executable, as a test makes one.
    if (!manifest_file && arch == host_arch()) return std::string(kExecutable);
    if (!manifest_file) throw std::runtime_error("no manifest.json");
    nlohmann::json manifest = nlohmann::json::parse(manifest_file);
    std::ifstream patch_file(stdfs::path(bundle) / "manifest.linux.json");
    if (patch_file) manifest.merge_patch(nlohmann::json::parse(patch_file));
    const std::string triple = arch + "-unknown-linux-gnu";
    const nlohmann::json code_paths = manifest.value("CodePaths", nlohmann::json::object());
    if (code_paths.contains(triple)) return code_paths[triple].get<std::string>();
    if (arch != host_arch()) throw std::runtime_error("no executable for " + triple);
    return manifest.value("CodePathLin", manifest.value("CodePath", std::string(kExecutable)));
  } catch (const std::exception& e) {
    std::cerr << "streamdeck-sim: " << bundle << ": " << e.what() << "\n";
    return std::nullopt;
  }
}

std::optional<std::string> windows_code_path(const std::string& bundle) {
  try {
    std::ifstream manifest_file(stdfs::path(bundle) / "manifest.json");
    if (!manifest_file) throw std::runtime_error("no manifest.json");
    const nlohmann::json manifest = nlohmann::json::parse(manifest_file);
    const std::string path = manifest.value("CodePathWin", std::string());
    if (path.empty()) throw std::runtime_error("manifest.json names no CodePathWin");
    return path;
  } catch (const std::exception& e) {
    std::cerr << "streamdeck-sim: " << bundle << ": " << e.what() << "\n";
    return std::nullopt;
  }
}

std::optional<std::string> prepare_plugin(const Options& options, const std::string& temp_root,
                                          std::optional<WineRun>& wine) {
  std::string executable;
  std::string arch = options.arch;
  const bool windows = arch == kWindowsArch;
  if (!options.bundle.empty()) {
    const std::optional<std::string> code_path =
        windows ? windows_code_path(options.bundle) : linux_code_path(options.bundle, arch);
    if (!code_path) return std::nullopt;
    // A copy runs: a host makes the executable runnable itself (an archive keeps no file
    // modes), and the user's own folder is not ours to change. The copy keeps the folder's name
    // and the executable's place in it, where the plugin looks for its folder, and the files at
    // the top (manifests, language files), which are all the plugin reads of it.
    std::string folder = options.bundle;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const stdfs::path copy = stdfs::path(temp_root) / "Plugins" / stdfs::path(folder).filename();
    const stdfs::path source = stdfs::path(options.bundle) / *code_path;
    const stdfs::path target = copy / *code_path;
    std::error_code ec;
    stdfs::create_directories(target.parent_path(), ec);
    for (stdfs::directory_iterator entry(options.bundle, ec), end; !ec && entry != end;
         entry.increment(ec)) {
      if (entry->is_regular_file()) {
        stdfs::copy_file(entry->path(), copy / entry->path().filename(), ec);
      }
    }
    if (!ec) stdfs::copy_file(source, target, stdfs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::cerr << "streamdeck-sim: cannot copy " << source.string() << ": " << ec.message()
                << "\n";
      return std::nullopt;
    }
    if (::chmod(target.c_str(), 0755) != 0) {
      std::cerr << "streamdeck-sim: cannot make " << target.string()
                << " runnable: " << std::strerror(errno) << "\n";
      return std::nullopt;
    }
    say("bundle           " + options.bundle + " (a copy runs)");
    executable = target.string();
  } else {
    const std::string source =
        options.plugin.empty() ? own_folder() + "/" + kExecutable : options.plugin;
    const stdfs::path bundle = stdfs::path(temp_root) / "Plugins" / kPluginFolder;
    stdfs::create_directories(bundle);
    std::error_code ec;
    stdfs::copy_file(source, bundle / kExecutable, ec);
    if (ec) {
      std::cerr << "streamdeck-sim: cannot copy " << source << ": " << ec.message() << "\n";
      return std::nullopt;
    }
    nlohmann::json language = {
        {"Localization", {{"TarnVistrel", "TarnVistrel"}, {"Channel", "Channel"}}}};
    std::ofstream(bundle / (options.language + ".json")) << language.dump(2) << "\n";
    executable = (bundle / kExecutable).string();
  }
  say("plugin           " + executable);
  if (windows) {
    // Wine shows the program the copy's own path, so it finds its bundle folder as on Windows.
    std::optional<WineRun> started = WineRun::start(temp_root);
    if (!started) return std::nullopt;
    wine.emplace(std::move(*started));
    const std::string script = temp_root + "/run-windows";
    if (!wine->write_launcher(script, executable)) {
      std::cerr << "streamdeck-sim: cannot write " << script << "\n";
      return std::nullopt;
    }
    executable = script;
    say("runner           wine64 (WINEDEBUG=-all)");
  } else if (!options.bundle.empty() && arch != host_arch()) {
    // Another architecture's executable runs under user-mode emulation, started through a small
    // script so that every start goes the same way. The emulator shows the program its own path
    // as /proc/self/exe, so the plugin still finds its bundle folder.
    const std::string emulator = "/usr/bin/qemu-" + arch + "-static";
    if (::access(emulator.c_str(), X_OK) != 0) {
      std::cerr << "streamdeck-sim: " << emulator
                << " is missing (Debian's qemu-user-static; scripts/install-deps)\n";
      return std::nullopt;
    }
    const std::string script = temp_root + "/run-" + arch;
    std::ofstream(script) << "#!/bin/sh\nexec " << emulator << " '" << executable << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    executable = script;
    say("emulator         " + emulator);
  }
  return executable;
}

}  // namespace tarn::sim
