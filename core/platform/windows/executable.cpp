#include "core/platform/executable.h"

#include <windows.h>

#include <string>

#include "core/platform/desktop.h"
#include "core/platform/windows/text.h"

namespace tarn {
namespace core {
namespace platform {

fbstring executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A path that fills the buffer was cut off: try again with more room.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() >= (1u << 15)) return {};  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
  // A program started by a long-path name comes back with the prefix that allows it.
  if (buffer.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    buffer = L"\\\\" + buffer.substr(8);
  } else if (buffer.compare(0, 4, L"\\\\?\\") == 0) {
    buffer = buffer.substr(4);
  }
  return detail::forward_slashes(windows::utf8(buffer));
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
