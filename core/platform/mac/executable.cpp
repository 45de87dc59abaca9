#include "core/platform/executable.h"

#include <mach-o/dyld.h>
#include <stdlib.h>

namespace tarn {
namespace core {
namespace platform {

fbstring executable_path() { return detail::executable_path_from(_NSGetExecutablePath, realpath); }

}  // namespace platform
}  // namespace core
}  // namespace tarn
