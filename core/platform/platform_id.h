// The machine's hardware identifier, as the system firmware or the OS installation records it:
// the DMI product UUID or the machine id on Linux, the host UUID (gethostuuid) on macOS, the
// installation's MachineGuid or the firmware's SMBIOS system UUID on Windows.
// Stateless; safe to call from any thread.
#pragma once

#include <cstddef>

#include "core/conv.h"

namespace tarn {
namespace core {
namespace platform {

/// The machine's UUID in the 36-character form 8-4-4-4-12, hexadecimal digits as recorded
/// (either case). On Linux read from /sys/class/dmi/id/product_uuid when that is readable and
/// holds a UUID; otherwise from /etc/machine-id (32 hexadecimal digits), shaped with "-" after
/// the 8th, 12th, 16th and 20th digit. On macOS the hardware UUID that gethostuuid gives, in
/// upper case (the form the system's own tools show). On Windows the MachineGuid value of
/// HKLM\\SOFTWARE\\Microsoft\\Cryptography (from the 64-bit registry view) when it has the
/// UUID's shape, else the SMBIOS system UUID (detail::smbios_system_uuid). "" when the system
/// gives no identifier.
fbstring platform_uuid();

/// The identifier read from the two given files by the rules of `platform_uuid` (for tests).
fbstring platform_uuid_from(const char* product_uuid_path, const char* machine_id_path);

namespace detail {

/// The 16 bytes of a UUID as 8-4-4-4-12 upper-case hexadecimal digits, in byte order.
///   {0x00, 0x11, ..., 0xFF} -> "00112233-4455-6677-8899-AABBCCDDEEFF"
fbstring uuid_text(const unsigned char bytes[16]);

/// Whether `text` has the 8-4-4-4-12 shape with hexadecimal digits of either case.
bool is_uuid_text(const fbstring& text);

/// The system UUID of the SMBIOS tables that GetSystemFirmwareTable('RSMB') returns (an 8-byte
/// header with the SMBIOS version at bytes 1 and 2 and the tables' length at 4, then the tables):
/// the 16 bytes at offset 8 of the first type-1 structure, as uuid_text gives them, with the
/// first three fields read little-endian from version 2.6 on (as the standard says). "" when the
/// data is cut off, there is no type-1 structure or its UUID is all zeros or all ones (not set).
fbstring smbios_system_uuid(const unsigned char* data, std::size_t size);

}  // namespace detail

}  // namespace platform
}  // namespace core
}  // namespace tarn
