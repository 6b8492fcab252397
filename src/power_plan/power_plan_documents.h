/*
 * Defines the records kept as JSON in the power-plan folder and declares the functions that load
 * and store them. Each record lists its members in json_record, which ties a JSON name to a
 * member, and the lists nest: a recommendation holds measurements, and a measurement may hold
 * response metrics. The functions take a PowerPlanFolder, which bundles the file system,
 * environment and writer they work through. The phase names at the end give the journal's enum its
 * JSON text.
 */
#pragma once
// The documents of the power-plan folder other than the library's: the custom plan
// and its transaction journal, the calibration journal, and the recommendation a
// calibration run left, with the measurements it carries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/enumeration.h"
#include "json/record.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "power_plan/power_plan_change.h"
#include "storage/atomic_writer.h"

namespace kova::power_plan {

// A changed file name leaves the existing document behind unread: the loader finds no file under
// the new name and reports no record, not an error.
inline constexpr const char* kCustomPlanFile = "custom-plan.json";
inline constexpr const char* kCustomPendingFile = "custom-pending.json";
inline constexpr const char* kCalibrationJournalFile = "calibration-journal.json";
inline constexpr const char* kRecommendationFile = "recommendation.json";

inline constexpr const char* kCustomPlanVersionUnsupported = "自定义方案记录版本不支持";
inline constexpr const char* kCustomPendingVersionUnsupported = "自定义方案恢复记录版本不支持";

// The only record here besides CustomPending whose version is checked on loading.
struct CustomPlan {
  // The default equals the version that load_custom_plan accepts, so a freshly built plan can be
  // loaded again. Raise the two together, or new files are refused.
  std::uint32_t schema = 1;
  std::string source_guid;
  std::string candidate_guid;
  // PowerPlanChange carries AC values only, so neither this snapshot nor the list of changes says
  // anything about DC.
  std::vector<PowerPlanChange> source_snapshot;
  std::vector<PowerPlanChange> changes;
  std::vector<std::string> retired_guids;
  bool restoring = false;

  bool operator==(const CustomPlan&) const = default;
  static auto json_record() {
    using namespace json;
    using C = CustomPlan;
    // These strings are the names inside the file. Renaming a member is harmless, but renaming a
    // string changes the format while the schema still says 1.
    return record<C>("CustomPlan", field("schema", &C::schema), field("source_guid", &C::source_guid),
                     field("candidate_guid", &C::candidate_guid), field("source_snapshot", &C::source_snapshot),
                     field("changes", &C::changes), field("retired_guids", &C::retired_guids),
                     field("restoring", &C::restoring));
  }
};

struct CustomPending {
  std::uint32_t schema = 1;
  std::string return_guid;
  std::vector<PowerPlanChange> return_snapshot;
  // None until the transaction's copy exists.
  std::optional<std::string> candidate_guid;

  bool operator==(const CustomPending&) const = default;
  static auto json_record() {
    using namespace json;
    using C = CustomPending;
    // The fallback lets a record without candidate_guid load as one whose copy does not exist yet.
    return record<C>("CustomPending", field("schema", &C::schema), field("return_guid", &C::return_guid),
                     field("return_snapshot", &C::return_snapshot),
                     field_or("candidate_guid", &C::candidate_guid, std::nullopt));
  }
};

// The custom plan as the status shows it; written only.
struct CustomPlanView {
  std::string candidate_guid;
  std::string source_guid;
  // CustomPlan has no such member, so whoever builds the view must work it out; left alone, it
  // says not active.
  bool active = false;
  std::vector<PowerPlanChange> changes;

  static auto json_record() {
    using namespace json;
    using C = CustomPlanView;
    return record<C>("CustomPlanView", field("candidate_guid", &C::candidate_guid),
                     field("source_guid", &C::source_guid), field("active", &C::active), field("changes", &C::changes));
  }
};

// The JSON form uses the names in the table at the end of this header, not the numeric values. A
// new phase needs a row there too, and that array does not make the compiler notice a missing one.
enum class PowerPlanPhase {
  idle,
  discovering,
  measuring_baseline,
  measuring_candidates,
  restoring,
  ready_to_apply,
  applied,
  failed,
  cancelled,
};

struct PowerPlanJournal {
  // Starts at 0, not 1, so code that creates a journal must set the version itself. Reading does
  // not check it.
  std::uint32_t schema = 0;
  PowerPlanPhase phase = PowerPlanPhase::idle;
  std::string source_guid;
  std::vector<std::string> temporary_guids;
  // Milliseconds since 1970 need 64 bits; a 32-bit count would wrap after about 50 days.
  std::uint64_t started_at_unix_ms = 0;
  std::vector<PowerPlanChange> source_snapshot;

