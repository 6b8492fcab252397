// The save of the custom plan: its refusals, then the journalled copy and commit.
#include <algorithm>

#include "power_plan/custom_plan.h"
#include "power_plan/error_passing.h"
#include "power_plan/named_processor_settings.h"
#include "power_plan/scheme_access.h"
#include "power_plan/scheme_value_check.h"
#include "storage/uuid.h"

namespace kova::power_plan {
namespace {

// `expected` must be in the normalised spelling, because the GUIDs are compared as text.
Result<void> require_active_scheme(platform::PowerSchemes& power, const std::string& expected) {
  auto active = read_active_scheme_text(power);
  if (!active) return std::unexpected(std::move(active.error()));
  if (*active != expected) return fail(kCustomActiveSwitched);
  return {};
}


// The refusals that need no scheme read, before any document of this plan is opened.
Result<Guid> admit_save(const LibraryContext& context, PowerPlanState& state, const std::string& source_guid) {
  // This covers a calibration running now; the journal read further down covers one that was left
  // unfinished.
  if (state.is_calibration_running()) return fail(kCalibrationRunning);
  // The text is normalised first, so a braced or upper-case spelling of an adopted
  // scheme is refused too.
  auto parsed = validate_scheme_guid(source_guid);
  if (!parsed) return parsed;
  auto adopted = library_contains_scheme(context.folder, scheme_guid_text(*parsed));
  if (!adopted) return std::unexpected(std::move(adopted.error()));
  if (*adopted) return fail(kSchemeAdopted);
  if (auto none = require_no_pending_transaction(context.folder); !none) return std::unexpected(none.error());
  auto journal = read_calibration_journal(context.folder);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (*journal) return fail(kCalibrationUnfinished);
  return parsed;
}

// Over an earlier plan the source and its snapshot stay the first save's, a key
// changed again keeps its first original value, and the earlier copy is retired.
CustomPlan next_plan(const std::optional<CustomPlan>& earlier, const std::string& source,
                     const std::vector<PowerPlanChange>& snapshot, const std::vector<PowerPlanChange>& written,
                     const std::string& candidate) {
  // Example: the first save from S makes copy A and changes a key from 100 to 80; the second, from
  // A, makes copy B and changes it from 80 to 60. The merged plan keeps source S and original 100,
  // has target 60 and candidate B, and lists A as retired.
  CustomPlan plan{.source_guid = source, .candidate_guid = candidate, .source_snapshot = snapshot, .changes = written};
  if (!earlier) return plan;
  plan.source_guid = earlier->source_guid;
  plan.source_snapshot = earlier->source_snapshot;
  plan.changes = earlier->changes;
  for (const PowerPlanChange& change : written) {
    auto listed = std::ranges::find(plan.changes, change.key, &PowerPlanChange::key);
    if (listed == plan.changes.end()) {
      plan.changes.push_back(change);
    } else {
      // The original value is left out on purpose: `change` holds the value of the earlier copy,
      // not that of the source.
      listed->target_ac = change.target_ac;
      listed->readback_ac = change.readback_ac;
    }
  }
  plan.retired_guids = earlier->retired_guids;
  plan.retired_guids.push_back(earlier->candidate_guid);
  return plan;
}

// `rows` and `earlier` are references, so the objects behind them must outlive this struct.
// run_custom_plan_transaction keeps both alive until the commit returns.
struct SaveInputs {
  std::string source;
  Guid source_guid;
  std::vector<PowerPlanChange> snapshot;
  std::vector<ProcessorSettingWrite> writes;
  const std::vector<ProcessorSettingRange>& rows;
  const std::optional<CustomPlan>& earlier;
};

// Expects a journal with the return scheme already stored. On failure it returns at once and
// undoes nothing; the caller runs the recovery, which works from the journal.
Result<void> commit_custom_copy(const LibraryContext& context, const SaveInputs& in, CustomPending pending) {
  // The copy's identity is recorded before the copy exists, so no interruption can
  // leave a copy that no journal names.
  const std::string candidate = storage::new_uuid_v4(context.random);
  pending.candidate_guid = candidate;
  if (auto recorded = store_custom_pending(context.folder, pending); !recorded) return recorded;
  const Guid copy = *validate_scheme_guid(candidate);
  if (auto made = duplicate_power_scheme(context.power, in.source_guid, copy, kCustomDuplicateFailed); !made) {
    return made;
  }
  // The values go in while the source is still active, so a failed write does not affect the
  // running scheme.
  auto written = write_processor_settings(context.power, copy, in.writes, in.rows);
  if (!written) return std::unexpected(std::move(written.error()));
  if (auto named = write_friendly_name(context.power, copy, kCustomPlanName); !named) return named;
  // Asked again right before the switch, since the active scheme may have changed while the copy
  // was made and written.
  if (auto active = require_active_scheme(context.power, in.source); !active) return active;
  if (auto holds = check_original_values(context.power, in.source_guid, in.snapshot); !holds) return holds;
  if (auto activated = activate_library_scheme(context.power, candidate); !activated) return activated;
  // The source must come through the switch unchanged, because its snapshot is what a later
  // restore checks against.
  if (auto holds = check_original_values(context.power, in.source_guid, in.snapshot); !holds) return holds;
  if (auto holds = check_original_values(context.power, copy, expected_entries(*written)); !holds) return holds;
  auto plan = next_plan(in.earlier, in.source, in.snapshot, *written, candidate);
  // This is the commit point. Stopped before it, recover_custom_pending returns to the source and
  // deletes the copy; stopped after it, the recovery checks the copy's values and clears the
  // journal.
  if (auto stored = store_custom_plan(context.folder, plan); !stored) return stored;
  return store_custom_pending(context.folder, std::nullopt);
}

// Everything that can refuse the save comes before the first journal write, so a refusal leaves
// neither a document nor a scheme to clean up.
Result<void> run_custom_plan_transaction(const LibraryContext& context, const std::string& source,
                                         const Guid& source_guid, const std::vector<ProcessorSettingRange>& rows,
                                         const std::vector<CustomEdit>& edits) {
  auto open = load_custom_pending(context.folder);
  if (!open) return status_of(open);
  if (*open) return fail(kCustomPendingExists);
  // Between one edit and as many as there are named settings. An empty save is refused instead of
  // making a copy without changes.
  if (edits.empty() || edits.size() > named_processor_settings().size()) return fail(kEditCountInvalid);
  auto writes = check_custom_edits(edits, rows);
  if (!writes) return status_of(writes);
  if (!check_named_key_relations(*writes, rows)) return fail(kEditRelationsRefused);
  auto earlier = load_custom_plan(context.folder);
  if (!earlier) return status_of(earlier);
  if (*earlier) {
    // A further save must start from the plan's current copy. From another scheme, the merged list
    // of changes would not describe what the new copy holds.
    if ((*earlier)->restoring || (*earlier)->candidate_guid != source) return fail(kRestoreKeptPlanFirst);
    if (auto holds = check_scheme_values(context.power, (*earlier)->source_guid, (*earlier)->source_snapshot);
        !holds) {
      return holds;
    }
    // The earlier changes are carried into the new plan, so the copy must still hold them; a value
    // altered since then stops the save here.
    if (auto holds = check_original_values(context.power, source_guid, expected_entries((*earlier)->changes));
        !holds) {
      return holds;
    }
  }
  if (auto active = require_active_scheme(context.power, source); !active) return active;
  const SaveInputs inputs{source, source_guid, snapshot_from_named_settings(rows), std::move(*writes), rows, *earlier};
  // The first journal has no candidate: until the copy's identity is chosen, a recovery has just
  // the return to `source` to do.
  CustomPending pending{.return_guid = source, .return_snapshot = inputs.snapshot};
  if (auto recorded = store_custom_pending(context.folder, pending); !recorded) return recorded;

  auto committed = commit_custom_copy(context, inputs, std::move(pending));
  if (committed) return committed;
  // A copy under an identity nobody chose is kept, with its journal, for inspection.
  if (committed.error().message == kDuplicateIdentityDiffers) return committed;
  auto recovered = recover_custom_pending(context);
  // After a successful recovery the caller still gets the error that stopped the save. If the
  // recovery fails too, both messages are joined, and finish_custom_plan_recovery can try again
  // from the journal.
  if (recovered) return committed;
  return fail(committed.error().message + "；恢复未完成：" + recovered.error().message);
}

}  // namespace

// The entry point for a save. The transaction lock is tried, not waited for, so a second caller
// gets the busy error immediately; it is held until return and thus covers the rollback as well.
Result<void> save_custom_plan_edits(const LibraryContext& context, const EfficiencyClassReader& efficiency_classes,
                                    PowerPlanState& state, const std::string& source_guid,
                                    const std::vector<CustomEdit>& edits) {
  std::unique_lock transaction(power_plan_transaction_lock(), std::try_to_lock);
  if (!transaction.owns_lock()) return fail(kCustomSaveBusy);
  auto parsed = admit_save(context, state, source_guid);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // From here on the normalised text is used, as the later comparisons with stored and active
  // GUIDs are plain string comparisons.
  const std::string source = scheme_guid_text(*parsed);
  auto recommendation = read_recommendation(context.folder);
  if (!recommendation) return error_of(recommendation);
  // A recommendation whose candidate is another scheme blocks a first save. With a custom plan
  // already stored, the save goes on and is checked against that plan instead.
  if (*recommendation && (*recommendation)->candidate_guid != source) {
    auto plan = load_custom_plan(context.folder);
    if (!plan) return status_of(plan);
    if (!*plan) return fail(kRecommendationOutstanding);
  }
  // One read supplies both the ranges the edits are checked against and the snapshot of the
  // source, so the two describe the same state.
  const auto rows = read_setting_range(context.power, *parsed, efficiency_classes).ranges;
  return run_custom_plan_transaction(context, source, *parsed, rows, edits);
}

}  // namespace kova::power_plan
