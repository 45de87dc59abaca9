// Filesystem helpers: a small facade over boost.filesystem (version-3 path rules) that takes and
// returns paths as plain "/"-separated texts. Every function is stateless and may be called from
// any thread; enum_dir calls its callback synchronously on the calling thread.
#pragma once

#include <functional>

#include "core/conv.h"

namespace tarn {
namespace fs {

// ---------------------------------------------------------------------------------------------
// Path texts. No filesystem access, nothing is normalised ("." and "..", doubled and trailing
// separators stay as given), never fail.
// ---------------------------------------------------------------------------------------------

/// Joins the parts left to right. For each later part q: an empty q changes nothing; a q that
/// begins with "/" is appended as it is (it does not replace what came before); otherwise one "/"
/// is appended first when the path so far is not empty and does not end with "/".
///
///   combine("a", "b") == "a/b"      combine("a/", "b") == "a/b"     combine("a", "/b") == "a/b"
///   combine("a/", "/b") == "a//b"   combine("", "b") == "b"         combine("a", "") == "a"
///   combine("a", "", "b") == "a/b"
fbstring combine(const fbstring& a, const fbstring& b);
fbstring combine(const fbstring& a, const fbstring& b, const fbstring& c);
fbstring combine(const fbstring& a, const fbstring& b, const fbstring& c, const fbstring& d);
fbstring combine(const fbstring& a, const fbstring& b, const fbstring& c, const fbstring& d,
                 const fbstring& e);
fbstring combine(const fbstring& a, const fbstring& b, const fbstring& c, const fbstring& d,
                 const fbstring& e, const fbstring& f);

/// Everything before the last element: the last element and the separators in front of it are
/// dropped; when only the root remains of a path that had a last element, "/" is kept.
///   "a/b/c" -> "a/b"   "a/b/" -> "a/b"   "/a" -> "/"   "a" -> ""   "/" -> ""   "" -> ""
fbstring parent_path(const fbstring& p);

/// The last element; a path ending with a separator gives "."; the root alone gives "/".
///   "a/b/c" -> "c"   "a/b/" -> "."   "/" -> "/"   "a/.profile" -> ".profile"   "" -> ""
fbstring filename(const fbstring& p);

/// The filename without the part from its last "." on; "." and ".." are returned unchanged.
///   "a/b.tar.gz" -> "b.tar"   "a/.profile" -> ""   "a/b." -> "b"   "a/b/" -> "."
fbstring stem(const fbstring& p);

/// The filename from its last "." to its end, dot included; empty when the filename has no dot
/// or is "." or "..".
///   "a/b.tar.gz" -> ".gz"   "a/.profile" -> ".profile"   "a/b." -> "."   "a/b/c" -> ""
fbstring extension(const fbstring& p);

/// `p` with its extension (as `extension` defines it) removed from the end; then, when `ext` is
/// not empty, "." (unless `ext` already begins with one) and `ext` appended.
///   ("a/b.txt", "json") -> "a/b.json"   ("a/b.txt", ".json") -> "a/b.json"
///   ("a/b.txt", "") -> "a/b"            ("a/b", "log") -> "a/b.log"
fbstring change_extension(const fbstring& p, const fbstring& ext);

// ---------------------------------------------------------------------------------------------
// Queries. Links are followed. They throw boost::filesystem::filesystem_error (carrying the path
// and the system error) when `p` cannot be examined, except that a missing path or a path
// through something that is not a folder simply gives false.
// ---------------------------------------------------------------------------------------------

/// True when something exists at `p`.
bool exists(const fbstring& p);

/// True when `p` is a folder.
bool is_directory(const fbstring& p);

// ---------------------------------------------------------------------------------------------
// Changes. Each returns true exactly when no error occurred and false otherwise; they never
// throw and log nothing.
// ---------------------------------------------------------------------------------------------

/// Creates the single folder `p`. True also when `p` already is a folder.
bool create_directory(const fbstring& p);

/// Creates `p` and every missing ancestor. True also when `p` already is a folder; false for an
/// empty `p` or when an existing part of the path is not a folder.
bool create_directories(const fbstring& p);

/// Removes the file or empty folder `p`. True also when `p` does not exist; false for a folder
/// that is not empty.
bool remove(const fbstring& p);

/// Removes `p` and, for a folder, everything under it. True also when `p` does not exist.
bool remove_all(const fbstring& p);

/// Renames or moves `from` to `to`.
bool rename(const fbstring& from, const fbstring& to);

/// Copies the regular file `from` to `to`. With `overwrite` an existing `to` is replaced; without
/// it an existing `to` is an error and is left unchanged.
bool copy_file(const fbstring& from, const fbstring& to, bool overwrite);

/// boost.filesystem's general copy with no options: a regular file is copied without
/// overwriting; a folder is copied with its files one level deep. `flag` has no effect.
bool copy(const fbstring& from, const fbstring& to, bool flag);

// ---------------------------------------------------------------------------------------------
// Folder listing and the temporary folder.
// ---------------------------------------------------------------------------------------------

/// Receives the full path of one folder entry.
using EnumDirCallback = std::function<void(const fbstring&)>;

/// Calls `callback` once for each entry (file, folder or link; never "." or "..") of the folder
/// `dir` itself, not of its sub-folders, in the order the operating system lists them. Each path
/// is `dir` joined with the entry's name by the rule of `combine` (a trailing "/" on `dir` is not
/// doubled). An empty `callback` is allowed: the folder is walked and nothing is called.
/// Throws boost::filesystem::filesystem_error when `dir` cannot be opened or read; entries
/// already reported stay reported.
void enum_dir(const fbstring& dir, const EnumDirCallback& callback);

/// The system's folder for temporary files (TMPDIR when set).
/// Throws boost::filesystem::filesystem_error when no usable folder is found.
fbstring get_temp_dir();

}  // namespace fs
}  // namespace tarn
