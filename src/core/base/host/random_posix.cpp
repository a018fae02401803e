#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "core/base/random.hpp"

namespace pelmor::base {

Result<void, RandomError> fill_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked for large requests or when a signal
    // arrives; keep going until the buffer is full.
    const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      return Unexpected(
          RandomError{error, std::string("getrandom failed: ") + std::strerror(error)});
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace pelmor::base
