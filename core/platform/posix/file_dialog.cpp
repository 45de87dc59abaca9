// Dialogs on the systems that show them by running a program (zenity on Linux, osascript on
// macOS): the system's dialog_command and read_answer around one run of it.
#include "core/platform/file_dialog.h"

#include "core/platform/desktop.h"

namespace tarn {
namespace core {
namespace platform {
namespace dialog {

answer show(kind k, const char* filter_list, const char* default_path) {
  std::vector<std::string> argv;
  if (const char* why = dialog_command(k, filter_list, default_path, &argv)) {
    answer refused;
    refused.error = why;
    return refused;
  }
  run_result r = run_and_capture(argv);
  return read_answer(r.started, r.exit_code, std::move(r.out));
}

}  // namespace dialog
}  // namespace platform
}  // namespace core
}  // namespace tarn
