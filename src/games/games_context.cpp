#include "games/games_context.h"

#include "games/cpu_sets/cpu_set_reader.h"
#include "games/probes/thread_analysis_record.h"

namespace kova::games {

GamesContext games_context(platform::Platform& platform, storage::AtomicWriter& writer, GamesProcessState& state) {
  return {platform, writer, state, [&platform] { return read_cpu_set_topology(platform.cpu_sets); },
          [&platform](std::string_view game_id, std::string_view analysis_id, std::uint32_t tid) -> Result<void> {
            auto confirmed = probes::validate_thread_confirmation(platform, game_id, analysis_id, tid);
            if (!confirmed) return std::unexpected(confirmed.error());
            return {};
          }};
}

Result<void> no_thread_analysis(std::string_view, std::string_view, std::uint32_t) {
  return fail("没有可用的线程分析结果，请重新分析");
}

std::uint64_t unix_seconds(platform::Clock& clock) {
  const std::uint64_t now = clock.precise_filetime();
  if (now < platform::kFiletimeUnixEpoch) return 0;
  return (now - platform::kFiletimeUnixEpoch) / 10'000'000;
}

}  // namespace kova::games
