/*
 * Checks decoded documents against fixed limits and reports the first rule broken as an error code
 * with a message. A preset goes from its identity and times to its sample rates and then to the
 * rules of its kind, which call the checks for the sub-records present. The rates come before the
 * kind because the frequency limit of the filters is derived from them. Bindings and route
 * profiles have their own entry points and share the name and identifier helpers. The functions
 * only read their arguments and keep no state.
 */
#include "documents/document_validation.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "documents/document_io.h"
#include "documents/separation_model_pin.h"
#include "dsp/range_check.h"

namespace kova::audio {
namespace {

constexpr std::array<std::string_view, 5> kAssistedLabels{"mixed", "gunfire", "ambient", "unknown",
                                                          "footsteps"};
// Seven names, matching the limit of seven band labels and the seven levels each sample must
// carry.
constexpr std::array<std::string_view, 7> kAssistedBands{"125",  "250",  "500", "1000",
                                                         "2000", "4000", "8000"};

bool is_assisted_label(std::string_view label) {
  return std::ranges::find(kAssistedLabels, label) != kAssistedLabels.end();
}

// The highest centre frequency a filter may have: 0.45 of the lowest rate, at most
// 20 kHz.
double upper_frequency_bound(const std::vector<std::uint32_t>& rates) {
  // The lowest rate decides, so a filter fits every supported rate: 44100 and 48000 give 0.45 *
  // 44100 = 19845 Hz, 48000 alone gives 21600 and is cut to 20000. `rates` must not be empty, as
  // the minimum is dereferenced.
  return std::min(0.45 * *std::ranges::min_element(rates), 20000.0);
}

EngineResult<void> validate_semantic(const Semantic& semantic) {
  if (!semantic.residual_unity || semantic.category_map_revision == 0)
    return engine_fail("unsafe_semantic", "需要明确类别映射并保留原声残余");
  if (semantic.model_sha256 && !is_sha256_hex(*semantic.model_sha256))
    return engine_fail("invalid_model_hash", "模型 SHA-256 无效");
  // An absent digest compares unequal, so the footsteps-only rule applies just to a preset that
  // names this model.
  const bool footsteps_only_model = semantic.model_sha256 == kAudioSepReferenceModelSha256;
  for (const auto& [category, gain] : semantic.gains_db) {
    const bool footsteps = category == SemanticCategory::footsteps;
    // Footsteps may be raised further than the other categories: 9 dB passes for footsteps and
    // fails for music.
    if (auto ok = check_finite_range(gain, -6, footsteps ? 12 : 6, "category_gain_db"); !ok)
      return ok;
    // A gain of exactly 0 for another category is accepted, so a full table of categories still
    // works with this model; gunfire at 2 dB is refused.
    if (footsteps_only_model && !footsteps && gain != 0)
      return engine_fail("category_unavailable", "AudioSep 脚步预设不支持其他类别独立增益");
  }
  return {};
}

EngineResult<void> validate_sample_rates(const std::vector<std::uint32_t>& rates) {
  if (rates.empty() || rates.size() > 8)
    return engine_fail("invalid_format", "需要 1–8 个明确支持的采样率");
  for (std::size_t i = 0; i < rates.size(); ++i) {
    // Looks only at the entries before `i`, so a rate does not match itself. For 48000, 44100,
    // 48000 the third entry finds the first and is refused.
    const bool repeated = std::find(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(i),
                                    rates[i]) != rates.begin() + static_cast<std::ptrdiff_t>(i);
    if (rates[i] < 8000 || rates[i] > 192000 || repeated)
      return engine_fail("invalid_format", "采样率越界或重复");
  }
  return {};
}

// Each kind fixes one engine and which sub-records must be present or absent. Presence is tested
// before a sub-record is dereferenced, so the order of the checks within a case matters.
EngineResult<void> validate_kind(const Preset& p) {
  switch (p.kind) {
    case PresetKind::basic_dsp:
      if (p.engine != Engine::camilla_dsp413 || p.semantic || p.realtime_reference)
        return engine_fail("kind_mismatch", "基础 DSP 不得包含语义模型/类别增益");
      if (!p.basic_dsp) return engine_fail("kind_mismatch", "缺少基础 DSP 参数");
      if (auto ok = validate_basic_dsp(*p.basic_dsp, p.supported_sample_rates); !ok) return ok;
      // Assisted data is optional for this kind, but is checked in full when present.
      if (p.assisted_eq) return validate_assisted_eq(*p.assisted_eq);
      return {};
    case PresetKind::offline_semantic:
      if (p.engine != Engine::offline_semantic_research || p.basic_dsp || p.assisted_eq ||
          p.realtime_reference)
        return engine_fail("kind_mismatch", "语义预设不自动降级为 EQ");
      if (!p.semantic) return engine_fail("kind_mismatch", "缺少语义预设参数");
      return validate_semantic(*p.semantic);
    case PresetKind::realtime_semantic_experimental:
      if (p.engine != Engine::realtime_reference_dsp || !p.basic_dsp || !p.assisted_eq ||
          p.semantic)
        return engine_fail("kind_mismatch", "实时参考预设必须包含基础 DSP、参考片段和实时参考参数");
      // The basic chain is checked before the reference parameters are looked for, so a preset
      // with a bad filter and no reference parameters reports the filter.
      if (auto ok = validate_basic_dsp(*p.basic_dsp, p.supported_sample_rates); !ok) return ok;
      if (!p.realtime_reference) return engine_fail("kind_mismatch", "缺少实时参考增强参数");
      if (auto ok = validate_realtime_reference(*p.realtime_reference); !ok) return ok;
      return validate_assisted_eq(*p.assisted_eq);
  }
  // Reached only when `kind` holds a value outside the three enumerators.
  return engine_fail("kind_mismatch", "缺少基础 DSP 参数");
}

// The length is counted in bytes, unlike that of a display name, which is counted in characters.
bool is_game_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && !has_control_character(id);
}

bool is_endpoint_id(std::string_view id) {
  return !id.empty() && id.size() <= 2048 && !has_control_character(id);
}

}  // namespace