  bool operator==(const PowerPlanJournal&) const = default;
  static auto json_record() {
    using namespace json;
    using J = PowerPlanJournal;
    // A journal without source_snapshot loads with an empty list, so a reader cannot tell a
    // missing snapshot from an empty one.
    return record<J>("PowerPlanJournal", field("schema", &J::schema), field("phase", &J::phase),
                     field("source_guid", &J::source_guid), field("temporary_guids", &J::temporary_guids),
                     field("started_at_unix_ms", &J::started_at_unix_ms),
                     field_or("source_snapshot", &J::source_snapshot, {}));
  }
};

struct ResponseMetrics {
  std::uint32_t protocol = 0;
  double arithmetic_p95_ms = 0;
  double memory_p95_ms = 0;
  double completion_p99_ms = 0;
  // Null means there is no tail figure, which is different from a measured 0. Test the optional
  // before comparing two runs.
  std::optional<double> completion_tail_mean_ms;
  std::optional<double> completion_tail_exceedance_percent;
  double wake_p95_ms = 0;
  std::optional<double> wake_tail_mean_ms;
  std::optional<double> wake_tail_exceedance_percent;
  double missed_deadline_percent = 0;
  std::uint64_t samples = 0;
  std::uint64_t rounds = 0;
  double round_spread_percent = 0;

  // Doubles are compared exactly, with no tolerance, and a record holding a NaN is not even equal
  // to itself.
  bool operator==(const ResponseMetrics&) const = default;
  static auto json_record() {
    using namespace json;
    using R = ResponseMetrics;
    return record<R>("ResponseMetrics", field("protocol", &R::protocol),
                     field("arithmetic_p95_ms", &R::arithmetic_p95_ms), field("memory_p95_ms", &R::memory_p95_ms),
                     field("completion_p99_ms", &R::completion_p99_ms),
                     optional_field("completion_tail_mean_ms", &R::completion_tail_mean_ms),
                     optional_field("completion_tail_exceedance_percent", &R::completion_tail_exceedance_percent),
                     field("wake_p95_ms", &R::wake_p95_ms), optional_field("wake_tail_mean_ms", &R::wake_tail_mean_ms),
                     optional_field("wake_tail_exceedance_percent", &R::wake_tail_exceedance_percent),
                     field("missed_deadline_percent", &R::missed_deadline_percent), field("samples", &R::samples),
                     field("rounds", &R::rounds), field("round_spread_percent", &R::round_spread_percent));
  }
};

struct PowerPlanMeasurement {
  // Null when the measurement has no response figures; the throughput and sensor fields below have
  // no such marker, so a 0 there may be just the default.
  std::optional<ResponseMetrics> response;
  double throughput_ips = 0;
  double throughput_spread_percent = 0;
  double temperature_p95_c = 0;
  double package_power_p95_w = 0;
  double effective_clock_median_mhz = 0;
  double effective_clock_spread_percent = 0;
  double cpu_utilization_p95_pct = 0;
  // In percentage points, unlike the spreads named percent: going from 40% to 50% is 10 points but
  // a rise of 25 percent.
  double cpu_utilization_spread_pct_points = 0;
  std::string sensor_adapter;
  std::uint64_t rounds = 0;

  bool operator==(const PowerPlanMeasurement&) const = default;
  static auto json_record() {
    using namespace json;
    using M = PowerPlanMeasurement;
    return record<M>("PowerPlanMeasurement", optional_field("response", &M::response),
                     field("throughput_ips", &M::throughput_ips),
                     field("throughput_spread_percent", &M::throughput_spread_percent),
                     field("temperature_p95_c", &M::temperature_p95_c),
                     field("package_power_p95_w", &M::package_power_p95_w),
                     field("effective_clock_median_mhz", &M::effective_clock_median_mhz),
                     field("effective_clock_spread_percent", &M::effective_clock_spread_percent),
                     field("cpu_utilization_p95_pct", &M::cpu_utilization_p95_pct),
                     field("cpu_utilization_spread_pct_points", &M::cpu_utilization_spread_pct_points),
                     field("sensor_adapter", &M::sensor_adapter), field("rounds", &M::rounds));
  }
};

struct PowerPlanRecommendation {
  // Also starts at 0, and read_recommendation returns the record whatever version it holds, so a
  // caller that depends on the version has to check it.
  std::uint32_t schema = 0;
  std::string candidate_id;
  std::string candidate_name;
  std::string objective;
  std::string candidate_guid;
  std::string source_guid;
  // Both scores are unsigned, so compare or convert before subtracting: 90 - 100 wraps to a huge
  // number, while improvement_percent can go below zero.
  std::uint64_t baseline_score = 0;
  std::uint64_t candidate_score = 0;
  double improvement_percent = 0;
  std::optional<PowerPlanMeasurement> baseline_measurement;
  std::optional<PowerPlanMeasurement> candidate_measurement;
  std::vector<PowerPlanChange> changes;
  std::uint64_t created_at_unix_ms = 0;
  std::vector<PowerPlanChange> source_snapshot;

