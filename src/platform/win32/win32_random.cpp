#include "platform/win32/win32_random.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

namespace kova::platform::win32 {

void Win32Random::fill(std::span<std::uint8_t> out) {
  // One call takes at most a ULONG of bytes.
  constexpr std::size_t kMostPerCall = 1u << 30;
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t part = std::min(kMostPerCall, out.size() - done);
    // The system generator does not fail; if it ever did, nothing random could be
    // handed out, so the process ends rather than hand out predictable bytes.
    if (BCryptGenRandom(nullptr, out.data() + done, static_cast<ULONG>(part),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
      std::abort();
    done += part;
  }
}

}  // namespace kova::platform::win32
