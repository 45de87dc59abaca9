// The configuration file's system calls: a save that a failure or a kill at any point leaves as
// the previous settings or the new ones, and the reading that finishes or undoes a save a kill
// interrupted. One source per system (FileSave_posix.cpp, FileSave_windows.cpp). No locking
// between threads; between processes an in-place save holds the file's advisory lock.
#pragma once

#include <string>

#include "core/conv.h"

namespace tq::file_save {

/// Replaces the content of the file `path` by `content`; the parent folder is not created. A
/// `path` that is a symbolic link stays one: the file at the end of its links is replaced, or
/// created when the link dangles.
///
/// Returns when the next read gets `content`; throws pt::json_parser_error naming the file (and
/// the system's reason) when it gets the previous settings. Nothing in between: a save whose
/// last steps could not be made durable, or could not be tidied, logs a warning and returns.
///
/// POSIX: through a temporary file renamed over `path` (permissions and, where the process may
/// give it away, owner and group kept), unless replacing it would change it for its other users
/// (a second hard link, an owner or group that cannot be passed on) or its folder takes no new
/// file: then the file itself is written, after a journal beside it ("<path>.journal", where the
/// folder takes one) or a recovery record at its own end (where it takes none) was made durable.
/// Windows: a temporary file, then ReplaceFileW (keeping the file's security and attributes), or
/// MoveFileExW when there is no previous file. Temporary files that a killed save left (their
/// process gone, unchanged for ten minutes) are removed.
void replace_file(const tarn::fbstring& path, const std::string& content);

/// The bytes of the file `path` as the last save meant them: a journal or recovery record that
/// a killed in-place save left is applied (the whole new content) or dropped (the save had not
/// touched the file yet), and where this process may write the file and no save is in progress
/// the file is put right too. Throws pt::json_parser_error "cannot open file" or "cannot read
/// file" with the system's reason.
std::string read_file(const tarn::fbstring& path);

/// Whether read_file may put a file right (true by default). A process that reads another
/// program's settings and must never write them (the Stream Deck plugin) turns it off: read_file
/// then only works out the settings, and the file and its journal stay as they are for their
/// owner's next read. Process-wide; set it before the first read.
void set_repair_on_read(bool allowed);
bool repair_on_read();

}  // namespace tq::file_save
