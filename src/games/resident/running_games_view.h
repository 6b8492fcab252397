#pragma once
// What the resident monitor last saw of the running games, as a measurement compares
// it: the game process ids, one (id, pid, start) entry per session, and whether the
// monitor could read its library. Copied under the read lock; it never scans.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "games/resident/resident_state.h"
#include "json/json.h"

namespace kova::games::resident {

using RunningGameSession = std::tuple<std::string, std::uint32_t, std::uint64_t>;

struct RunningGamesView {
  bool readable = false;
  std::vector<std::uint32_t> pids;
  std::vector<RunningGameSession> sessions;

  // "readable" takes no part: two views of the same games are equal.
  bool same_games(const RunningGamesView& other) const { return pids == other.pids && sessions == other.sessions; }
  bool operator==(const RunningGamesView&) const = default;
};

RunningGamesView running_games_view_of(const ResidentStatus& status);

inline RunningGamesView read_running_games_view(const ResidentState& state) {
  return running_games_view_of(state.status());
}

// The status as the front end receives it.
inline json::Value serialize_resident_status(const ResidentStatus& status) { return json::encode(status); }

}  // namespace kova::games::resident

template <>
struct kova::json::Codec<kova::games::resident::RunningGameSession> {
  static Decoded<kova::games::resident::RunningGameSession> decode(const Value& v) {
    const Array* items = v.as_array();
    if (!items || items->size() != 3) return std::unexpected(invalid_type(v, "a tuple of size 3"));
    auto id = decode_as<std::string>((*items)[0]);
    if (!id) return std::unexpected(id.error());
    auto pid = decode_as<std::uint32_t>((*items)[1]);
    if (!pid) return std::unexpected(pid.error());
    auto start = decode_as<std::uint64_t>((*items)[2]);
    if (!start) return std::unexpected(start.error());
    return kova::games::resident::RunningGameSession{*id, *pid, *start};
  }
  static Value encode(const kova::games::resident::RunningGameSession& s) {
    return Value(Array{Value(std::get<0>(s)), Value(std::get<1>(s)), Value(std::get<2>(s))});
  }
};

template <>
struct kova::json::Record<kova::games::resident::RunningGamesView> {
  static auto layout() {
    using V = kova::games::resident::RunningGamesView;
    return record<V>("RunningGamesView", field("readable", &V::readable), field("pids", &V::pids),
                     field("sessions", &V::sessions));
  }
};
