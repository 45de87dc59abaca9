// Native open, save and folder dialogs with the nativefiledialog interface, shown by running
// `zenity` with an argument vector (never through a shell). The dialogs are modal: each call
// blocks the calling thread until the user answers. Safe to call from any thread.
#pragma once

typedef char nfdchar_t;

/// Result of a dialog. Only NFD_OKAY means a path was chosen.
typedef enum {
  NFD_ERROR = 0,   ///< no display, `zenity` missing or failing; see NFD_GetError()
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
/// Arguments, result and ownership as NFD_OpenDialog.
nfdresult_t NFD_SaveDialog(const nfdchar_t* filterList, const nfdchar_t* defaultPath,
                           nfdchar_t** outPath);

/// Folder chooser, opened inside `defaultPath` (null for none). Result and ownership as
/// NFD_OpenDialog.
nfdresult_t NFD_PickFolder(const nfdchar_t* defaultPath, nfdchar_t** outPath);

/// Why the calling thread's last dialog gave NFD_ERROR; "" after any other result. Static or
/// thread-local text: do not free it.
const char* NFD_GetError(void);
