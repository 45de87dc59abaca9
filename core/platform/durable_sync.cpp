#include "core/platform/durable_sync.h"

#include <cerrno>

namespace tarn {
namespace core {
namespace platform {
namespace detail {

int full_sync_or_fallback(sync_call full_sync, sync_call plain_sync, int fd) {
  int result;
  do {
    result = full_sync(fd);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  const int error = errno;
  if (error == ENOTSUP || error == EOPNOTSUPP || error == EINVAL || error == ENOTTY) {
    return plain_sync(fd);
  }
  errno = error;
  return -1;
}

}  // namespace detail
}  // namespace platform
}  // namespace core
}  // namespace tarn
