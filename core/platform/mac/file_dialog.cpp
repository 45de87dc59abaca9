#include "core/platform/file_dialog.h"

#include <sys/stat.h>

namespace tarn {
namespace core {
namespace platform {
namespace dialog {

namespace {

bool is_existing_folder(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

const char* dialog_command(kind k, const char* filter_list, const char* default_path,
                           std::vector<std::string>* argv) {
  *argv = osascript_argv(k, filter_list, default_path, is_existing_folder);
  return nullptr;
}

answer read_answer(bool started, int exit_code, std::string out) {
  return read_osascript(started, exit_code, std::move(out));
}

}  // namespace dialog
}  // namespace platform
}  // namespace core
}  // namespace tarn
