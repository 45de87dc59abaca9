// Free functions over text: allocation-free printf-style formatting into a shared ring, UTF-8 and
// wide-text conversion, case mapping, searching, splitting, joining, file load/save and more.
// `string_fmt` is safe from any thread (each call gets its own area of the ring); `random_string`
// is for one thread at a time; every other function touches only its arguments.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/conv.h"

namespace tarn::core::string_utils {

/// Size of the formatting ring (1 MiB); the position counter is masked with `kStringRingMask`.
inline constexpr std::size_t kStringRingSize = 1u << 20;
inline constexpr std::uint32_t kStringRingMask = 0xFFFFF;
/// Most bytes one `string_fmt` call writes: 1,023 characters and the terminating zero.
inline constexpr std::size_t kStringFmtLimit = 1024;

/// The process-wide scratch area of `string_fmt`: the ring plus a tail of `kStringFmtLimit`
/// bytes, so a write of up to 1,024 bytes starting anywhere in the ring stays inside the area.
extern char string_buffer[kStringRingSize + kStringFmtLimit];

/// Position counter of the ring. Only grows (wrapping at 2^32, a multiple of the ring size);
/// its low 20 bits select the next write position. Read it to observe how far calls advanced.
extern std::atomic<std::uint32_t> string_idx;

/// Formats like printf into the shared ring and returns the zero-terminated text there.
/// Output is cut to 1,023 characters. Each call advances `string_idx` by min(n, 1023) + 1, n being
/// vsnprintf's result as an unsigned number (so an encoding error advances by 1,024 and yields
/// the empty text). Concurrent calls receive disjoint areas. The text stays valid until later
/// calls have consumed about 1 MiB of the ring; copy it to keep it longer.
/// Never allocates, never throws.
///   string_fmt("%d MB", 12) -> "12 MB" (counter + 6)
const char* string_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Decodes strict UTF-8 into one `wchar_t` per code point. "" -> L"".
/// Throws (all derived from std::exception, no partial result): utf8::invalid_utf8 ("Invalid
/// UTF-8") for a bad or overlong byte, utf8::not_enough_room ("Not enough space") for a
/// truncated sequence, utf8::invalid_code_point ("Invalid code point") for an encoded surrogate
/// or a value above U+10FFFF.
std::wstring string_to_wide(const fbstring& text);

/// Encodes each `wchar_t` as one code point in UTF-8.
/// Throws utf8::invalid_code_point (derived from std::exception) for a surrogate, a value above
/// U+10FFFF or a negative value; no partial result.
fbstring wide_to_string(const std::wstring& wide);

/// Byte-wise case mapping through the global locale (`std::locale()`); under the classic locale
/// only ASCII letters change and multi-byte UTF-8 sequences pass unchanged.
fbstring to_lower(const fbstring& text);
fbstring to_upper(const fbstring& text);

/// True when `needle` occurs in `text`; an empty needle always occurs.
bool contains(const fbstring& text, const fbstring& needle);

/// Byte-wise prefix / suffix tests. An empty prefix or suffix is always true; one longer than the
/// text is false.
bool starts_with(const fbstring& text, const fbstring& prefix);
bool ends_with(const fbstring& text, const fbstring& suffix);

/// Splits at every non-overlapping occurrence of the whole `separator` string, left to right;
/// empty stretches are kept.
///   split("a,,b", ",") -> {"a", "", "b"}     split("a,b,", ",") -> {"a", "b", ""}
///   split("", ",") -> {""}                   split("abc", "") -> {"abc"}
///   split("a--b", "--") -> {"a", "b"}
std::vector<fbstring> split(const fbstring& text, const fbstring& separator);

/// The parts with `separator` between neighbours. join({}, ",") -> ""; join({"a"}, ",") -> "a";
/// join({"a", "b"}, ", ") -> "a, b".
fbstring join(const std::vector<fbstring>& parts, const fbstring& separator);

/// Wraps raw bytes into text: "!!" followed by the bytes one for one (zero bytes included).
///   bytes2str({0x41, 0x00}) -> "!!A\0"
fbstring bytes2str(const std::vector<std::uint8_t>& bytes);

/// Inverse of `bytes2str`: drops the first two characters (not inspected) and returns the rest as
/// bytes. "!!" -> {}. Throws std::length_error when the text is shorter than two characters.
std::vector<std::uint8_t> str2bytes(const fbstring& text);

/// Reads the whole file as bytes (no newline translation). Returns "" when the file cannot be
/// opened or read; an empty file also gives "".
fbstring load_file(const fbstring& path);

/// Creates or truncates the file at `path` and writes `contents`. Returns true when the file was
/// opened and every byte written; false otherwise (never throws).
bool save_file(const fbstring& contents, const fbstring& path);

/// Replaces every non-overlapping occurrence of `search`, found left to right, by `replacement`;
/// replaced text is not searched again. An empty `search` changes nothing.
///   replace_all_copy("aaa", "aa", "b") -> "ba"
fbstring replace_all_copy(const fbstring& text, const fbstring& search,
                          const fbstring& replacement);
/// Same as `replace_all_copy`, changing `text` in place.
void replace_all(fbstring& text, const fbstring& search, const fbstring& replacement);

/// `length` characters drawn uniformly from "0-9a-zA-Z" with a process-wide mt19937 seeded once
/// from /dev/urandom. Not safe to call from several threads at once.
fbstring random_string(std::size_t length);

/// True when the whole address matches (\w+)(\.|_|\+)?(\w*)@(\w+)(\.(\w+))+ (ECMAScript, \w being
/// ASCII letters, digits and "_"). "john.doe@mail.com" -> true; "john@localhost" -> false;
/// a null pointer -> false.
bool is_email_valid(const char* address);

/// Doubles every apostrophe: "it's" -> "it''s".
fbstring escape_quotes(const fbstring& text);

}  // namespace tarn::core::string_utils
