#include "core/platform/durable_sync.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarn {
namespace core {
namespace platform {
namespace {

int full_fsync(int fd) { return ::fcntl(fd, F_FULLFSYNC); }

int plain_fsync(int fd) { return ::fsync(fd); }

}  // namespace

int durable_sync(int fd) { return detail::full_sync_or_fallback(full_fsync, plain_fsync, fd); }

}  // namespace platform
}  // namespace core
}  // namespace tarn
