#include "core/platform/file_dialog.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/desktop.h"

namespace {

thread_local const char* t_error = "";

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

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

// "png,jpg;pdf" -> "--file-filter=png,jpg | *.png *.jpg", "--file-filter=pdf | *.pdf"
void add_filters(const nfdchar_t* filter_list, std::vector<std::string>& argv) {
  if (filter_list == nullptr || *filter_list == '\0') return;
  for (const std::string& group : split(filter_list, ';')) {
    std::string patterns;
    for (const std::string& ext : split(group, ',')) {
      if (ext.empty()) continue;
      if (!patterns.empty()) patterns += ' ';
      patterns += "*." + ext;
    }
    if (!patterns.empty()) argv.push_back("--file-filter=" + group + " | " + patterns);
  }
}

nfdresult_t run_dialog(std::vector<std::string> argv, nfdchar_t** out_path) {
  t_error = "";
  if (out_path == nullptr) {
    t_error = "no place for the chosen path";
    return NFD_ERROR;
  }
  if (!has_display()) {
    t_error = "no display to show the dialog on";
    return NFD_ERROR;
  }
  tarn::core::platform::run_result r = tarn::core::platform::run_and_capture(argv);
  if (!r.started) {
    t_error = "cannot start zenity";
    return NFD_ERROR;
  }
  if (r.exit_code == 1) return NFD_CANCEL;
  if (r.exit_code != 0) {
    t_error = "zenity failed";
    return NFD_ERROR;
  }
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  if (r.out.empty()) {
    t_error = "zenity returned no path";
    return NFD_ERROR;
  }
  char* copy = static_cast<char*>(std::malloc(r.out.size() + 1));
  if (copy == nullptr) {
    t_error = "out of memory";
    return NFD_ERROR;
  }
  std::memcpy(copy, r.out.c_str(), r.out.size() + 1);
  *out_path = copy;
  return NFD_OKAY;
}

}  // namespace

nfdresult_t NFD_OpenDialog(const nfdchar_t* filterList, const nfdchar_t* defaultPath,
                           nfdchar_t** outPath) {
  std::vector<std::string> argv = {"zenity", "--file-selection"};
  if (defaultPath != nullptr && *defaultPath != '\0') {
    argv.push_back(std::string("--filename=") + defaultPath);
  }
  add_filters(filterList, argv);
  return run_dialog(std::move(argv), outPath);
}

nfdresult_t NFD_SaveDialog(const nfdchar_t* filterList, const nfdchar_t* defaultPath,
                           nfdchar_t** outPath) {
  std::vector<std::string> argv = {"zenity", "--file-selection", "--save", "--confirm-overwrite"};
  if (defaultPath != nullptr && *defaultPath != '\0') {
    argv.push_back(std::string("--filename=") + defaultPath);
  }
  add_filters(filterList, argv);
  return run_dialog(std::move(argv), outPath);
}

nfdresult_t NFD_PickFolder(const nfdchar_t* defaultPath, nfdchar_t** outPath) {
  std::vector<std::string> argv = {"zenity", "--file-selection", "--directory"};
  if (defaultPath != nullptr && *defaultPath != '\0') {
    std::string folder = defaultPath;
    if (folder.back() != '/') folder += '/';  // open inside the folder, not at its parent
    argv.push_back("--filename=" + folder);
  }
  return run_dialog(std::move(argv), outPath);
}

const char* NFD_GetError(void) { return t_error; }
