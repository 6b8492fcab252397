#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/biquad.h"
#include "dsp/range_check.h"
#include "dsp/runtime_dsp.h"
#include "json/json.h"

namespace kova::audio {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

BasicDsp flat() { return BasicDsp{0.0, {}, true, -0.1, {}}; }

// "ok" or "code: message" of a chain build.
std::string build(const BasicDsp& dsp, std::uint32_t rate = 48000) {
  auto chain = build_dsp_chain(dsp, std::nullopt, rate);
  return chain ? "ok" : chain.error().code + ": " + chain.error().message;
}

BasicDsp with_filter(PeakingFilter f) {
  BasicDsp d = flat();
  d.filters.push_back(f);
  return d;
}

BasicDsp with_band(DynamicBand b) {
  BasicDsp d = flat();
  d.dynamic_bands.push_back(b);
  return d;
}

constexpr const char* kFrequency = "dsp_frequency: 实时 DSP 频率必须落在 20 Hz 到 Nyquist 前安全范围";
constexpr const char* kQ = "dsp_q: 实时 DSP Q 值必须在 0.25–8.0";
constexpr const char* kGain = "dsp_gain: gain_db 必须为 -6..6 的有限数值";
constexpr const char* kPreamp = "dsp_gain: preamp_db 必须为 -24..0 的有限数值";
constexpr const char* kCeiling = "dsp_gain: peak_ceiling_dbfs 必须为 -12..-0.1 的有限数值";
constexpr const char* kDynamic = "dynamic_range: 动态频段阈值或衰减范围无效";

TEST(DspParamsTest, RangesAndTheirOrder) {
  struct Case {
    BasicDsp dsp;
    std::uint32_t rate;
    std::string expected;
  };
  BasicDsp twelve = flat();
  twelve.filters.assign(12, PeakingFilter{1000, 1, 1});
  BasicDsp thirteen = flat();
  thirteen.filters.assign(7, PeakingFilter{1000, 1, 1});
  thirteen.dynamic_bands.assign(6, DynamicBand{1000, 1, -20, -3});
  BasicDsp unlinked = flat();
  unlinked.stereo_linked_dynamics = false;
  BasicDsp everything_wrong = thirteen;
  everything_wrong.preamp_db = 3;
  const Case cases[] = {
      {with_filter({20000, 1, 0}), 48000, "ok"},
      {with_filter({19845, 1, 0}), 44100, "ok"},
      {with_filter({19845.001, 1, 0}), 44100, kFrequency},
      {with_filter({3600, 1, 0}), 8000, "ok"},
      {with_filter({3600.01, 1, 0}), 8000, kFrequency},
      {with_filter({20, 1, 0}), 48000, "ok"},
      {with_filter({19.999, 1, 0}), 48000, kFrequency},
      {with_filter({1000, 0.25, 0}), 48000, "ok"},
      {with_filter({1000, 8.0, 0}), 48000, "ok"},
      {with_filter({1000, 0.249, 0}), 48000, kQ},
      {with_filter({1000, 8.01, 0}), 48000, kQ},
      // The gain is tested before the frequency.
      {with_filter({10, 1, 7}), 48000, kGain},
      {with_filter({1000, 1, -6}), 48000, "ok"},
      {twelve, 48000, "ok"},
      {thirteen, 48000, "dsp_filter_limit: 实时 DSP 均衡器数量超过固定上限"},
      {BasicDsp{0, {}, true, -12, {}}, 48000, "ok"},
      {BasicDsp{-24, {}, true, -0.1, {}}, 48000, "ok"},
      {BasicDsp{0, {}, true, 0, {}}, 48000, kCeiling},
      {BasicDsp{0.5, {}, true, -0.1, {}}, 48000, kPreamp},
      {with_band({1000, 1, -20, 0}), 48000, "ok"},
      {with_band({1000, 1, -81, -3}), 48000, kDynamic},
      {with_band({1000, 1, -20, -6.5}), 48000, kDynamic},
      {with_band({30000, 1, -20, -3}), 48000, kFrequency},
      {flat(), 7999, "dsp_sample_rate: DSP 采样率超出支持范围"},
      {flat(), 192001, "dsp_sample_rate: DSP 采样率超出支持范围"},
      {flat(), 192000, "ok"},
      {unlinked, 48000, "dsp_stereo_link_required: 实时 DSP 必须保持左右声道联动"},
      // The sample rate is checked first, then the link, then the count.
      {everything_wrong, 7000, "dsp_sample_rate: DSP 采样率超出支持范围"},
      {everything_wrong, 48000, "dsp_filter_limit: 实时 DSP 均衡器数量超过固定上限"},
  };
  for (const auto& c : cases) EXPECT_EQ(build(c.dsp, c.rate), c.expected) << json::write_compact(basic_dsp_json(c.dsp)) << " @" << c.rate;
}

TEST(DspParamsTest, NonFiniteValuesFailEveryRange) {
  for (double bad : {kNaN, kInf, -kInf}) {
    EXPECT_EQ(build(BasicDsp{bad, {}, true, -0.1, {}}), kPreamp);
    EXPECT_EQ(build(BasicDsp{0, {}, true, bad, {}}), kCeiling);
    EXPECT_EQ(build(with_filter({1000, 1, bad})), kGain);
    EXPECT_EQ(build(with_filter({bad, 1, 0})), kFrequency);
    EXPECT_EQ(build(with_filter({1000, bad, 0})), kQ);
    EXPECT_EQ(build(with_band({1000, 1, bad, -3})), kDynamic);
    EXPECT_EQ(build(with_band({1000, 1, -20, bad})), kDynamic);
  }
}

TEST(DspParamsTest, BoundsPrintInTheirShortestForm) {
  EXPECT_EQ(shortest_number_text(-6.0), "-6");
  EXPECT_EQ(shortest_number_text(0.0), "0");
  EXPECT_EQ(shortest_number_text(-0.1), "-0.1");
  EXPECT_EQ(shortest_number_text(9922.5), "9922.5");
  EXPECT_EQ(range_message("threshold_dbfs", -80, 0), "threshold_dbfs 必须为 -80..0 的有限数值");
}

TEST(DspParamsTest, DesignsMatchTheCookbookFormulas) {
  // Computed by hand from the peaking and band-pass formulas in double precision,
  // rounded to single precision.
  auto peaking = biquad_coefficients(PeakingFilter{1000, 1.0, 6.0}, 48000);
  ASSERT_TRUE(peaking);
  EXPECT_EQ(*peaking, (BiquadSection{1.04395306f, -1.89532077f, 0.867722273f, -1.89532077f, 0.911675394f}));
  auto band_pass = band_pass_section(1000, 1.4, 48000);
  ASSERT_TRUE(band_pass);
  EXPECT_EQ(*band_pass, (BiquadSection{0.0445401892f, 0.0f, -0.0445401892f, -1.89457142f, 0.910919607f}));
  // A band-pass never fails on gain; it checks frequency and Q as the peaking design.
  EXPECT_EQ(band_pass_section(10, 1, 48000).error().code, "dsp_frequency");
  EXPECT_EQ(band_pass_section(1000, 9, 48000).error().code, "dsp_q");
  auto flat_section = biquad_coefficients(PeakingFilter{2500, 0.7, 0.0}, 44100);
  ASSERT_TRUE(flat_section);
  EXPECT_EQ(flat_section->b0, 1.0f);
  EXPECT_EQ(flat_section->b1, flat_section->a1);
  EXPECT_EQ(flat_section->b2, flat_section->a2);
}

TEST(DspParamsTest, JsonFormReadsBothFormsAndWritesWithoutEmptyBands) {
  auto read = [](std::string_view text) -> std::string {
    auto v = json::parse(text);
    if (!v) return "syntax: " + v.error().message;
    auto dsp = basic_dsp_from_json(*v);
    return dsp ? json::write_compact(basic_dsp_json(*dsp)) : dsp.error().code + ": " + dsp.error().message;
  };
  EXPECT_EQ(read(R"({"preamp_db":-3,"filters":[],"stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1})"),
            R"({"preamp_db":-3.0,"filters":[],"stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1.0})");
  EXPECT_EQ(read(R"([-3,[[1000,1,2]],true,-1,[{"frequency_hz":100,"q":1,"threshold_dbfs":-20,"max_reduction_db":-3}]])"),
            R"({"preamp_db":-3.0,"filters":[{"frequency_hz":1000.0,"q":1.0,"gain_db":2.0}],)"
            R"("stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1.0,"dynamic_bands":)"
            R"([{"frequency_hz":100.0,"q":1.0,"threshold_dbfs":-20.0,"max_reduction_db":-3.0}]})");
  EXPECT_EQ(read(R"([-3,[],true,-1])"),
            R"({"preamp_db":-3.0,"filters":[],"stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1.0})");
  const char* refused[] = {
      R"({"preamp_db":-3,"filters":[],"stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1,"bypass":true})",
      R"({"preamp_db":-3,"filters":[],"stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1,"dynamic_bands":null})",
      R"([-3,[],true,-1,[],1])",
      R"({"preamp_db":"-3","filters":[],"stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1})",
      R"({"preamp_db":null,"filters":[],"stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1})",
      R"({"preamp_db":-3,"preamp_db":-3,"filters":[],"stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1})",
      R"({"filters":[],"stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1})",
      R"({"preamp_db":-3,"filters":[[1000,1]],"stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1})",
  };
  for (const char* text : refused) EXPECT_TRUE(read(text).starts_with("invalid_json: ")) << text << " → " << read(text);
  EXPECT_TRUE(read(refused[0]).starts_with("invalid_json: unknown field `bypass`, expected one of")) << read(refused[0]);
  EXPECT_TRUE(read(refused[6]).starts_with("invalid_json: missing field `preamp_db`")) << read(refused[6]);
}

}  // namespace
}  // namespace kova::audio
