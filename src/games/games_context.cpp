#include "games/games_context.h"

namespace kova::games {

std::uint64_t unix_seconds(platform::Clock& clock) {
  const std::uint64_t now = clock.precise_filetime();
  if (now < platform::kFiletimeUnixEpoch) return 0;
  return (now - platform::kFiletimeUnixEpoch) / 10'000'000;
}

}  // namespace kova::games
