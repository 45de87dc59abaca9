#include "core/platform/file_dialog.h"

// clang-format off: windows.h comes first, the other system headers build on its types.
#include <windows.h>
// clang-format on

#include <objbase.h>
#include <shobjidl.h>

#include <string>
#include <thread>
#include <vector>

#include "core/platform/desktop.h"
#include "core/platform/windows/text.h"

namespace tarn {
namespace core {
namespace platform {
namespace dialog {
namespace {

template <class T>
struct com_ptr {
  T* p = nullptr;
  ~com_ptr() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Starts the dialog at the default path: a folder opens inside itself, a file in its folder with
// its name proposed (saving only). A folder that does not exist is left to the dialog's own
// choice.
void preselect(IFileDialog* d, kind k, const char* default_path) {
  if (default_path == nullptr || *default_path == '\0') return;
  std::wstring path;
  if (!windows::to_wide(default_path, &path)) return;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  std::wstring folder = path, name;
  if (k != kind::folder && !is_folder(path)) {
    const std::wstring::size_type slash = path.find_last_of(L'\\');
    folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  }
  com_ptr<IShellItem> item;
  if (!folder.empty() && is_folder(folder) &&
      SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                            reinterpret_cast<void**>(item.out())))) {
    d->SetFolder(item.p);
  }
  if (k == kind::save && !name.empty()) d->SetFileName(name.c_str());
}

answer show_here(kind k, const char* filter_list, const char* default_path) {
  answer a;
  com_ptr<IFileDialog> d;
  const CLSID& which = k == kind::save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog;
  if (FAILED(CoCreateInstance(which, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                              reinterpret_cast<void**>(d.out())))) {
    a.error = "the system's file dialog is not available";
    return a;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  d->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  if (k == kind::folder) options |= FOS_PICKFOLDERS;
  if (k == kind::open) options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
  if (k == kind::save) options |= FOS_OVERWRITEPROMPT;
  d->SetOptions(options);

  // The specs point into these texts: they live until the dialog is gone.
  std::vector<std::wstring> texts;
  std::vector<COMDLG_FILTERSPEC> specs;
  if (k != kind::folder) {
    const std::vector<windows_filter> filters = windows_filters(filter_list);
    texts.reserve(2 * filters.size());
    for (const windows_filter& f : filters) {
      texts.push_back(windows::wide(f.name));
      texts.push_back(windows::wide(f.spec));
    }
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
      specs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
    }
    if (!specs.empty()) d->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  }
  preselect(d.p, k, default_path);

  const HRESULT shown = d->Show(nullptr);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    a.result = NFD_CANCEL;
    return a;
  }
  com_ptr<IShellItem> chosen;
  PWSTR path = nullptr;
  if (FAILED(shown) || FAILED(d->GetResult(chosen.out())) ||
      FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
    a.error = "the file dialog could not be shown";
    return a;
  }
  a.path = detail::forward_slashes(windows::utf8(path, wcslen(path)));
  CoTaskMemFree(path);
  if (a.path.empty()) {
    a.error = "the file dialog returned no path";
    return a;
  }
  a.result = NFD_OKAY;
  return a;
}

}  // namespace

answer show(kind k, const char* filter_list, const char* default_path) {
  // The dialog needs a single-threaded apartment, which the calling thread may not have (or may
  // have as multi-threaded): it runs in a thread of its own, which this one waits for (so the
  // caller's texts outlive it).
  answer a;
  std::thread shower([&] {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) {
      a.error = "COM could not be initialised for the file dialog";
      return;
    }
    a = show_here(k, filter_list, default_path);
    CoUninitialize();
  });
  shower.join();
  return a;
}

}  // namespace dialog
}  // namespace platform
}  // namespace core
}  // namespace tarn
