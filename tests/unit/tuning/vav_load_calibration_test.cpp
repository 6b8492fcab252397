// The load-calibration model on the simulated machine: which candidates are offered,
// which stored documents are ignored, the first passing candidate stored with its
// acquisition time, the reasons of failing ones in order, and a store failure.
#include "tuning/vav_load_calibration/load_calibration.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "storage/atomic_writer.h"
#include "support/sim_test.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/platform_inventory.h"
#include "tuning/vav_rounds/vav_hardware_key.h"
#include "vav_round_fixture.h"

namespace kova::tuning::vav {
namespace {

using round_fixture::vav_round;

constexpr const char* kCalibrationPowerFails = "参考五轮基线质量门未通过";

PlatformBaseline calibration_inventory(const char* bios = "1.20") {
  PlatformBaseline inventory;
  inventory.cpu.vendor_id = "GenuineIntel";
  inventory.cpu.family = 6;
  inventory.cpu.model = 183;
  inventory.cpu.stepping = 1;
  inventory.firmware.bios_version = bios;
  inventory.firmware.baseboard_product = "Z790 GAMING";
  return inventory;
}

SensorBaselineReport calibration_baseline(std::uint64_t started_at,
                                          const std::vector<double>& noise = {0, 0, 0, 0, 0}) {
  return round_fixture::clean_load_baseline(started_at, noise);
}

// The line the clean baseline fits, with a power limit of its own.
LoadReferenceModel calibration_model(double power_limit) {
  LoadReferenceModel m;
  m.power_by_utility = {2.0, 0.0, 1.0, 0.0};
  m.temperature_by_power = {0.25, 40.0, 1.0, 0.0};
  m.power_range_limit_w = power_limit;
  m.temperature_range_limit_c = 3.0;
  m.effective_clock_range_limit_mhz = 100.0;
  return m;
}

// A history entry whose stored rounds carry the clean baseline's quantiles.
BaselineAttemptHistoryEntry calibration_history_entry(std::uint64_t started_at) {
  const SensorBaselineReport b = calibration_baseline(started_at);
  BaselineAttemptHistoryEntry e;
  e.schema_version = 1;
  e.started_at_unix_ms = started_at;
  e.ready_for_hardware_tuning = true;
  e.quality_status = BaselineQualityStatus::passed;
  e.successful_rounds = 5;
  e.fault_delta = b.fault_delta;
  e.repeatability = b.repeatability;
  for (const SensorBaselineRound& round : b.rounds)
    e.rounds.push_back(candidate_round_diagnostic(round));
  return e;
}

class VavLoadCalibrationTest : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    writer_ = std::make_unique<storage::AtomicWriter>(platform().files, platform().directories,
                                                      platform().random);
  }
  std::uint64_t now() { return unix_time_ms(platform().clock); }
  std::string path() { return *vav_load_calibration_path(platform().environment); }
  void store(const StoredLoadCalibration& document) {
    testing::write_host_file(path(), json::to_pretty(document));
  }
  StoredLoadCalibration stored_document(const LoadReferenceModel& model, std::uint64_t source,
                                        std::uint64_t acquired) {
    return {1, vav_hardware_key(calibration_inventory()), source, acquired, acquired, model};
  }
  std::optional<StoredLoadCalibration> on_disk() {
    return parse_stored_load_calibration(testing::read_host_file(path()),
                                         vav_hardware_key(calibration_inventory()), now());
  }
  Result<LoadCalibrationSelection> calibrate(
      const SensorBaselineReport& baseline,
      const std::vector<BaselineAttemptHistoryEntry>& history = {}) {
    return vav_load_calibration(*writer_, platform(), baseline, history, calibration_inventory());
  }
  std::vector<LoadCalibrationCandidate> candidates(const SensorBaselineReport& baseline) {
    return collect_load_calibration_candidates(platform().environment, platform().files, baseline,
                                               {}, calibration_inventory(), now());
  }

  std::unique_ptr<storage::AtomicWriter> writer_;
};

