// The benefit verdict over hand-built rounds: which inputs can be judged at all, the
// strict p99 limit against the A/A noise, the inclusive guard bands, and that only
// positions, never labels, give a round its role.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tuning/intel_vav_game_session/benefit_verdict.h"
#include "unit/tuning/vav_game_round_fixture.h"

namespace kova::tuning::vav {
namespace {

using testing::RoundValues;
using testing::six_rounds;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// B rounds 0.5 ms faster at p99 than identical A rounds: a benefit on its own.
RoundValues faster_b() {
  RoundValues b;
  b.p99_ms = 11.5;
  return b;
}

TEST(VavGameVerdictTest, DecidesEachCaseByPositionNoiseAndBands) {
  struct Case {
    const char* what;
    std::function<std::vector<GameRoundRecord>()> rounds;
    std::string_view decision;
  };
  const auto with = [](std::function<void(std::vector<GameRoundRecord>&)> change) {
    return [change] {
      auto rounds = six_rounds({}, faster_b());
      change(rounds);
      return rounds;
    };
  };
  const auto b_with = [](std::function<void(RoundValues&)> change) {
    return [change] {
      RoundValues b = faster_b();
      change(b);
      return six_rounds({}, b);
    };
  };
  const Case cases[] = {
      {"a clear benefit", with([](auto&) {}), kCandidateBenefit},
      {"five rounds", with([](auto& r) { r.pop_back(); }), kInconclusive},
      {"seven rounds", with([](auto& r) { r.push_back(r.front()); }), kInconclusive},
      {"299 frames", with([](auto& r) { r[3].capture.frame_samples = 299; }), kInconclusive},
      {"300 frames", with([](auto& r) { r[3].capture.frame_samples = 300; }), kCandidateBenefit},
      {"median 0", with([](auto& r) { r[0].capture.frame.median_frame_ms = 0; }), kInconclusive},
      {"p99 negative", with([](auto& r) { r[2].capture.frame.p99_frame_ms = -11.5; }),
       kInconclusive},
      {"p99.9 NaN", with([](auto& r) { r[5].capture.frame.p999_frame_ms = kNaN; }), kInconclusive},
      {"p99 infinite", with([](auto& r) { r[1].capture.frame.p99_frame_ms = kInfinity; }),
       kInconclusive},
      {"temperature NaN", with([](auto& r) { r[4].capture.temperature_p95_c = kNaN; }),
       kInconclusive},
      {"clock infinite", with([](auto& r) { r[0].capture.effective_clock_mhz = -kInfinity; }),
       kInconclusive},
      {"negative residual and clock are valid",
       with([](auto& r) {
         for (auto& round : r) {
           round.capture.power_residual_w = -3.5;
           round.capture.effective_clock_mhz = -1;
         }
       }),
       kCandidateBenefit},
      // All noise 0: the limit is -0.25 ms, and the comparison is strict.
      {"exactly 0.25 ms faster", b_with([](RoundValues& b) { b.p99_ms = 11.75; }),
       kNoMaterialBenefit},
      {"0.26 ms faster", b_with([](RoundValues& b) { b.p99_ms = 11.74; }), kCandidateBenefit},
      {"the A/A noise widens the limit",
       with([](auto& r) { r[1].capture.frame.p99_frame_ms = 12.2; }), kNoMaterialBenefit},
      {"faster in round 2 only", with([](auto& r) { r[4].capture.frame.p99_frame_ms = 12.0; }),
       kNoMaterialBenefit},
      {"temperature exactly on the band", b_with([](RoundValues& b) { b.temperature_c = 71.0; }),
       kCandidateBenefit},
      {"temperature 0.001 over the band",
       b_with([](RoundValues& b) { b.temperature_c = 71.001; }), kNoMaterialBenefit},
      {"cooler B rounds pass", b_with([](RoundValues& b) { b.temperature_c = 40; }),
       kCandidateBenefit},
      {"power residual on the band", b_with([](RoundValues& b) { b.power_residual_w = 3.5; }),
       kCandidateBenefit},
      {"power residual over the band", b_with([](RoundValues& b) { b.power_residual_w = 3.51; }),
       kNoMaterialBenefit},
      {"p99.9 over the band", b_with([](RoundValues& b) { b.p999_ms = 16.51; }),
       kNoMaterialBenefit},
      {"median over the band", b_with([](RoundValues& b) { b.median_ms = 8.21; }),
       kNoMaterialBenefit},
      {"only one B round over a band",
       with([](auto& r) { r[4].capture.frame.median_frame_ms = 8.3; }), kNoMaterialBenefit},
      {"labels are ignored",
       with([](auto& r) {
         for (auto& round : r) round.variant = "X";
       }),
       kCandidateBenefit},
      {"A labels on the B positions are still judged as B",
       with([](auto& r) {
         r[2].variant = "A";
         r[0].variant = "B";
       }),
       kCandidateBenefit},
  };
  const std::string inconclusive =
      "收益验证需要完整的 A-A-B-A-B-A 六次有效游戏样本，每次至少 300 帧";
  for (const Case& c : cases) {
    const auto rounds = c.rounds();
    const VavGameBenefitVerdict verdict = decide_vav_game_benefit(rounds);
    EXPECT_EQ(verdict.decision, c.decision) << c.what;
    if (c.decision == kInconclusive) {
      EXPECT_EQ(verdict.detail, inconclusive) << c.what;
    }
  }
}

TEST(VavGameVerdictTest, EachDecisionCarriesItsOwnText) {
  EXPECT_EQ(decide_vav_game_benefit(six_rounds({}, faster_b())).detail,
            "两次 B 相对相邻 A 的 p99 帧时间均改善超过 A/A 噪声两倍加 0.25 ms，且帧中位数、p99.9、"
            "温度与功耗残差未越过预注册保护带；可进入独立长时稳定性验收");
  EXPECT_EQ(decide_vav_game_benefit(six_rounds({}, {})).detail,
            "B 未同时满足两次可重复的 p99 帧时间改善及帧时间、温度、功耗保护带；保持原始 Vav2，"
            "不作最佳参数结论");
}

}  // namespace
}  // namespace kova::tuning::vav
