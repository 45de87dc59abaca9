// UTF-8 <-> UTF-16 at the Windows system boundary: every text the layer hands to or takes from a
// wide-character call goes through here. Stateless; safe to call from any thread.
#pragma once

#include <string>

namespace tarn {
namespace core {
namespace platform {
namespace windows {

/// `text` (UTF-8) as UTF-16. False, with `*out` left alone, when `text` is not valid UTF-8.
bool to_wide(const std::string& text, std::wstring* out);

/// `text` as UTF-16, "" when it is not valid UTF-8 (for calls where an empty text fails as well).
std::wstring wide(const std::string& text);

/// `text` (UTF-16) as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(const wchar_t* text, std::size_t length);
std::string utf8(const std::wstring& text);

/// A GetLastError value as errno would say it, for the layer's errno contracts: ENOENT for the
/// missing file and path errors, EACCES for refused access and sharing, EEXIST, ENOSPC, EINVAL
/// for bad parameters and names, EBADF, ENOMEM, EIO otherwise.
int errno_of(unsigned long error);

}  // namespace windows
}  // namespace platform
}  // namespace core
}  // namespace tarn