TEST_F(VavLoadCalibrationTest, OnlyACleanFiveRoundPassOffersTheCurrentBaseline) {
  const std::uint64_t start = now() - 600'000;
  ASSERT_EQ(candidates(calibration_baseline(start)).size(), 1u);
  EXPECT_EQ(candidates(calibration_baseline(start)).front().source,
            kCalibrationFromCurrentBaseline);

  SensorBaselineReport borderline = calibration_baseline(start);
  borderline.quality_status = BaselineQualityStatus::borderline_passed;
  SensorBaselineReport four = calibration_baseline(start);
  four.rounds.pop_back();
  SensorBaselineReport whea = calibration_baseline(start);
  whea.fault_delta.whea_errors = 1;
  SensorBaselineReport not_normalized = calibration_baseline(start);
  not_normalized.repeatability.load_normalized = false;
  for (const SensorBaselineReport& b : {borderline, four, whea, not_normalized})
    EXPECT_TRUE(candidates(b).empty());

  const auto none = calibrate(borderline);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kVavNoLoadCalibrationModel);
  EXPECT_FALSE(platform().files.read_file(path()));
}

TEST(VavStoredLoadCalibration, DocumentsOutsideTheRulesAreIgnored) {
  const std::string key = vav_hardware_key(calibration_inventory());
  const std::uint64_t now = 1'767'225'600'000;
  const StoredLoadCalibration good{1, key, now - 3, now - 2, now - 1, calibration_model(2.0)};
  ASSERT_EQ(parse_stored_load_calibration(json::to_pretty(good), key, now), good);

  struct Case {
    const char* name;
    StoredLoadCalibration document;
  };
  auto with = [&](auto change) {
    StoredLoadCalibration d = good;
    change(d);
    return d;
  };
  const Case ignored[] = {
      {"another machine",
       with([&](auto& d) { d.hardware_key = vav_hardware_key(calibration_inventory("1.30")); })},
      {"validated 1 ms ahead", with([&](auto& d) { d.last_validated_at_unix_ms = now + 1; })},
      {"acquired 1 ms ahead", with([&](auto& d) { d.acquired_at_unix_ms = now + 1; })},
      {"power correlation 0.9499",
       with([](auto& d) { d.model.power_by_utility.correlation = 0.9499; })},
      {"temperature correlation 0.8499",
       with([](auto& d) { d.model.temperature_by_power.correlation = 0.8499; })},
      {"a limit of 0", with([](auto& d) { d.model.temperature_range_limit_c = 0; })},
      {"schema 2", with([](auto& d) { d.schema_version = 2; })},
  };
  for (const Case& c : ignored) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_stored_load_calibration(json::to_pretty(c.document), key, now), std::nullopt);
  }
  const StoredLoadCalibration at_floor =
      with([](auto& d) { d.model.power_by_utility.correlation = 0.95; });
  EXPECT_EQ(parse_stored_load_calibration(json::to_pretty(at_floor), key, now), at_floor);
  // A non-finite number is written as null, which no reader takes for a number.
  const StoredLoadCalibration infinite = with(
      [](auto& d) { d.model.power_by_utility.slope = std::numeric_limits<double>::infinity(); });
  EXPECT_EQ(parse_stored_load_calibration(json::to_pretty(infinite), key, now), std::nullopt);
  std::string without_model = json::to_compact(good);
  without_model.erase(without_model.find(R"(,"model")"));
  EXPECT_EQ(parse_stored_load_calibration(without_model + "}", key, now), std::nullopt);
}

