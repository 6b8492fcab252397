// The winning binding among running games, and the managed-route gate.
#include <gtest/gtest.h>

#include "route/auto_binding.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace {

// The name is derived from the id, so an expected list of names shows which games it means. The
// UUID is the same for all candidates, leaving id and priority as the differences.
RouteBindingCandidate candidate(std::string game_id, std::uint8_t priority) {
  return {game_id, "名 " + game_id, *parse_uuid("6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f"), priority};
}

TEST(AutoBindingTest, ChoiceTable) {
  struct Case {
    const char* what;
    std::vector<RouteBindingCandidate> candidates;
    RouteBindingChoice expected;
  };
  // A single top priority wins and the others are listed by name; a shared top priority is a
  // conflict that leaves lower ones out, as 9/9/3 names a and b but not c. Conflict names come out
  // in id order, whatever the input order. A repeated game counts once, so it does not conflict
  // with itself. In the last case byte C3 sorts after z (7A); compared as signed char it would be
  // negative and come first.
  const Case cases[] = {
      {"none", {}, NoRouteBinding{}},
      {"one", {candidate("a", 1)}, ChosenRouteBinding{candidate("a", 1), {}}},
      {"5/9/5",
       {candidate("b", 5), candidate("a", 9), candidate("c", 5)},
       ChosenRouteBinding{candidate("a", 9), {"名 b", "名 c"}}},
      {"9/9/3",
       {candidate("b", 9), candidate("a", 9), candidate("c", 3)},
       RouteBindingConflict{{"名 a", "名 b"}, 9}},
      {"the same game twice",
       {candidate("a", 9), candidate("a", 9), candidate("b", 2)},
       ChosenRouteBinding{candidate("a", 9), {"名 b"}}},
      {"a prefix first",
       {candidate("abc", 4), candidate("ab", 4)},
       RouteBindingConflict{{"名 ab", "名 abc"}, 4}},
      {"bytes as unsigned",
       {candidate("\xC3\xA9", 1), candidate("z", 1)},
       RouteBindingConflict{{"名 z", "名 \xC3\xA9"}, 1}},
  };
  for (const Case& c : cases) EXPECT_TRUE(pick_route_binding(c.candidates) == c.expected) << c.what;
}

TEST(AutoBindingTest, TheManagedRouteGateRefusesWhateverTheSwitchSays) {
  for (bool diagnostics : {false, true}) {
    auto refused = managed_route_unavailable(false, diagnostics);
    ASSERT_FALSE(refused);
    EXPECT_EQ(testing::shown(refused.error()),
              "managed_route_unavailable: "
              "游戏音频自动接管尚未实现；双端点副本仅限显式启用的开发诊断，不作为正式实时增强");
  }
  EXPECT_TRUE(managed_route_unavailable(true, true));
}

}  // namespace
}  // namespace kova::audio
