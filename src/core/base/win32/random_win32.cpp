#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>

#include "core/base/random.hpp"

namespace pelmor::base {

Result<void, RandomError> fill_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // BCryptGenRandom takes a ULONG length; larger buffers go in pieces.
    const std::size_t piece = std::min<std::size_t>(out.size() - done, 0x40000000);
    const NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done),
                        static_cast<ULONG>(piece), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      char text[64];
      std::snprintf(text, sizeof text, "BCryptGenRandom failed: NTSTATUS 0x%08lX",
                    static_cast<unsigned long>(status));
      return Unexpected(RandomError{static_cast<std::int64_t>(status), text});
    }
    done += piece;
  }
  return {};
}

}  // namespace pelmor::base