TEST_F(VavLoadCalibrationTest, APassingCurrentBaselineReplacesTheStoredModelUntried) {
  const std::uint64_t t = now();
  struct Case {
    const char* name;
    std::uint64_t stored_source;
    std::uint64_t acquired;  // expected after the call
  };
  const std::uint64_t start = t - 600'000;
  const Case cases[] = {{"same source baseline", start, t - 500'000},
                        {"another source baseline", start - 1, t}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stored model that would pass too: it is never tried.
    store(stored_document(calibration_model(2.0), c.stored_source, t - 500'000));
    const auto selection = calibrate(calibration_baseline(start));
    ASSERT_TRUE(selection) << selection.error().message;
    EXPECT_EQ(selection->candidate.source, kCalibrationFromCurrentBaseline);
    EXPECT_TRUE(selection->revalidation.passed);
    const auto document = on_disk();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->source_baseline_started_at_unix_ms, start);
    EXPECT_EQ(document->acquired_at_unix_ms, c.acquired);
    EXPECT_EQ(document->last_validated_at_unix_ms, t);
    EXPECT_EQ(document->model, selection->candidate.model);
    EXPECT_TRUE(testing::read_host_file(path()).starts_with("{\n  \"schema_version\": 1,\n"));
  }
}

// Power 6 W off the line in alternate rounds: the baseline's own 2 W limit fails.
const std::vector<double> kCalibrationNoise{0, 3, -3, 3, 0};

TEST_F(VavLoadCalibrationTest, AFailingCurrentBaselineFallsToTheStoredModel) {
  const std::uint64_t t = now();
  const std::uint64_t source = t - 3'600'000;
  store(stored_document(calibration_model(10.0), source, t - 3'000'000));
  const auto selection = calibrate(calibration_baseline(t - 600'000, kCalibrationNoise));
  ASSERT_TRUE(selection) << selection.error().message;
  EXPECT_EQ(selection->candidate.source, kCalibrationFromStoredModel);
  EXPECT_EQ(selection->candidate.source_baseline_started_at_unix_ms, source);
  const auto document = on_disk();
  ASSERT_TRUE(document);
  EXPECT_EQ(document->acquired_at_unix_ms, t - 3'000'000);
  EXPECT_EQ(document->last_validated_at_unix_ms, t);
  EXPECT_EQ(document->model, calibration_model(10.0));
}

TEST_F(VavLoadCalibrationTest, EveryFailureGivesItsReasonInCandidateOrder) {
  const std::uint64_t t = now();
  store(stored_document(calibration_model(2.5), t - 3'600'000, t - 3'000'000));
  const auto refused = calibrate(calibration_baseline(t - 600'000, kCalibrationNoise));
  ASSERT_FALSE(refused);
  const std::string& message = refused.error().message;
  const std::string first = std::string(kVavLoadCalibrationsFailedPrefix) +
                            "current_safe_baseline：" + kCalibrationPowerFails;
  EXPECT_TRUE(message.starts_with(first)) << message;
  EXPECT_NE(message.find(std::string("；persisted_calibration：") + kCalibrationPowerFails),
            std::string::npos)
      << message;
  EXPECT_EQ(on_disk()->last_validated_at_unix_ms, t - 3'000'000);  // untouched
}

TEST_F(VavLoadCalibrationTest, AQualifyingHistoryEntryBecomesTheStoredModel) {
  const std::uint64_t t = now();
  SensorBaselineReport safe = calibration_baseline(t - 600'000);
  safe.quality_status = BaselineQualityStatus::borderline_passed;
  BaselineAttemptHistoryEntry unreliable = calibration_history_entry(t - 7'000'000);
  unreliable.fault_delta.reliable = false;
  const auto selection = calibrate(safe, {unreliable, calibration_history_entry(t - 8'000'000)});
  ASSERT_TRUE(selection) << selection.error().message;
  EXPECT_EQ(selection->candidate.source, kCalibrationFromHistory);
  EXPECT_EQ(selection->candidate.source_baseline_started_at_unix_ms, t - 8'000'000);
  EXPECT_EQ(migrate_normalized_history({unreliable}).size(), 0u);
  ASSERT_TRUE(on_disk());
  EXPECT_EQ(on_disk()->source_baseline_started_at_unix_ms, t - 8'000'000);
}

TEST_F(VavLoadCalibrationTest, AStoreFailureEndsTheCall) {
  const std::uint64_t t = now();
  const StoredLoadCalibration earlier =
      stored_document(calibration_model(10.0), t - 3'600'000, t - 3'000'000);
  store(earlier);
  faults().fail_next("MoveFileExW", 5);
  // The current baseline passes first; the stored model would pass as well.
  const auto refused = calibrate(calibration_baseline(t - 600'000));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with(storage::kReplaceFailedPrefix))
      << refused.error().message;
  EXPECT_EQ(on_disk(), earlier);

  platform().environment.unset_var("APPDATA");
  const auto no_folder = calibrate(calibration_baseline(t - 600'000));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message, "无法读取 APPDATA 用户数据目录");
}

}  // namespace
}  // namespace kova::tuning::vav
