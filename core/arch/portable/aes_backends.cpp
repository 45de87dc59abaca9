// Targets without AES instructions: only the table backend exists, so these are never chosen
// (AES::backend_available is false for every other backend).
#include <cstdlib>

#include "core/aes.h"

namespace tarn::core {

std::uint8_t* AES::FastEncrypt(Op, const std::uint8_t[], std::uint32_t, const std::uint8_t[],
                               const std::uint8_t*, std::uint32_t&) const {
  std::abort();
}

void AES::FastDecrypt(Op, const std::uint8_t[], std::uint32_t, const std::uint8_t[],
                      const std::uint8_t*, std::uint8_t[]) const {
  std::abort();
}

}  // namespace tarn::core
