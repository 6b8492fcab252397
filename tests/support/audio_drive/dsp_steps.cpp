#include "support/audio_drive/dsp_steps.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/runtime_dsp.h"
#include "route/runtime_metrics.h"
#include "json/json.h"

namespace kova::testing {
namespace {

using json::Value;
using namespace audio;

Value dsp_error_answer(const EngineError& e) { return Value::object({{"error", engine_error_json(e)}}); }
Value dsp_value_answer(Value v) { return Value::object({{"value", std::move(v)}}); }

Value section_json(const BiquadSection& s) {
  return Value::object({{"b0", static_cast<double>(s.b0)},
                        {"b1", static_cast<double>(s.b1)},
                        {"b2", static_cast<double>(s.b2)},
                        {"a1", static_cast<double>(s.a1)},
                        {"a2", static_cast<double>(s.a2)}});
}

Result<double> number(const Value& step, const char* name) {
  const Value* v = step.find(name);
  if (!v || !v->as_f64()) return fail(std::string("步骤缺少数值 \"") + name + "\"");
  return *v->as_f64();
}

Result<std::uint32_t> rate_of(const Value& step) {
  const Value* v = step.find("sample_rate");
  if (!v || !v->as_u64() || *v->as_u64() > UINT32_MAX) return fail("步骤缺少 \"sample_rate\"");
  return static_cast<std::uint32_t>(*v->as_u64());
}

// The input signal, interleaved stereo.
Result<std::vector<float>> input_signal(const Value* input, std::uint32_t rate) {
  const Value* frames = input ? input->find("frames") : nullptr;
  if (!frames || !frames->as_u64() || *frames->as_u64() > 10'000'000) return fail("\"input\" 需要 \"frames\"");
  std::vector<float> out(2 * *frames->as_u64());
  if (const Value* sine = input->find("sine")) {
    const double f = sine->find("frequency_hz") ? sine->find("frequency_hz")->as_f64().value_or(1000) : 1000;
    const double a = sine->find("amplitude") ? sine->find("amplitude")->as_f64().value_or(0.5) : 0.5;
    for (std::size_t i = 0; i < out.size() / 2; ++i)
      out[2 * i] = out[2 * i + 1] = static_cast<float>(a * std::sin(6.283185307179586 * f * i / rate));
    return out;
  }
  if (const Value* noise = input->find("noise")) {
    std::uint32_t seed = noise->find("seed") ? static_cast<std::uint32_t>(noise->find("seed")->as_u64().value_or(1)) : 1;
    const double a = noise->find("amplitude") ? noise->find("amplitude")->as_f64().value_or(0.5) : 0.5;
    for (float& v : out) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(a * (2.0 * (seed >> 8) / static_cast<double>(1u << 24) - 1.0));
    }
    return out;
  }
  return fail("\"input\" 需要 \"sine\" 或 \"noise\"");
}

// The step's "reference", absent or null for none.
EngineResult<std::optional<RealtimeReference>> reference_of(const Value& step) {
  const Value* v = step.find("reference");
  if (!v || v->is_null()) return std::optional<RealtimeReference>();
  auto reference = realtime_reference_from_json(*v);
  if (!reference) return std::unexpected(reference.error());
  return std::optional<RealtimeReference>(std::move(*reference));
}

Result<Value> dsp_run(const Value& step) {
  auto rate = rate_of(step);
  if (!rate) return std::unexpected(rate.error());
  const Value* basic_value = step.find("basic");
  if (!basic_value) return fail("\"dsp_run\" 需要 \"basic\"");
  auto basic = basic_dsp_from_json(*basic_value);
  if (!basic) return dsp_error_answer(basic.error());
  auto reference = reference_of(step);
  if (!reference) return dsp_error_answer(reference.error());
  auto chain = build_dsp_chain(*basic, *reference, *rate);
  if (!chain) return dsp_error_answer(chain.error());
  auto signal = input_signal(step.find("input"), *rate);
  if (!signal) return std::unexpected(signal.error());
  const Value* block_value = step.find("block_frames");
  const std::size_t block_frames = block_value ? block_value->as_u64().value_or(480) : 480;
  if (block_frames == 0) return fail("\"block_frames\" 必须大于 0");

  // Chains handed in later are built first, as the command's worker builds them.
  std::vector<std::pair<std::uint64_t, DspChain>> switches;
  if (const Value* list = step.find("switches"); list && list->is_array()) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Value& s = *list->at(i);
      const Value* at = s.find("block");
      const Value* b = s.find("basic");
      if (!at || !at->as_u64() || !b) return fail("\"switches\" 的每项需要 block 和 basic");
      auto next_basic = basic_dsp_from_json(*b);
      if (!next_basic) return dsp_error_answer(next_basic.error());
      auto next_reference = reference_of(s);
      if (!next_reference) return dsp_error_answer(next_reference.error());
      auto next = build_dsp_chain(*next_basic, *next_reference, *rate);
      if (!next) return dsp_error_answer(next.error());
      switches.emplace_back(*at->as_u64(), std::move(*next));
    }
  }
  std::vector<std::uint64_t> dry_blocks;
  if (const Value* list = step.find("dry_blocks"); list && list->is_array())
    for (std::size_t i = 0; i < list->size(); ++i) dry_blocks.push_back(list->at(i)->as_u64().value_or(UINT64_MAX));

  DspChain current = std::move(*chain);
  std::optional<PresetTransition> slot;
  std::vector<float> output(signal->size()), work(2 * block_frames), scratch(2 * block_frames), dry(2 * block_frames);
  DryWetRamp ramp = new_dry_wet_ramp(*rate);
  DryDelayLine delay;
  const std::size_t total_frames = signal->size() / 2;
  for (std::uint64_t block = 0; block * block_frames < total_frames; ++block) {
    for (auto& [at, next] : switches)
      if (at == block) switch_dsp_chain(current, slot, std::move(next));
    const std::size_t first = block * block_frames;
    const std::size_t frames = std::min(block_frames, total_frames - first);
    const std::span<const float> in(signal->data() + 2 * first, 2 * frames);
    std::copy(in.begin(), in.end(), work.begin());
    auto processed = crossfade_preset_transition(current, slot, std::span(work).first(2 * frames), scratch, frames);
    if (!processed) return dsp_error_answer(processed.error());
    delay.delay(in, std::span(dry).first(2 * frames), current.latency_frames());
    const bool use_wet = std::ranges::find(dry_blocks, block) == dry_blocks.end();
    ramp_dry_to_wet(ramp, std::span(dry).first(2 * frames), std::span(work).first(2 * frames), use_wet);
    std::copy_n(work.begin(), 2 * frames, output.begin() + 2 * first);
  }
  double peak = 0, sum = 0;
  for (float v : output) {
    peak = std::max(peak, static_cast<double>(std::fabs(v)));
    sum += static_cast<double>(v) * v;
  }
  Value shown = Value::array();
  if (const Value* report = step.find("report"); report && report->is_array()) {
    for (std::size_t i = 0; i < report->size(); ++i) {
      const Value& range = *report->at(i);
      if (!range.is_array() || range.size() != 2) return fail("\"report\" 的每项是 [first, last]");
      const std::uint64_t from = range.at(0)->as_u64().value_or(0);
      const std::uint64_t to = std::min<std::uint64_t>(range.at(1)->as_u64().value_or(0), total_frames - 1);
      for (std::uint64_t f = from; f <= to && f < total_frames; ++f)
        shown.push_back(Value::array({static_cast<double>(output[2 * f]), static_cast<double>(output[2 * f + 1])}));
    }
  }
  return dsp_value_answer(Value::object({{"frames", std::move(shown)},
                                     {"peak", peak},
                                     {"rms", output.empty() ? 0.0 : std::sqrt(sum / output.size())},
                                     {"latency", current.latency_frames()}}));
}

}  // namespace

