#include "core/platform/platform_id.h"

namespace tarn {
namespace core {
namespace platform {

fbstring platform_uuid() {
  return platform_uuid_from("/sys/class/dmi/id/product_uuid", "/etc/machine-id");
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
