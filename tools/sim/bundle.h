// The plugin folder a host would start the plugin from: a temporary bundle around a built
// executable, or a copy of an existing bundle folder with the executable its manifests name for
// an architecture: a Linux one, run under user-mode emulation when that is not this machine's,
// or the Windows one, run under Wine. Single-threaded set-up code.
#pragma once

#include <optional>
#include <string>

#include "tools/sim/options.h"
#include "tools/sim/wine.h"

namespace tarn::sim {

/// The --arch that picks the bundle's Windows executable (manifest.json's CodePathWin).
inline constexpr const char* kWindowsArch = "windows-x86_64";

/// This machine's architecture as the bundle's Linux target triples begin with it ("x86_64").
std::string host_arch();

/// The executable a Linux host of architecture `arch` (empty: this machine's, and `arch` is set
/// to it) starts from `bundle`: manifest.linux.json merged over manifest.json, then
/// CodePaths[<arch>-unknown-linux-gnu], else CodePathLin, else CodePath (a folder without a
/// manifest: the executable at its top), relative to the bundle. std::nullopt, with the reason on
/// stderr, when the bundle names none.
std::optional<std::string> linux_code_path(const std::string& bundle, std::string& arch);

/// The Windows executable `bundle`'s manifest.json names (CodePathWin), relative to the bundle;
/// std::nullopt, with the reason on stderr, when it names none.
std::optional<std::string> windows_code_path(const std::string& bundle);

/// Prepares the plugin as `options` ask (--plugin, --bundle, --arch, --language) below
/// `temp_root`, and says what it will run: a temporary bundle around the executable, or a copy of
/// the bundle folder's top-level files and of the executable its manifests name (made runnable;
/// the folder itself is left as it is), started through qemu-ARCH-static for another
/// architecture, or through wine64 for --arch windows-x86_64 (its prefix and server in `wine`,
/// which must outlive the plugin). Returns the program to start with the host's command line, or
/// std::nullopt after saying why on stderr.
std::optional<std::string> prepare_plugin(const Options& options, const std::string& temp_root,
                                          std::optional<WineRun>& wine);

}  // namespace tarn::sim
