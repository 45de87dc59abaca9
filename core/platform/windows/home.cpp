#include "core/platform/home.h"

// clang-format off: windows.h comes first, the other system headers build on its types.
#include <windows.h>
// clang-format on

#include <shlobj.h>

#include "core/platform/desktop.h"
#include "core/platform/windows/text.h"

namespace tarn {
namespace core {
namespace platform {
namespace {

fbstring environment_value(const wchar_t* name) {
  // The variable is read as UTF-16: a user folder outside the ANSI code page survives.
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  for (int round = 0; round < 3 && size > 0; ++round) {
    std::wstring value(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, &value[0], size);
    if (got == 0) return {};
    if (got < size) return windows::utf8(value.data(), got);
    size = got;  // it grew meanwhile: got is the size it needs now
  }
  return {};
}

fbstring profile_folder() {
  PWSTR path = nullptr;
  fbstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &path))) {
    out = windows::utf8(path, wcslen(path));
  }
  CoTaskMemFree(path);  // also after a failure, which may leave a text behind
  return out;
}

}  // namespace

fbstring home_dir() {
  fbstring home = environment_value(L"USERPROFILE");
  if (home.empty()) home = profile_folder();
  return detail::forward_slashes(home);
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