  bool operator==(const PowerPlanRecommendation&) const = default;
  static auto json_record() {
    using namespace json;
    using R = PowerPlanRecommendation;
    // The field_or entries let a document without them still load: the objective becomes empty,
    // the measurements null and the snapshot an empty list. Code using a loaded recommendation
    // must handle all of these.
    return record<R>("PowerPlanRecommendation", field("schema", &R::schema), field("candidate_id", &R::candidate_id),
                     field("candidate_name", &R::candidate_name), field_or("objective", &R::objective, {}),
                     field("candidate_guid", &R::candidate_guid), field("source_guid", &R::source_guid),
                     field("baseline_score", &R::baseline_score), field("candidate_score", &R::candidate_score),
                     field("improvement_percent", &R::improvement_percent),
                     field_or("baseline_measurement", &R::baseline_measurement, std::nullopt),
                     field_or("candidate_measurement", &R::candidate_measurement, std::nullopt),
                     field("changes", &R::changes), field("created_at_unix_ms", &R::created_at_unix_ms),
                     field_or("source_snapshot", &R::source_snapshot, {}));
  }
};

// Where the documents of this folder are and how they are written.
struct PowerPlanFolder {
  // The three references own nothing, so the objects behind them must outlive the folder. A const
  // PowerPlanFolder still allows writing, since const does not reach through a reference; that is
  // how the store functions can take one.
  platform::FileSystem& files;
  platform::Environment& environment;
  storage::AtomicWriter& writer;
};

// No file is none; a version other than 1 is refused.
Result<std::optional<CustomPlan>> load_custom_plan(const PowerPlanFolder& folder);
Result<std::optional<CustomPending>> load_custom_pending(const PowerPlanFolder& folder);
// A record is written whole; none removes the document.
Result<void> store_custom_plan(const PowerPlanFolder& folder, const std::optional<CustomPlan>& plan);
Result<void> store_custom_pending(const PowerPlanFolder& folder, const std::optional<CustomPending>& pending);

// The version is left to the replay.
Result<std::optional<PowerPlanJournal>> read_calibration_journal(const PowerPlanFolder& folder);
// A damaged document counts as no recommendation; one whose file cannot be queried or
// read is the failure (kRecommendationReadPrefix and the system's text), so nothing
// that the recommendation guards goes ahead on a read that failed.
inline constexpr const char* kRecommendationReadPrefix = "读取校准推荐失败: ";
Result<std::optional<PowerPlanRecommendation>> read_recommendation(const PowerPlanFolder& folder);
// The recommendation for display only: one that cannot be read shows as none, and
// `unread` keeps why, for the message that shows it.
std::optional<PowerPlanRecommendation> shown_recommendation(const PowerPlanFolder& folder,
                                                            std::optional<std::string>& unread);
// Returns compact JSON text and touches no file.
std::string write_recommendation_json(const PowerPlanRecommendation& recommendation);

}  // namespace kova::power_plan

namespace kova::json {
// The specialisation must be declared before the first use that would instantiate it, so it
// belongs in this header beside the enum.
template <>
struct Enum<power_plan::PowerPlanPhase> {
  using P = power_plan::PowerPlanPhase;
  // These strings end up in saved journals, so changing one changes how existing files read. Row
  // order carries no meaning, because each row pairs its name with its value.
  static constexpr std::pair<std::string_view, P> variants[] = {
      {"idle", P::idle},
      {"discovering", P::discovering},
      {"measuring_baseline", P::measuring_baseline},
      {"measuring_candidates", P::measuring_candidates},
      {"restoring", P::restoring},
      {"ready_to_apply", P::ready_to_apply},
      {"applied", P::applied},
      {"failed", P::failed},
      {"cancelled", P::cancelled},
  };
};
}  // namespace kova::json
