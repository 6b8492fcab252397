// The measurement context: what a state check turns on, and which condition decides
// comparability when several hold.
#include <gtest/gtest.h>

#include "measure/resource/resource_context.h"

namespace kova::measure {
namespace {

using WP = WindowPresentation;

// Feeds window states and views of the running games into a ResourceMeasurement and checks the
// flags and the verdict that come out. new_measurement stores the state before sampling,
// observe_measurement_conditions compares each later state with it and turns flags on, and
// comparison_exclusion_text then settles eligibility and reason from the flags. view() builds the
// game views; its defaults stand for a machine with no game running.
RunningGamesView view(bool readable, std::vector<std::uint32_t> pids = {},
                      std::vector<games::resident::RunningGameSession> sessions = {}) {
  return {readable, std::move(pids), std::move(sessions)};
}

TEST(ResourceContext, ViewsEqualIgnoringReadableAndAGameStartingDuringSamplingChangesGames) {
  const RunningGamesView before = view(true, {4100}, {{"g1", 4100, 1700}});
  ResourceMeasurement m = new_measurement(SampleMode::Tray, WP::Hidden, before, 30000);
  observe_measurement_conditions(m, WP::Hidden, view(true, {4100}, {{"g1", 4100, 1700}}));
  EXPECT_FALSE(m.games_changed);

  ResourceMeasurement unread = new_measurement(SampleMode::Tray, WP::Hidden, before, 30000);
  // The same games with only readable turned off: this must count as unreadable, not as a change
  // of games, or one failed read would be reported as a game starting or ending.
  observe_measurement_conditions(unread, WP::Hidden, view(false, {4100}, {{"g1", 4100, 1700}}));
  EXPECT_FALSE(unread.games_changed);
  EXPECT_TRUE(unread.games_unreadable);

  observe_measurement_conditions(m, WP::Hidden, view(true, {4100, 5200}, {{"g1", 4100, 1700}, {"g2", 5200, 1800}}));
  // The games are back to what they were at the start, yet the change seen in between still
  // counts.
  observe_measurement_conditions(m, WP::Hidden, before);
  EXPECT_TRUE(m.games_changed) << "flags only turn on";
  EXPECT_EQ(m.games, before) << "the view from before sampling is kept";
}

TEST(ResourceContext, FirstMatchingRowDecidesEligibility) {
  struct Case {
    const char* name;
    SampleMode mode;
    WP initial;
    WP seen;
    // Applies to the view seen during sampling; the view before it is readable in each case.
    bool readable_later;
    bool game_starts;
    bool metrics_complete;
    bool eligible;
    const char* reason;
  };
  // In the first four rows a later condition holds as well, so the reason shows which one wins.
  // The first has an unreadable view, a changed window and a new game at once, and the unreadable
  // view decides. In the minimised row the window never changes, but Minimized isn't a state a
  // visible measurement accepts.
  const Case cases[] = {
      {"unreadable beats window change", SampleMode::Tray, WP::Hidden, WP::ShownForeground, false, true, true, false,
       "游戏会话读取异常，未纳入对比"},
      {"window change beats games", SampleMode::Tray, WP::Hidden, WP::ShownBackground, true, true, true, false,
       "采样期间窗口状态变化，未纳入对比"},
      {"games change", SampleMode::Visible, WP::ShownBackground, WP::ShownBackground, true, true, false, false,
       "采样期间游戏会话变化，未纳入对比"},
      {"minimised visible start", SampleMode::Visible, WP::Minimized, WP::Minimized, true, false, false, false,
       "窗口未处于所选状态，未纳入对比"},
      {"incomplete metrics", SampleMode::Visible, WP::ShownForeground, WP::ShownForeground, true, false, false, false,
       "进程树变化或指标读取不完整，未纳入对比"},
      {"stable background panel", SampleMode::Visible, WP::ShownBackground, WP::ShownBackground, true, false, true,
       true, "状态稳定；不同游戏会话或采样条件不能直接比较"},
  };
  for (const Case& c : cases) {
    ResourceMeasurement m = new_measurement(c.mode, c.initial, view(true), 10000);
    observe_measurement_conditions(m, c.seen, c.game_starts ? view(c.readable_later, {77}, {{"g", 77, 1}})
                                                            : view(c.readable_later));
    // Called for its effect on the measurement, whose eligible flag and reason are checked next.
    comparison_exclusion_text(m, c.metrics_complete);
    EXPECT_EQ(m.comparison_eligible, c.eligible) << c.name;
    EXPECT_EQ(m.reason, c.reason) << c.name;
    // The last window state seen is kept whatever the verdict is.
    EXPECT_EQ(m.final_state, c.seen) << c.name;
  }
}

TEST(ResourceContext, WritesModeAndPresentationNamesAndReadsOnlyTheTwoModes) {
  ResourceMeasurement m = new_measurement(SampleMode::Tray, WP::Hidden, view(true, {9}, {{"id", 9, 5}}), 30000);
  observe_measurement_conditions(m, WP::Minimized, view(true, {9}, {{"id", 9, 5}}));
  // Hidden is written as "tray", and a session as an array, not an object. No verdict was asked
  // for, so the measurement is still not eligible and its reason is empty.
  EXPECT_EQ(json::to_compact(m),
            R"({"mode":"tray","initial":"tray","final_state":"minimized","window_changed":true,"games_changed":false,)"
            R"("games":{"readable":true,"pids":[9],"sessions":[["id",9,5]]},"games_unreadable":false,)"
            R"("comparison_eligible":false,"reason":"","settle_ms":30000})");
  EXPECT_EQ(*json::decode_text<SampleMode>(R"("visible")"), SampleMode::Visible);
  // Names are matched with their case, so a capital T is refused, and the message lists what is
  // accepted.
  auto refused = json::decode_text<SampleMode>(R"("Tray")");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("`visible` or `tray`"), std::string::npos) << refused.error().message;
}

}  // namespace
}  // namespace kova::measure
