// The machine's hardware identifier, as the system firmware or the OS installation records it.
// Stateless; safe to call from any thread.
#pragma once

#include "core/conv.h"

namespace tarn {
namespace core {
namespace platform {

/// The machine's UUID in the 36-character form 8-4-4-4-12, hexadecimal digits as recorded
/// (either case). Read from /sys/class/dmi/id/product_uuid when that is readable and holds a
/// UUID; otherwise from /etc/machine-id (32 hexadecimal digits), shaped with "-" after the 8th,
/// 12th, 16th and 20th digit. "" when neither gives an identifier.
fbstring platform_uuid();

/// The identifier read from the two given files by the rules of `platform_uuid` (for tests).
fbstring platform_uuid_from(const char* product_uuid_path, const char* machine_id_path);

}  // namespace platform
}  // namespace core
}  // namespace tarn
