#include "platform/posix/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace kova::platform::posix {

void SystemRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // like ProcessPrng, this source has no failure the caller could handle
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace kova::platform::posix