// Works on the UTF-8 bytes without decoding them. The two-byte test stops at 9F, so a no-break
// space, C2 A0, is not counted as a control character.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain `char` may be signed; without the cast, bytes from 0x80 up could compare as less than
    // 0x20.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

bool is_display_name(std::string_view name) {
  // Trimming must leave the size unchanged, which refuses space at either end and also a name made
  // of nothing else. Space inside the name is allowed.
  return !name.empty() && text::trim_unicode_space(name).size() == name.size() &&
         text::count_chars(name) <= 80 && !has_control_character(name);
}

EngineResult<void> validate_basic_dsp(const BasicDsp& dsp,
                                      const std::vector<std::uint32_t>& supported_sample_rates) {
  if (auto ok = check_finite_range(dsp.preamp_db, -24, 0, "preamp_db"); !ok) return ok;
  if (auto ok = check_finite_range(dsp.peak_ceiling_dbfs, -12, -0.1, "peak_ceiling_dbfs"); !ok)
    return ok;
  // Filters and dynamic bands share one limit: 8 filters with 4 bands pass, 8 with 5 do not.
  if (!dsp.stereo_linked_dynamics || dsp.filters.size() + dsp.dynamic_bands.size() > 12)
    return engine_fail("unsafe_dsp", "仅允许双声道联动且最多 12 个均衡器");
  // This function can be called without `validate_preset`, so it makes its own check before the
  // bound takes the minimum of the rates.
  if (supported_sample_rates.empty()) return engine_fail("invalid_format", "缺少支持的采样率");
  const double top = upper_frequency_bound(supported_sample_rates);
  for (const PeakingFilter& f : dsp.filters) {
    if (auto ok = check_finite_range(f.frequency_hz, 20, top, "frequency_hz"); !ok) return ok;
    if (auto ok = check_finite_range(f.q, 0.25, 8, "q"); !ok) return ok;
    if (auto ok = check_finite_range(f.gain_db, -6, 6, "gain_db"); !ok) return ok;
  }
  for (const DynamicBand& b : dsp.dynamic_bands) {
    if (auto ok = check_finite_range(b.frequency_hz, 20, top, "dynamic_frequency_hz"); !ok)
      return ok;
    if (auto ok = check_finite_range(b.q, 0.25, 8, "dynamic_q"); !ok) return ok;
    if (auto ok = check_finite_range(b.threshold_dbfs, -80, 0, "threshold_dbfs"); !ok) return ok;
    if (auto ok = check_finite_range(b.max_reduction_db, -6, 0, "max_reduction_db"); !ok) return ok;
  }
  return {};
}

