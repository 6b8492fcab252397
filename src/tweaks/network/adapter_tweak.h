#pragma once
// The frame the network-adapter tweaks share. Each operation reads the adapter list
// once (one PowerShell query) and works on that list. The probe records the rows as
// read; apply changes the rows that are off target in list order and stops at the
// first failure, leaving the rows before it changed, so a failure inside a
// transaction needs the rollback; none of them has a Windows default to reset to.
// A tweak says how its rows read, what counts as applied and how one row is put on
// target; restoring and checking a snapshot stay its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "platform/platform.h"
#include "tweaks/tweak.h"
#include "tweaks/tweak_definitions.h"
#include "tweaks/tweak_values.h"

namespace kova::tweaks {

// Runs `change` on each row in list order; the first failure ends the run.
template <class Row, class Change>
Result<void> change_each(const std::vector<Row>& rows, Change change) {
  for (const auto& row : rows)
    if (auto changed = change(row); !changed) return changed;
  return {};
}

template <class Row>
class AdapterTweak : public Tweak {
 public:
  using Rows = std::vector<Row>;

  const TweakDefinition& definition() const final { return definition_; }

  Result<TweakProbe> probe() final {
    auto rows = read_rows();
    if (!rows) return fail(rows.error());
    json::Value recorded = json::encode(*rows);
    json::Value current = current_value(*rows, recorded);
    return TweakProbe{std::move(recorded), std::move(current), applied(*rows)};
  }

  Result<void> apply() final {
    auto rows = read_rows();
    if (!rows) return fail(rows.error());
    if (auto refused = apply_refusal(*rows)) return fail(std::string(*refused));
    return change_each(*rows, [&](const Row& row) -> Result<void> {
      if (on_target(row)) return {};
      return change_to_target(row);
    });
  }

  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) final {
    return with_rollback(apply());
  }

  Result<bool> verify_applied() final {
    auto rows = read_rows();
    if (!rows) return fail(rows.error());
    return applied(*rows);
  }

  bool supports_default_reset() const final { return false; }
  Result<void> reset_to_default() final { return refuse_default_reset(definition_.id); }

 protected:
  AdapterTweak(platform::Platform& platform, std::string_view id)
      : programs_(platform.system_programs), definition_(*find_tweak_definition(id)) {}

  virtual Result<Rows> read_rows() = 0;
  virtual bool applied(const Rows& rows) = 0;
  // The probe's current value; `recorded` is the rows as the snapshot keeps them.
  virtual json::Value current_value(const Rows& rows, const json::Value& recorded) {
    (void)rows;
    return recorded;
  }
  // Why apply must leave these adapters alone; nothing to go ahead.
  virtual std::optional<std::string_view> apply_refusal(const Rows& rows) = 0;
  virtual bool on_target(const Row& row) = 0;
  virtual Result<void> change_to_target(const Row& row) = 0;

  platform::SystemPrograms& programs_;

 private:
  const TweakDefinition& definition_;
};

}  // namespace kova::tweaks
