// Opening files by path on Windows: the UTF-8 path goes to the wide-character call, so that a
// path outside the active code page opens as well.
// clang-format off: windows.h comes first, the other system headers build on its types.
#include <windows.h>
// clang-format on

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
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return -1;
  }
  if (!windows::to_wide(path, &wide_path)) {
    errno = EINVAL;
    return -1;
  }
  // Shared for writing and deleting as a POSIX descriptor is: a save that replaces the file
  // meanwhile is not refused because someone reads it. Backup semantics open a folder too, as
  // open(2) does; reading it then fails.
  HANDLE h = CreateFileW(wide_path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = windows::errno_of(GetLastError());
    return -1;
  }
  // Not inherited: CreateFileW without security attributes makes the handle private.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
