// Native open, save and folder dialogs with the nativefiledialog interface, shown by running
// `zenity` (Linux) or `/usr/bin/osascript` (macOS) with an argument vector, never through a
// shell; on Windows by the system's IFileDialog, in a thread of its own with a single-threaded
// COM apartment. The dialogs are modal: each call blocks the calling thread until the user
// answers. Safe to call from any thread.
#pragma once

#include <string>
#include <vector>

typedef char nfdchar_t;

/// Result of a dialog. Only NFD_OKAY means a path was chosen.
typedef enum {
  NFD_ERROR = 0,   ///< no display, the dialog program missing or failing; see NFD_GetError()
  NFD_OKAY = 1,    ///< a path was chosen and stored in *outPath
  NFD_CANCEL = 2,  ///< the user closed the dialog without choosing
} nfdresult_t;

/// File chooser for an existing file. `filterList` is a list of extensions, "," between the
/// extensions of one filter and ";" between filters ("png,jpg;pdf" gives two filters); null or
/// "" shows every file. `defaultPath` (null for none) preselects a file or folder.
/// On NFD_OKAY, *outPath is a new UTF-8 text the caller releases with free(); otherwise *outPath
/// is left alone.
nfdresult_t NFD_OpenDialog(const nfdchar_t* filterList, const nfdchar_t* defaultPath,
                           nfdchar_t** outPath);

/// File chooser for a file name to save to (it asks before overwriting an existing file).
/// Arguments, result and ownership as NFD_OpenDialog, but on macOS the dialog ignores
/// `filterList`: its save dialog offers no choice of types and accepts any name. Callers that need
/// an extension add it to the chosen name (tarn::core::file_dialogs::save appends it).
nfdresult_t NFD_SaveDialog(const nfdchar_t* filterList, const nfdchar_t* defaultPath,
                           nfdchar_t** outPath);

/// Folder chooser, opened inside `defaultPath` (null for none). Result and ownership as
/// NFD_OpenDialog.
/// On macOS every dialog comes to the front, and a default path whose folder does not exist
/// starts the dialog in the nearest folder above it that does.
nfdresult_t NFD_PickFolder(const nfdchar_t* defaultPath, nfdchar_t** outPath);

/// Why the calling thread's last dialog gave NFD_ERROR; "" after any other result. Static or
/// thread-local text: do not free it.
const char* NFD_GetError(void);

namespace tarn {
namespace core {
namespace platform {
namespace dialog {

enum class kind { open, save, folder };

/// What a dialog program's run gave.
struct answer {
  nfdresult_t result = NFD_ERROR;
  std::string path;        ///< the chosen path when result is NFD_OKAY
  const char* error = "";  ///< why, when result is NFD_ERROR
};

/// The extensions of a filter list, in order, empty ones dropped: "png,jpg;pdf" -> png jpg pdf.
std::vector<std::string> extensions(const char* filter_list);

/// zenity's argument vector: "--file-selection", "--save --confirm-overwrite" or "--directory",
/// "--filename=" + the default path (a folder gets a trailing "/" so the dialog opens inside it),
/// and one "--file-filter=<group> | *.<ext> ..." per ";"-separated group.
std::vector<std::string> zenity_argv(kind k, const char* filter_list, const char* default_path);

/// zenity's answer: exit 0 and a path -> NFD_OKAY (its line end dropped); exit 1 -> NFD_CANCEL.
answer read_zenity(bool started, int exit_code, std::string out);

/// Whether `path` names a folder that exists (stat on macOS; tests pass their own).
using folder_test = bool (*)(const std::string& path);

/// `path` when it is a folder that exists, else the nearest folder above it that does (a
/// trailing "/" does not count as a level); "" when none does, or for a relative path none of
/// whose folders exists (the dialog then starts in its own folder).
///   "/Users/a/gone/deeper" -> "/Users/a"   "/Users/a/gone/" -> "/Users/a"   "gone/x" -> ""
std::string nearest_folder(std::string path, folder_test is_folder);

/// osascript's argument vector: "/usr/bin/osascript", the dialog script as "-e" lines, then the
/// script's arguments: the kind ("open", "save", "folder"), the folder to start in, the file name
/// to propose (save only) and, for opening, every extension (the save dialog takes no types).
/// The folder and name come from the default path: a folder (a folder dialog's path, one that
/// `is_folder`, or a path ending in "/") is the start folder itself; a file gives its folder and,
/// for saving, its name. The start folder is then the nearest_folder of that one, since the
/// script's "POSIX file ... as alias" fails on a folder that is not there. The script brings the
/// dialog to the front (activate) so that it does not open behind the application's windows.
/// User texts only ever travel as arguments, after the kind, so none can be read as an option or
/// as script.
std::vector<std::string> osascript_argv(kind k, const char* filter_list, const char* default_path,
                                        folder_test is_folder);

/// osascript's answer: exit 0 and a path -> NFD_OKAY (line end and a folder's trailing "/"
/// dropped); exit 0 and nothing -> NFD_CANCEL (the script answers "" when the user cancels).
answer read_osascript(bool started, int exit_code, std::string out);

/// One filter of the Windows dialog: its name (the group as written) and its patterns.
struct windows_filter {
  std::string name;  ///< "png,jpg"
  std::string spec;  ///< "*.png;*.jpg"
};

/// The Windows dialog's filters: one per ";"-separated group that has an extension, in order.
///   "png,jpg;pdf" -> {"png,jpg", "*.png;*.jpg"}, {"pdf", "*.pdf"}    "" -> none
std::vector<windows_filter> windows_filters(const char* filter_list);

/// Shows the system's dialog for `k` and waits for the user's answer: on Linux and macOS by
/// running dialog_command's program and reading it with read_answer; on Windows with
/// IFileDialog (the chosen path with "/" separators; NFD_ERROR when no dialog can be shown,
/// such as without a desktop).
answer show(kind k, const char* filter_list, const char* default_path);

/// The system's dialog program for `k` (Linux and macOS): `*argv` to run, or a reason not to try
/// (no display). Returns null when the program can be run.
const char* dialog_command(kind k, const char* filter_list, const char* default_path,
                           std::vector<std::string>* argv);

/// The system's reading of its dialog program's run (Linux and macOS).
answer read_answer(bool started, int exit_code, std::string out);

}  // namespace dialog
}  // namespace platform
}  // namespace core
}  // namespace tarn
