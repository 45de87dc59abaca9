// The plugin folder a host would start the plugin from: a temporary bundle around a built
// executable, or a copy of an existing bundle folder with the Linux executable its manifests name
// for an architecture, run under user-mode emulation when that is not this machine's.
// Single-threaded set-up code.
#pragma once

#include <optional>
#include <string>

#include "tools/sim/options.h"

namespace tarn::sim {

/// This machine's architecture as the bundle's Linux target triples begin with it ("x86_64").
std::string host_arch();

/// The executable a Linux host of architecture `arch` (empty: this machine's, and `arch` is set
/// to it) starts from `bundle`: manifest.linux.json merged over manifest.json, then
/// CodePaths[<arch>-unknown-linux-gnu], else CodePathLin, else CodePath (a folder without a
/// manifest: the executable at its top), relative to the bundle. std::nullopt, with the reason on
/// stderr, when the bundle names none.
std::optional<std::string> linux_code_path(const std::string& bundle, std::string& arch);

/// Prepares the plugin as `options` ask (--plugin, --bundle, --arch, --language) below
/// `temp_root`, and says what it will run: a temporary bundle around the executable, or a copy of
/// the bundle folder's top-level files and of the executable its manifests name (made runnable;
/// the folder itself is left as it is), started through qemu-ARCH-static for another
/// architecture. Returns the program to start with the host's command line, or std::nullopt
/// after saying why on stderr.
std::optional<std::string> prepare_plugin(const Options& options, const std::string& temp_root);

}  // namespace tarn::sim
