// The user's home folder: the HOME variable, else the user database; on Windows USERPROFILE,
// else the profile known folder. Stateless; safe to call from any thread (the user database is
// read with the re-entrant lookup).
#pragma once

#include "core/conv.h"

namespace tarn {
namespace core {
namespace platform {

/// The value of HOME when it is set and not empty; otherwise the home folder that the user
/// database records for the real user id; otherwise (no entry, or an empty one) "".
/// On Windows: USERPROFILE when set and not empty, else SHGetKnownFolderPath(FOLDERID_Profile),
/// read as UTF-16 and returned in UTF-8 with "/" separators ("C:/Users/Zoë"); "" when neither
/// answers.
fbstring home_dir();

}  // namespace platform
}  // namespace core
}  // namespace tarn
