#include "core/platform/durable_sync.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

#include "core/platform/windows/text.h"

namespace tarn {
namespace core {
namespace platform {

// FlushFileBuffers writes the system's cache for the file out and asks the drive to write its
// own cache as well; it needs a handle with write access.
int durable_sync(int fd) {
  const intptr_t raw = ::_get_osfhandle(fd);
  if (raw == -1 || raw == -2) {
    errno = EBADF;
    return -1;
  }
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(raw))) return 0;
  const DWORD error = GetLastError();
  // A read-only handle is refused with "access denied": the file system cannot sync it this way.
  errno = error == ERROR_ACCESS_DENIED ? EINVAL : windows::errno_of(error);
  return -1;
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
