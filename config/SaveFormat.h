// The names and the recovery record of a configuration save, shared by every system's save code:
// temporary-file names, and the record an in-place save writes first so that the next reader can
// finish it whatever point a kill stopped it at. Pure functions on texts; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/conv.h"

namespace tq::save_format {

/// Temporary files are named "<name>.tmp-<pid>-<12 random letters and digits>": the pid tells a
/// later save whether the process that made one is gone, the random part makes the name
/// impossible to plant in advance.
tarn::fbstring temp_file_name(const tarn::fbstring& name, std::uint32_t pid);
/// The pid in `name` when it is a temporary file of the file `base` (any random part, or the
/// counter of earlier versions: "config.json.tmp-42-3"), else 0.
std::uint32_t temp_file_pid(const std::string& name, const tarn::fbstring& base);

/// How long a temporary file must have stayed unchanged before a save may take it for one a
/// killed save left. Its pid alone does not tell: a writer on another machine sharing the folder
/// (a network home folder) or in another pid namespace has a pid this machine does not know.
constexpr std::int64_t kStaleAfterSeconds = 10 * 60;

/// The folder part of `path` and the name in it, split at the last of the `separators` ("/" on
/// POSIX, "/\\" on Windows): "." for a bare name, the separator itself for a name at the root.
///   ("a/b/c", "/") -> ("a/b", "c")   ("c", "/") -> (".", "c")   ("/c", "/") -> ("/", "c")
std::pair<tarn::fbstring, tarn::fbstring> split_folder(const tarn::fbstring& path,
                                                       const char* separators);

/// The journal beside the file `path`: "<path>.journal".
tarn::fbstring journal_path(const tarn::fbstring& path);

// The recovery record. Written at offset `start` of a file (the end of the old content, or 0 for
// a journal), it is:
//   kMagic (16 bytes, starting with a NUL byte, which the JSON writer never writes: it escapes
//   every control character), NUL padding, the new content, and a footer of kFooterSize bytes
//   (its own magic, the record's start, the content's offset and length, a 64-bit FNV-1a hash
//   of the content and one of the footer's first 40 bytes).
// The content starts at max(start + 16, clear_of), so a save that writes its new content over
// the file from offset 0 up to `clear_of` never overwrites the copy it may still need.
constexpr std::size_t kMagicSize = 16;
constexpr std::size_t kFooterSize = 48;

/// The record's bytes, to be written at offset `start`.
std::string encode_record(std::uint64_t start, std::uint64_t clear_of, std::string_view content);

/// What the bytes of a file (or a journal) hold, and the content a reader takes from them (a
/// view into those bytes: keep them while it is used).
struct Found {
  enum class Kind {
    plain,     // no record: `content` is all the bytes
    complete,  // a whole record ends the bytes (both hashes right): `content` is the one it
               // carries, whatever lies before it (the old content, partly overwritten or not)
    partial,   // the bytes from the first NUL on are the start of a record that was never
               // finished: `content` is the bytes before it, which no save has touched yet
  };
  Kind kind = Kind::plain;
  std::string_view content;
  std::uint64_t start = 0;  // complete, partial: the offset the record was written at
};

/// Classifies `bytes` as above. Examples: "{}" is plain; "{}" + encode_record(2, 9, "{\"a\":1}")
/// is complete with content "{\"a\":1}"; "{}" + the first 30 bytes of that record is partial
/// with content "{}"; "{}\0junk" is plain (the JSON reader then refuses it, as before).
Found classify(std::string_view bytes);

}  // namespace tq::save_format
