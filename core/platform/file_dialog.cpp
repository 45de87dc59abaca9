#include "core/platform/file_dialog.h"

#include <cstdlib>
#include <cstring>

#include "core/platform/desktop.h"

namespace tarn {
namespace core {
namespace platform {
namespace dialog {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool given(const char* text) { return text != nullptr && *text != '\0'; }

// Run with the arguments kind, start folder ("" for none), proposed name, extensions...; prints
// the chosen POSIX path, or nothing when the user cancels (error -128). Any other error ends
// osascript with a non-zero status.
const char* const kDialogScript[] = {
    "on run argv",
    "set {dialogKind, startAt, fileName} to items 1 thru 3 of argv",
    "set fileTypes to {}",
    "if (count of argv) > 3 then set fileTypes to items 4 thru -1 of argv",
    "try",
    "activate",
    "if dialogKind is \"folder\" then",
    "if startAt is \"\" then",
    "set chosen to choose folder",
    "else",
    "set chosen to choose folder default location (POSIX file startAt)",
    "end if",
    "else if dialogKind is \"save\" then",
    "if startAt is \"\" then",
    "set chosen to choose file name default name fileName",
    "else",
    "set chosen to choose file name default name fileName default location (POSIX file startAt)",
    "end if",
    "else if fileTypes is {} then",
    "if startAt is \"\" then",
    "set chosen to choose file",
    "else",
    "set chosen to choose file default location (POSIX file startAt)",
    "end if",
    "else",
    "if startAt is \"\" then",
    "set chosen to choose file of type fileTypes",
    "else",
    "set chosen to choose file of type fileTypes default location (POSIX file startAt)",
    "end if",
    "end if",
    "on error number -128",
    "return \"\"",
    "end try",
    "return POSIX path of chosen",
    "end run",
};

}  // namespace

std::vector<std::string> extensions(const char* filter_list) {
  std::vector<std::string> out;
  if (!given(filter_list)) return out;
  for (const std::string& group : split(filter_list, ';')) {
    for (std::string& ext : split(group, ',')) {
      if (!ext.empty()) out.push_back(std::move(ext));
    }
  }
  return out;
}

std::vector<std::string> zenity_argv(kind k, const char* filter_list, const char* default_path) {
  std::vector<std::string> argv = {"zenity", "--file-selection"};
  if (k == kind::save) {
    argv.push_back("--save");
    argv.push_back("--confirm-overwrite");
  } else if (k == kind::folder) {
    argv.push_back("--directory");
  }
  if (given(default_path)) {
    std::string path = default_path;
    if (k == kind::folder && path.back() != '/') path += '/';  // open inside, not at its parent
    argv.push_back("--filename=" + path);
  }
  if (k == kind::folder || !given(filter_list)) return argv;
  // "png,jpg;pdf" -> "--file-filter=png,jpg | *.png *.jpg", "--file-filter=pdf | *.pdf"
  for (const std::string& group : split(filter_list, ';')) {
    std::string patterns;
    for (const std::string& ext : split(group, ',')) {
      if (ext.empty()) continue;
      if (!patterns.empty()) patterns += ' ';
      patterns += "*." + ext;
    }
    if (!patterns.empty()) argv.push_back("--file-filter=" + group + " | " + patterns);
  }
  return argv;
}

std::vector<windows_filter> windows_filters(const char* filter_list) {
  std::vector<windows_filter> out;
  if (!given(filter_list)) return out;
  for (const std::string& group : split(filter_list, ';')) {
    std::string spec;
    for (const std::string& ext : split(group, ',')) {
      if (ext.empty()) continue;
      if (!spec.empty()) spec += ';';
      spec += "*." + ext;
    }
    if (!spec.empty()) out.push_back({group, spec});
  }
  return out;
}

answer read_zenity(bool started, int exit_code, std::string out) {
  answer a;
  if (!started) {
    a.error = "cannot start zenity";
    return a;
  }
  if (exit_code == 1) {
    a.result = NFD_CANCEL;
    return a;
  }
  if (exit_code != 0) {
    a.error = "zenity failed";
    return a;
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (out.empty()) {
    a.error = "zenity returned no path";
    return a;
  }
  a.result = NFD_OKAY;
  a.path = std::move(out);
  return a;
}

std::string nearest_folder(std::string path, folder_test is_folder) {
  while (!path.empty()) {
    if (is_folder(path)) return path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return "";
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return "";
}

std::vector<std::string> osascript_argv(kind k, const char* filter_list, const char* default_path,
                                        folder_test is_folder) {
  std::vector<std::string> argv = {"/usr/bin/osascript"};
  for (const char* line : kDialogScript) {
    argv.push_back("-e");
    argv.push_back(line);
  }
  std::string here, proposed;
  if (given(default_path)) {
    const std::string path = default_path;
    const std::string::size_type slash = path.rfind('/');
    if (k == kind::folder || slash == path.size() - 1 || is_folder(path)) {
      here = path;
    } else if (slash == std::string::npos) {
      proposed = path;  // a bare name: the dialog's own folder
    } else {
      here = slash == 0 ? "/" : path.substr(0, slash);
      proposed = path.substr(slash + 1);
    }
    here = nearest_folder(here, is_folder);
  }
  argv.push_back(k == kind::open ? "open" : k == kind::save ? "save" : "folder");
  argv.push_back(here);
  argv.push_back(k == kind::save ? proposed : "");
  if (k == kind::open) {
    for (std::string& ext : extensions(filter_list)) argv.push_back(std::move(ext));
  }
  return argv;
}

answer read_osascript(bool started, int exit_code, std::string out) {
  answer a;
  if (!started) {
    a.error = "cannot start osascript";
    return a;
  }
  if (exit_code != 0) {
    a.error = "osascript failed";
    return a;
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (out.empty()) {
    a.result = NFD_CANCEL;
    return a;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();  // folders come back with one
  a.result = NFD_OKAY;
  a.path = std::move(out);
  return a;
}

}  // namespace dialog
}  // namespace platform
}  // namespace core
}  // namespace tarn

namespace {

namespace dialog = tarn::core::platform::dialog;

thread_local const char* t_error = "";

nfdresult_t run_dialog(dialog::kind kind, const nfdchar_t* filter_list,
                       const nfdchar_t* default_path, nfdchar_t** out_path) {
  t_error = "";
  if (out_path == nullptr) {
    t_error = "no place for the chosen path";
    return NFD_ERROR;
  }
  dialog::answer a = dialog::show(kind, filter_list, default_path);
  if (a.result != NFD_OKAY) {
    t_error = a.error;
    return a.result;
  }
  char* copy = static_cast<char*>(std::malloc(a.path.size() + 1));
  if (copy == nullptr) {
    t_error = "out of memory";
    return NFD_ERROR;
  }
  std::memcpy(copy, a.path.c_str(), a.path.size() + 1);
  *out_path = copy;
  return NFD_OKAY;
}

}  // namespace

nfdresult_t NFD_OpenDialog(const nfdchar_t* filterList, const nfdchar_t* defaultPath,
                           nfdchar_t** outPath) {
  return run_dialog(dialog::kind::open, filterList, defaultPath, outPath);
}

nfdresult_t NFD_SaveDialog(const nfdchar_t* filterList, const nfdchar_t* defaultPath,
                           nfdchar_t** outPath) {
  return run_dialog(dialog::kind::save, filterList, defaultPath, outPath);
}

nfdresult_t NFD_PickFolder(const nfdchar_t* defaultPath, nfdchar_t** outPath) {
  return run_dialog(dialog::kind::folder, nullptr, defaultPath, outPath);
}

const char* NFD_GetError(void) { return t_error; }
