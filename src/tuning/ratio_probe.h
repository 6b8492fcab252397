#pragma once
// Processor ratio limits (the P-core turbo ratio limit and the ring ratio limit) are
// never written: the driver module that reaches the registers allows them read-only.
// A ratio write request is refused with a fixed explanation, and a ratio recovery
// journal that an earlier version left behind is only reported, never read, replayed
// or removed.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"
#include "json/record.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace kova::tuning {

enum class RatioDomain { PCore, Ring };
// Every handling goes through the domains in this order.
inline constexpr std::array<RatioDomain, 2> kRatioDomains = {RatioDomain::PCore, RatioDomain::Ring};

inline constexpr const char* kLegacyRatioJournalNotice =
    "检测到旧版 Intel 倍率恢复日志，当前版本不会使用未验证路径自动写入；请重启 Windows "
    "后删除日志再继续: ";
// Then the path, ": " and the failed query's text.
inline constexpr const char* kLegacyRatioJournalQueryFailed = "无法确认旧版 Intel 倍率恢复日志是否存在: ";

// "Intel P-Core Turbo Ratio", "Intel Ring Ratio".
const char* ratio_display_name(RatioDomain domain);

// <data folder>\hardware-tuning\<stem>-probe.json, the stem "intel-pcore-ratio" or
// "intel-ring-ratio"; a data folder that cannot be named is the failure.
Result<std::string> ring_ratio_probe_path(platform::Environment& environment, RatioDomain domain);

// The start-up step: nothing when no legacy ratio journal exists, else the notice
// followed by the existing paths (P-core, then ring) joined with ", ". Any entry of
// such a name counts, a folder too. A path whose existence cannot be told (access
// denied, held by another program) fails the step with that path and the query's
// text: it may well be a journal. Nothing is opened, read or changed. A data folder
// that cannot be named fails the step with its own text.
Result<void> recover_legacy_ratio_journal(platform::Environment& environment,
                                          platform::FileSystem& files);

// The refusal of every ratio write request of `domain`, the same on every call.
std::string probe_ratio_write(RatioDomain domain);

enum class RatioChannelState { Verified, Missing, Expired, HardwareChanged, Invalid };

// The ratio channel as the hardware discovery report carries it.
struct RatioChannelStatus {
  RatioDomain domain = RatioDomain::PCore;
  RatioChannelState state = RatioChannelState::Missing;
  bool verified = false;
  bool probe_available = false;
  std::string backend;
  std::optional<std::uint64_t> verified_at_unix_ms;
  std::optional<std::uint64_t> age_ms;
  std::string detail;

  bool operator==(const RatioChannelStatus&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = RatioChannelStatus;
    return record<S>("RatioChannelStatus", field("domain", &S::domain), field("state", &S::state),
                     field("verified", &S::verified), field("probe_available", &S::probe_available),
                     field("backend", &S::backend),
                     optional_field("verified_at_unix_ms", &S::verified_at_unix_ms),
                     optional_field("age_ms", &S::age_ms), field("detail", &S::detail));
  }
};

}  // namespace kova::tuning

template <>
struct kova::json::Enum<kova::tuning::RatioDomain> {
  static constexpr std::pair<std::string_view, kova::tuning::RatioDomain> variants[] = {
      {"pcore", kova::tuning::RatioDomain::PCore}, {"ring", kova::tuning::RatioDomain::Ring}};
};

template <>
struct kova::json::Enum<kova::tuning::RatioChannelState> {
  static constexpr std::pair<std::string_view, kova::tuning::RatioChannelState> variants[] = {
      {"verified", kova::tuning::RatioChannelState::Verified},
      {"missing", kova::tuning::RatioChannelState::Missing},
      {"expired", kova::tuning::RatioChannelState::Expired},
      {"hardware_changed", kova::tuning::RatioChannelState::HardwareChanged},
      {"invalid", kova::tuning::RatioChannelState::Invalid}};
};
