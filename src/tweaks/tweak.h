#pragma once
// The contract every tweak implements, and the static record that describes it. The
// transactions, commands and lists know a tweak only through these eleven
// operations, called in the order the transactions give.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/enumeration.h"
#include "json/value.h"

namespace kova::tweaks {

enum class EvidenceLevel : std::uint8_t { Measured = 0, Theorized = 1, Debunked = 2 };
enum class TweakRisk : std::uint8_t { Low = 0, NeedsReboot = 1, SecurityReduction = 2 };

struct TweakDefinition {
  std::string_view id;
  std::string_view name;
  std::string_view summary;
  std::string_view source_url;
  EvidenceLevel evidence_level = EvidenceLevel::Theorized;
  TweakRisk risk = TweakRisk::Low;
  // The input-device category; no transaction or command reads it.
  std::uint8_t category = 0;
  bool requires_reboot = false;
  bool anti_cheat_safe = true;
  bool one_click = false;
  bool readonly = false;
};

struct TweakProbe {
  json::Value original_value;
  json::Value current_value;
  bool applied = false;
};

struct TweakApplyFailure {
  std::string message;
  // A write may already have taken effect: the snapshot must be restored.
  bool needs_rollback = false;
};

// The name of the default state every tweak resets to.
inline constexpr std::string_view kResetLabel = "Windows 默认值";

class Tweak {
 public:
  virtual ~Tweak() = default;
  virtual const TweakDefinition& definition() const = 0;
  virtual Result<TweakProbe> probe() = 0;
  virtual Result<void> apply() = 0;
  // Called only after a snapshot holding `original_value` was written.
  virtual std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value& original_value) = 0;
  virtual Result<bool> verify_applied() = 0;
  virtual Result<void> restore_snapshot(const json::Value& original_value) = 0;
  // Never writes; refuses what restore_snapshot could not use exactly.
  virtual Result<void> validate_snapshot(const json::Value& original_value) = 0;
  // Whether restore_snapshot makes a single write, which a crash cannot leave half
  // made. Tweaks that write more say nothing here.
  virtual bool restores_in_one_write() const { return false; }
  virtual bool supports_default_reset() const = 0;
  virtual Result<void> reset_to_default() = 0;
  virtual std::string_view reset_label() const { return kResetLabel; }
  // The tweak reads as off after a reset: a fresh probe, negated.
  virtual Result<bool> verify_reverted() {
    auto applied = applied_by_probe();
    if (!applied) return fail(applied.error());
    return !*applied;
  }

 protected:
  // For a tweak whose probe already tells applied apart; a failed probe passes through.
  Result<bool> applied_by_probe() {
    auto probed = probe();
    if (!probed) return fail(probed.error());
    return probed->applied;
  }
};

// The refusal of a tweak that has no default state to reset to.
inline Result<void> refuse_default_reset(std::string_view id) {
  return fail(std::string(id) + " 不支持无快照默认恢复");
}

}  // namespace kova::tweaks

// Written as these strings wherever they appear.
template <>
struct kova::json::Enum<kova::tweaks::EvidenceLevel> {
  static constexpr std::pair<std::string_view, kova::tweaks::EvidenceLevel> variants[] = {
      {"Measured", kova::tweaks::EvidenceLevel::Measured},
      {"Theorized", kova::tweaks::EvidenceLevel::Theorized},
      {"Debunked", kova::tweaks::EvidenceLevel::Debunked}};
};
template <>
struct kova::json::Enum<kova::tweaks::TweakRisk> {
  static constexpr std::pair<std::string_view, kova::tweaks::TweakRisk> variants[] = {
      {"Low", kova::tweaks::TweakRisk::Low},
      {"NeedsReboot", kova::tweaks::TweakRisk::NeedsReboot},
      {"SecurityReduction", kova::tweaks::TweakRisk::SecurityReduction}};
};