std::optional<Result<Value>> run_dsp_step(const std::string& op, const Value& step) {
  if (op == "biquad_coefficients") {
    auto rate = rate_of(step);
    const Value* filter = step.find("filter");
    if (!rate || !filter) return fail("\"biquad_coefficients\" 需要 filter 和 sample_rate");
    auto decoded = peaking_filter_from_json(*filter);
    if (!decoded) return dsp_error_answer(decoded.error());
    auto section = biquad_coefficients(*decoded, *rate);
    return section ? dsp_value_answer(section_json(*section)) : dsp_error_answer(section.error());
  }
  if (op == "band_pass_section") {
    auto rate = rate_of(step);
    auto f = number(step, "frequency_hz");
    auto q = number(step, "q");
    if (!rate || !f || !q) return fail("\"band_pass_section\" 需要 frequency_hz、q 和 sample_rate");
    auto section = band_pass_section(*f, *q, *rate);
    return section ? dsp_value_answer(section_json(*section)) : dsp_error_answer(section.error());
  }
  if (op == "dsp_run") return dsp_run(step);
  if (op == "dsp_timing_percentiles") {
    const Value* values = step.find("values");
    if (!values || !values->is_array()) return fail("\"dsp_timing_percentiles\" 需要 \"values\"");
    BlockTimingRing ring;
    for (std::size_t i = 0; i < values->size(); ++i) {
      const auto micros = values->at(i)->as_u64();
      if (!micros) return fail("\"values\" 只能是微秒数");
      push_block_time(ring, *micros);
    }
    const BlockTimingPercentiles p = dsp_timing_percentiles(ring);
    return dsp_value_answer(Value::object({{"p50", p.p50}, {"p95", p.p95}, {"p99", p.p99}, {"count", ring.count}}));
  }
  return std::nullopt;
}

}  // namespace kova::testing
