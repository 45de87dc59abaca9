// Opening files by path on Windows: the UTF-8 path goes to the wide-character call, so that a
// path outside the active code page opens as well.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>

#include "core/platform/durable_sync.h"
#include "core/platform/windows/text.h"

namespace tarn {
namespace core {
namespace platform {

int open_for_reading(const char* path) {
  std::wstring wide_path;
  if (path == nullptr || !windows::to_wide(path, &wide_path) || wide_path.empty()) {
    errno = path == nullptr || *path == '\0' ? ENOENT : EINVAL;
    return -1;
  }
  return ::_wopen(wide_path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
