// Platform-facing helpers: the user's well-known folders and the container folders of sandboxed
// host applications, small file helpers, temporary names, unique identifiers, readable sizes,
// date and time stamps, URL and e-mail escaping, a reversible text scrambling and a monotonic
// clock. Every function may be called from any thread; only `new_guid` keeps state (its
// generator, created once and shared under a lock).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/conv.h"

namespace tarn {
namespace core {

/// The I/O registry's default port (the null port, 0). Kept so that registry lookups name the
/// port the way the system's own interface does.
uint32_t port_value();

namespace utils {

// ---------------------------------------------------------------------------------------------
// Folders. Only text is built: nothing checks that a folder exists.
//
// The home folder is the value of HOME; when HOME is unset or empty, the folder the user database
// records for the user; when there is none, every folder below is "" (never a path relative to
// the working folder or at the filesystem root), and callers must treat "" as "no folder".
// ---------------------------------------------------------------------------------------------

/// The home folder, for example "/Users/u"; "" when there is none.
fbstring get_home_dir();

/// The home folder followed by "/Desktop"; "" when there is no home folder.
fbstring get_desktop_dir();

/// The per-user application-data folder: the home folder followed by
/// "/Library/Application Support/" (with the trailing separator); "" when there is no home folder.
///   HOME=/Users/u -> "/Users/u/Library/Application Support/"
fbstring get_app_data_dir();

/// True when the home folder contains "Library/Containers/", that is when this process runs
/// inside a sandbox container.
///   "/Users/u/Library/Containers/app.id/Data" -> true     "/Users/u" -> false
bool are_we_sandboxed();

/// The application-data folder of the application `name` inside a host application's sandbox
/// container: every "Application Support" in `get_app_data_dir()` is replaced by the container's
/// folder joined with `name` (an empty `name` adds nothing). The trailing separator stays.
/// "" when there is no home folder.
///   HOME=/Users/u, get_app_data_sandbox_free("TarnVistrel") ->
///   "/Users/u/Library/Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/
///    Application Support/TarnVistrel/"
fbstring get_app_data_sandbox_full(const fbstring& name);  ///< DaVinci Resolve, App Store edition
fbstring get_app_data_sandbox_free(const fbstring& name);  ///< DaVinci Resolve, free edition
fbstring get_app_data_sandbox_affi(const fbstring& name);  ///< Affinity Photo

// ---------------------------------------------------------------------------------------------
// Files and names.
// ---------------------------------------------------------------------------------------------

/// True when `path` can be opened for reading. Any failure (missing, no rights, "") gives false.
bool file_exists(const fbstring& path);

/// The parts joined left to right by the rule of `tarn::fs::combine`.
///   {} -> ""     {"a"} -> "a"     {"a", "b", "c"} -> "a/b/c"
fbstring make_path(const fbvector<fbstring>& parts);

/// Inserts every byte of the file at `path` in front of the current contents of `bytes` and
/// returns how many bytes were inserted (the file's size).
/// When the file cannot be opened or read, is a folder, or is larger than 2^31 - 1 bytes, returns
/// 0 and leaves `bytes` unchanged. REQUIRES: `path` is not null.
int32_t read_file(const char* path, fbvector<uint8_t>& bytes);

/// A path in the system's folder for temporary files whose name follows the model
/// "%%%%-%%%%-%%%%-%%%%", each "%" a random lower-case hexadecimal digit. Nothing is created.
/// Throws boost::filesystem::filesystem_error when there is no usable temporary folder.
fbstring temp_filename();

/// A new random (version 4, RFC 4122 variant) identifier in the 36-character form of lower-case
/// hexadecimal digits grouped 8-4-4-4-12, for example "0f8fad5b-d9cb-469f-a165-70867728950e".
/// Throws boost::uuids::entropy_error when the system's random source cannot be read.
fbstring new_guid();

// ---------------------------------------------------------------------------------------------
// Texts.
// ---------------------------------------------------------------------------------------------

/// A readable size with two decimals, a blank and the unit B, KB, MB, GB or TB. Up to 1,024
/// bytes the count is shown in B; above, the count is first shifted down to whole units of the
/// unit below, then divided by 1,024.
///   0 -> "0.00 B"   1024 -> "1024.00 B"   1025 -> "1.00 KB"   1536 -> "1.50 KB"
///   1048576 -> "1.00 MB"   1073741824 -> "1.00 GB"   1099511627776 -> "1.00 TB"
fbstring human_size(uint64_t bytes);

/// Percent-encoding: ASCII letters, digits and "-", ".", "_", "~" are kept; every other byte
/// becomes "%" and two upper-case hexadecimal digits.
///   "a b+c" -> "a%20b%2Bc"     "\xC3\xA9" -> "%C3%A9"
fbstring url_encode(const fbstring& text);

/// `text` with every "+" replaced by "%2B".   "a+b@c.d" -> "a%2Bb@c.d"
fbstring escape_email(const fbstring& text);

/// Writes text.size() scrambled bytes to `out` (no terminator); each byte is shifted by an amount
/// that depends only on its position. REQUIRES: `out` holds at least text.size() bytes.
void encode_str(const fbstring& text, uint8_t* out);

/// Undoes `encode_str`: decode_str(out, text.size()) == text for the `out` it wrote.
/// REQUIRES: `data` holds `length` bytes (may be null when `length` is 0).
fbstring decode_str(const uint8_t* data, size_t length);

// ---------------------------------------------------------------------------------------------
// Date and time stamps, from the system clock in local time. Each has a form that formats a
// given instant instead of now. A date that does not fit its text (a year beyond 9999) gives "".
// ---------------------------------------------------------------------------------------------

using system_timepoint = std::chrono::system_clock::time_point;
/// A system-clock instant with microsecond resolution.
using micro_timepoint =
    std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

/// The local date, "%Y-%m-%d", for example "2024-03-05".
fbstring get_timestamp();
fbstring get_timestamp(system_timepoint now);

/// The local year, "%Y", for example "2024".
fbstring get_year_str();
fbstring get_year_str(system_timepoint now);

/// The local date `days` times 24 hours after (or, for `get_past_timestamp`, before) now,
/// "%Y-%m-%d". Negative `days` count the other way.
fbstring get_future_timestamp(int32_t days);
fbstring get_future_timestamp(int32_t days, system_timepoint now);
fbstring get_past_timestamp(int32_t days);
fbstring get_past_timestamp(int32_t days, system_timepoint now);

/// The local date and time, "%Y-%m-%d-%H%M%S": 7:08:09 on 5 March 2024 -> "2024-03-05-070809".
fbstring get_timestamp_with_time();
fbstring get_timestamp_with_time(system_timepoint now);

/// The local time, "%H:%M:%S", for example "07:08:09".
fbstring get_timestamp_only_time();
fbstring get_timestamp_only_time(system_timepoint now);

/// Midnight-based local instant of the date "%Y-%m-%d" in `text`, converted as if daylight saving
/// time were not in effect (so a summer date gives 01:00 local time where the clock moves an hour
/// in summer). Text that does not match gives whatever the fields read before the mismatch make
/// (the others stay zero); nothing is reported.
system_timepoint string_to_timepoint(const fbstring& text);

/// `point` in UTC, formatted by the standard library's time formatting (as std::put_time). The
/// format "%H:%M:%S.%f" exactly adds "." and the milliseconds with three digits:
///   12:34:56 and 45,600 microseconds -> "12:34:56.045"
/// Any other format is applied as it is, with no fraction. An instant outside the range of the
/// calendar conversion gives "".
fbstring timepoint_to_string(micro_timepoint point, const fbstring& format);

// ---------------------------------------------------------------------------------------------
// Clock and machine.
// ---------------------------------------------------------------------------------------------

/// Always true: the clock needs no preparation.
bool init_clock();

/// Seconds of the raw monotonic uptime clock (nanoseconds / 1e9). Only differences are
/// meaningful.
double get_wall_clock();

/// "MAC-" followed by the machine's hardware UUID in upper case; "" when the machine has no
/// readable identifier.
fbstring get_platform_uuid();

}  // namespace utils
}  // namespace core
}  // namespace tarn
