// Where the running executable lives: the kernel's /proc/self/exe link on Linux,
// _NSGetExecutablePath resolved with realpath on macOS, GetModuleFileNameW on Windows. Stateless;
// safe to call from any thread.
#pragma once

#include <cstdint>

#include "core/conv.h"

namespace tarn {
namespace core {
namespace platform {

/// Absolute path of the running executable's file, with symbolic links resolved (for example
/// "/opt/x.sdPlugin/bin/plugin"); "" when the system does not tell. On Linux the path follows
/// folders that were renamed after the start; on macOS it is the path the program was started
/// from, resolved when asked. On Windows the module's path in UTF-8 with "/" separators
/// ("C:/Users/x/AppData/.../bin/windows-x86_64/plugin.exe"), a long-path prefix removed.
fbstring executable_path();

namespace detail {

/// _NSGetExecutablePath's contract: 0 with the path in `buffer`, or -1 with the size it needs
/// in `*size` when `buffer` is too small.
using executable_path_call = int (*)(char* buffer, std::uint32_t* size);
/// realpath's contract with a null second argument: a new text the caller frees, or null.
using resolve_path_call = char* (*)(const char* path, char* resolved);

/// The macOS way, over the given calls: the launch path (asked again with the size it says it
/// needs), then resolved to an absolute path without symbolic links, "." or "..". "" when
/// either call fails.
fbstring executable_path_from(executable_path_call get_path, resolve_path_call resolve);

}  // namespace detail
}  // namespace platform
}  // namespace core
}  // namespace tarn
