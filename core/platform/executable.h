// Where the running executable lives, read from the kernel's /proc/self/exe link. Stateless;
// safe to call from any thread.
#pragma once

#include "core/conv.h"

namespace tarn {
namespace core {
namespace platform {

/// Absolute path of the running executable's file, with symbolic links resolved (for example
/// "/opt/x.sdPlugin/bin/plugin"); "" when the kernel does not tell. The path follows folders
/// that were renamed after the start.
fbstring executable_path();

}  // namespace platform
}  // namespace core
}  // namespace tarn
