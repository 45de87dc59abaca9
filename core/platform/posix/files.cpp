// Opening files by path on POSIX systems (Linux and macOS), where paths are bytes.
#include <fcntl.h>

#include "core/platform/durable_sync.h"

namespace tarn {
namespace core {
namespace platform {

int open_for_reading(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

}  // namespace platform
}  // namespace core
}  // namespace tarn
