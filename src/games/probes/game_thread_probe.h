#pragma once
// Raising one analysed thread of a running game on the user's confirmation is allowed
// only under the thread mode "confirm", which the policy store never yields: the probe
// bounds its time, settles left thread journals, reads the policy and refuses, with no
// thread changed. The journals it settles are thread priorities to put back, each only
// on that very thread and only while it still holds the raised value.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/probes/probe_journal.h"
#include "json/record.h"

namespace kova::games::probes {

inline constexpr std::string_view kThreadProbeFolder = "runtime-thread-probe-journal";

struct ThreadProbeJournal {
  std::uint32_t schema = 1;
  std::string game_id;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::uint32_t tid = 0;
  std::uint64_t thread_creation_time = 0;
  std::int32_t original_priority = 0;
  std::uint64_t saved_at = 0;

  static auto json_record() {
    using J = ThreadProbeJournal;
    using json::field;
    return json::record<J>("ThreadPriorityJournal", field("schema", &J::schema), field("game_id", &J::game_id),
                           field("pid", &J::pid), field("creation_time", &J::creation_time), field("tid", &J::tid),
                           field("thread_creation_time", &J::thread_creation_time),
                           field("original_priority", &J::original_priority), field("saved_at", &J::saved_at));
  }
};

// Always a message in this build.
Result<void> probe_game_thread_above_normal(GamesContext& context, std::string_view game_id,
                                            std::string_view analysis_id, std::uint32_t tid,
                                            std::uint8_t hold_seconds);

Result<void> restore_thread_probe_journal(platform::Platform& platform, const RuntimeWriteGuard& held);

}  // namespace kova::games::probes
