#include "core/platform/durable_sync.h"

#include <unistd.h>

namespace tarn {
namespace core {
namespace platform {

// On Linux fsync already asks the device to write its cache out (a flush or FUA request).
int durable_sync(int fd) { return ::fsync(fd); }

}  // namespace platform
}  // namespace core
}  // namespace tarn
