// The user's home folder: the HOME variable, else the user database. Stateless; safe to call
// from any thread (the user database is read with the re-entrant lookup).
#pragma once

#include "core/conv.h"

namespace tarn {
namespace core {
namespace platform {

/// The value of HOME when it is set and not empty; otherwise the home folder that the user
/// database records for the real user id; otherwise (no entry, or an empty one) "".
fbstring home_dir();

}  // namespace platform
}  // namespace core
}  // namespace tarn