EngineResult<void> validate_assisted_eq(const AssistedEq& assisted) {
  // Samples need the digest of their source, while band labels may stand without one.
  if (assisted.band_labels.size() > 7 || assisted.samples.size() > 32 ||
      (!assisted.samples.empty() && !assisted.source_sha256) ||
      (assisted.source_sha256 && !is_sha256_hex(*assisted.source_sha256)))
    return engine_fail("assisted_metadata", "辅助调音身份或样本数量无效");
  for (const auto& [band, label] : assisted.band_labels) {
    if (std::ranges::find(kAssistedBands, band) == kAssistedBands.end() ||
        !is_assisted_label(label))
      return engine_fail("assisted_metadata", "频段人工标签无效");
  }
  for (const AssistedSample& s : assisted.samples) {
    if (auto ok = check_finite_range(s.start_seconds, 0, 1800, "sample_start"); !ok) return ok;
    if (auto ok = check_finite_range(s.end_seconds, 0, 1800, "sample_end"); !ok) return ok;
    // Both times are already checked against 0 to 1800 here. The sample must have a positive
    // length of at most 30 seconds: 10 to 40 passes, 10 to 40.5 and 10 to 10 do not.
    if (!(s.end_seconds > s.start_seconds) || s.end_seconds - s.start_seconds > 30 ||
        !is_assisted_label(s.label) || s.levels_dbfs.size() != 7)
      return engine_fail("assisted_metadata", "标注片段或频谱无效");
    for (double level : s.levels_dbfs)
      if (auto ok = check_finite_range(level, -120, 24, "sample_level"); !ok) return ok;
  }
  return {};
}

EngineResult<void> validate_preset(const Preset& p) {
  if (p.schema_version != 1) return engine_fail("unsupported_schema", "拒绝执行未知或未来预设版本");
  if (p.id.is_nil() || p.revision == 0)
    return engine_fail("invalid_identity", "预设必须具有非空 UUID 与非零 revision");
  if (!is_display_name(p.name))
    return engine_fail("invalid_name", "预设名称需为 1–80 字且无首尾空白或控制字符");
  // Equal times pass, as for a preset that has not been changed since it was created.
  if (p.updated_unix_ms < p.created_unix_ms)
    return engine_fail("invalid_timestamp", "更新时间不能早于创建时间");
  if (auto ok = validate_sample_rates(p.supported_sample_rates); !ok) return ok;
  return validate_kind(p);
}

EngineResult<Preset> parse_preset_document(std::string_view bytes) {
  if (bytes.size() > kDocumentSizeLimit)
    return engine_fail("document_size", "预设 JSON 超过 64 KiB");
  auto preset = preset_from_text(bytes);
  if (!preset) return preset;
  if (auto ok = validate_preset(*preset); !ok) return std::unexpected(ok.error());
  return preset;
}

EngineResult<void> validate_bindings(const Bindings& bindings) {
  if (bindings.schema_version != 1 || bindings.bindings.size() > 256)
    return engine_fail("unsupported_schema", "绑定 sidecar 版本或大小不支持");
  for (const auto& [game_id, b] : bindings.bindings) {
    // An absent profile id is allowed; one that is present must not be nil.
    const auto nil = [](const std::optional<Uuid>& id) { return id && id->is_nil(); };
    if (!is_game_id(game_id) || b.preset_id.is_nil() || nil(b.route_profile_id) ||
        nil(b.source_route_profile_id) || nil(b.output_profile_id))
      return engine_fail("invalid_binding", "游戏/预设/路由身份无效");
  }
  return {};
}

EngineResult<void> validate_route_profile_identity(const RouteProfile& p) {
  if (p.schema_version != 1 || p.id.is_nil() || p.revision == 0 || !is_display_name(p.name))
    return engine_fail("invalid_route_profile", "实时路由配置身份、版本或名称无效");
  // Source and output must differ; the ids are compared as exact text.
  if (!is_endpoint_id(p.source_endpoint_id) || !is_endpoint_id(p.output_endpoint_id) ||
      p.source_endpoint_id == p.output_endpoint_id)
    return engine_fail("invalid_route_profile", "实时路由必须包含两个不同且安全的播放端点 ID");
  if (p.updated_unix_ms < p.created_unix_ms)
    return engine_fail("invalid_route_profile", "路由配置更新时间不能早于创建时间");
  return {};
}

EngineResult<void> validate_route_profiles(const RouteProfiles& profiles) {
  if (profiles.schema_version != 1 || profiles.profiles.size() > 32)
    return engine_fail("unsupported_schema", "实时路由配置 sidecar 版本或大小不支持");
  for (const auto& [key, profile] : profiles.profiles) {
    if (auto ok = validate_route_profile_identity(profile); !ok) return ok;
    // The map key and the id inside the profile are read from separate places in the JSON, so
    // nothing before this check makes them agree.
    if (key != profile.id)
      return engine_fail("identity_mismatch", "实时路由配置索引与内容 UUID 不同");
  }
  return {};
}

}  // namespace kova::audio
