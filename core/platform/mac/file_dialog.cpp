#include "core/platform/file_dialog.h"

#include <sys/stat.h>

namespace tarn {
namespace core {
namespace platform {
namespace dialog {

const char* dialog_command(kind k, const char* filter_list, const char* default_path,
                           std::vector<std::string>* argv) {
  // The dialog script starts in a folder: whether the default path names one decides between
  // starting there and starting in its parent with its name proposed.
  struct stat info;
  const bool is_folder = default_path != nullptr && *default_path != '\0' &&
                         stat(default_path, &info) == 0 && S_ISDIR(info.st_mode);
  *argv = osascript_argv(k, filter_list, default_path, is_folder);
  return nullptr;
}

answer read_answer(bool started, int exit_code, std::string out) {
  return read_osascript(started, exit_code, std::move(out));
}

}  // namespace dialog
}  // namespace platform
}  // namespace core
}  // namespace tarn
