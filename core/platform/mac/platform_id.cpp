#include "core/platform/platform_id.h"

#include <unistd.h>

#include <ctime>

namespace tarn {
namespace core {
namespace platform {

fbstring platform_uuid() {
  // The same identifier as the platform UUID of the I/O Kit registry, through libSystem.
  uuid_t id = {};
  const timespec wait = {5, 0};
  if (gethostuuid(id, &wait) != 0) return {};
  return detail::uuid_text(id);
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
