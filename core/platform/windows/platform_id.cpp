#include "core/platform/platform_id.h"

#include <windows.h>

#include <vector>

#include "core/platform/windows/text.h"

#ifndef RRF_SUBKEY_WOW6464KEY
#define RRF_SUBKEY_WOW6464KEY 0x00010000  // missing from some MinGW headers
#endif

namespace tarn {
namespace core {
namespace platform {
namespace {

fbstring machine_guid() {
  // The 64-bit view: a 32-bit process would otherwise read the redirected key, which has none.
  wchar_t value[64] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size) != ERROR_SUCCESS) {
    return {};
  }
  return windows::utf8(value, wcsnlen(value, sizeof value / sizeof value[0]));
}

fbstring firmware_uuid() {
  constexpr DWORD kRawSmbios = 'R' << 24 | 'S' << 16 | 'M' << 8 | 'B';
  const UINT size = GetSystemFirmwareTable(kRawSmbios, 0, nullptr, 0);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  const UINT got = GetSystemFirmwareTable(kRawSmbios, 0, data.data(), size);
  if (got == 0 || got > size) return {};
  return detail::smbios_system_uuid(data.data(), got);
}

}  // namespace

fbstring platform_uuid() {
  fbstring id = machine_guid();
  if (detail::is_uuid_text(id)) return id;
  return firmware_uuid();
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
