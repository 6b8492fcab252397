// The calibration session: every event in every phase with its exact refusal, the
// verdict over the collected samples, the restore checks and the new start time, and
// the JSON forms of its records (missing versus null, refused names and payloads).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/timing/manual_clock.h"
#include "tuning/calibration_session.h"
#include "tuning/session_records.h"
#include "unit/tuning/baseline_fixture.h"

namespace kova::tuning {
namespace {

namespace ev = session_event;
using baseline::testing::good_capture;
using enum SessionPhase;

// Drives a calibration session through its events and checks the phase it reaches, the refusals it
// gives and what it keeps. Most tests place a session straight into a phase with session_in, while
// completed_run walks the full path from start to verdict with the fixture capture and a manual
// clock. Checkpoints taken from such sessions are then altered to test the restore, and the last
// tests read and write the JSON of events, checkpoints and reports. The configuration built here
// is one that a start accepts, so tests spoil one member at a time.
SessionConfig good_config() {
  SessionConfig config;
  config.run_id = "run-1";
  config.sensor_source = {"pawnio_intel_msr_primary", "Kova", "1", true, true};
  return config;
}

// Only the status varies; the counts are those of a finished run even when the status is an error.
// A refusal or failure that follows is thus due to the status alone.
workload::WorkloadReport workload_with(workload::WorkloadStatus status) {
  workload::WorkloadReport report;
  report.status = status;
  report.duration_ms = 130000;
  report.elapsed_ms = 130000;
  report.requested_workers = 4;
  report.completed_workers = 4;
  report.iterations = 1000;
  report.memory_checks = 10;
  return report;
}

// A session standing in `phase` with what that phase holds.
CalibrationSession session_in(SessionPhase phase) {
  // The phase is set directly, without the events that lead to it, so the session has no samples
  // and no start time. Only cooldown and evaluating get a workload result. A completed session
  // built this way lacks its reports, which is enough for testing refused events but would not
  // pass a restore.
  CalibrationSession session;
  session.config = good_config();
  session.phase = phase;
  if (phase == cooldown || phase == evaluating)
    session.workload = workload_with(workload::WorkloadStatus::Completed);
  return session;
}

// Gives one string for both results, an arrow with the new phase or the refusal message, so a
// table can hold either. The session is changed in place, and callers look at its phase
// afterwards.
std::string outcome_of(CalibrationSession& session, SessionEvent event) {
  auto applied = apply_session_event(session, std::move(event));
  if (!applied) return applied.error().message;
  return std::string("-> ") + std::string(session_phase_display(session.phase));
}

TEST(CalibrationSessionTest, EachEventInEachPhase) {
  // The order of these events is the order of the outcome columns and of the events vector below;
  // all three must change together.
  const SessionEvent begin = ev::Begin{}, warm = ev::WarmupComplete{},
                     sample = ev::Sample{baseline::testing::load_sample(5, 60)},
                     done =
                         ev::WorkloadComplete{workload_with(workload::WorkloadStatus::Completed)},
                     cool = ev::CooldownComplete{}, stop = ev::Cancel{"用户取消"},
                     fault = ev::Fault{"sensor", "断开"};
  const std::string samples_refused = "当前阶段不能接收传感器样本";
  // The message names the phase the session is in and the one the event requires, so each row
  // differs from the next only in the first name.
  auto phase_message = [](const char* now, const char* wanted) {
    return std::string("会话阶段错误：当前 ") + now + "，要求 " + wanted;
  };
  struct Row {
    SessionPhase phase;
    const char* display;
    std::vector<std::string> outcomes;  // begin, warm, sample, done, cool, cancel, fault
  };
  // Samples are taken in warm-up, load and cooldown without a change of phase. Cancel and fault
  // work in all five phases here, while the other events each fit a single phase.
  const std::vector<Row> rows = {
      {created,
       "Created",
       {"-> Warmup", phase_message("Created", "Warmup"), samples_refused,
        phase_message("Created", "Load"), phase_message("Created", "Cooldown"), "-> Cancelled",
        "-> Failed"}},
      {warmup,
       "Warmup",
       {phase_message("Warmup", "Created"), "-> Load", "-> Warmup", phase_message("Warmup", "Load"),
        phase_message("Warmup", "Cooldown"), "-> Cancelled", "-> Failed"}},
      {load,
       "Load",
       {phase_message("Load", "Created"), phase_message("Load", "Warmup"), "-> Load", "-> Cooldown",
        phase_message("Load", "Cooldown"), "-> Cancelled", "-> Failed"}},
      {cooldown,
       "Cooldown",
       {phase_message("Cooldown", "Created"), phase_message("Cooldown", "Warmup"), "-> Cooldown",
        phase_message("Cooldown", "Load"), "", "-> Cancelled", "-> Failed"}},
      {evaluating,
       "Evaluating",
       {phase_message("Evaluating", "Created"), phase_message("Evaluating", "Warmup"),
        samples_refused, phase_message("Evaluating", "Load"),
        phase_message("Evaluating", "Cooldown"), "-> Cancelled", "-> Failed"}},
  };
  const std::vector<SessionEvent> events = {begin, warm, sample, done, cool, stop, fault};
  for (const Row& row : rows) {
    for (std::size_t k = 0; k < events.size(); ++k) {
      // The empty entry is the end of cooldown, which runs the analysis and has no fixed outcome
      // for a session without samples.
      if (row.outcomes[k].empty()) continue;  // the verdict has its own test
      // A fresh session for each event, since an accepted one would move the phase and spoil the
      // rest of the row.
      CalibrationSession session = session_in(row.phase);
      EXPECT_EQ(outcome_of(session, events[k]), row.outcomes[k]) << row.display << " event " << k;
    }
  }
  // In an ended session nothing is accepted, not even a second cancel or fault, and the phase must
  // come out unchanged.
  for (SessionPhase terminal : {completed, cancelled, failed}) {
    const std::string now(session_phase_display(terminal));
    const std::vector<std::string> expected = {phase_message(now.c_str(), "Created"),
                                               phase_message(now.c_str(), "Warmup"),
                                               samples_refused,
                                               phase_message(now.c_str(), "Load"),
                                               phase_message(now.c_str(), "Cooldown"),
                                               "终止会话不能重复取消",
                                               "终止会话不能重复报错"};
    for (std::size_t k = 0; k < events.size(); ++k) {
      CalibrationSession session = session_in(terminal);
      EXPECT_EQ(outcome_of(session, events[k]), expected[k]) << now << " event " << k;
      EXPECT_EQ(session.phase, terminal);
    }
  }
}

TEST(CalibrationSessionTest, EndingsCarryTheirReasons) {
  CalibrationSession cancelled_session = session_in(created);
  ASSERT_TRUE(apply_session_event(cancelled_session, ev::Cancel{" 用户 取消 "}));
  // The reason is kept as given, including the spaces at its ends.
  EXPECT_EQ(cancelled_session.terminal_reason, " 用户 取消 ");

  CalibrationSession faulted = session_in(load);
  ASSERT_TRUE(apply_session_event(faulted, ev::Fault{"", "断开"}));
  // A fault's code and detail are joined with a colon and a space, and an empty code is not
  // treated specially.
  EXPECT_EQ(faulted.terminal_reason, ": 断开");

  CalibrationSession failed_workload = session_in(load);
  // Reporting a failed workload is a valid event, so the call succeeds although the session ends
  // as failed. The caller has to look at the phase and not only at the result. The report is not
  // stored, and the reason takes the same code and detail form as a fault.
  ASSERT_TRUE(apply_session_event(
      failed_workload, ev::WorkloadComplete{workload_with(workload::WorkloadStatus::Error)}));
  EXPECT_EQ(failed_workload.phase, failed);
  EXPECT_EQ(failed_workload.terminal_reason, "workload_failed: 固定工作量没有完成");
  EXPECT_FALSE(failed_workload.workload);
  EXPECT_EQ(outcome_of(failed_workload, ev::CooldownComplete{}),
            "会话阶段错误：当前 Failed，要求 Cooldown");
}

// A repeated time is refused like an earlier one: after 1000 both 1000 and 999 fail. The refused
// samples are not added, so the session can go on with a later one.
TEST(CalibrationSessionTest, SamplesMustRiseStrictly) {
  CalibrationSession session = session_in(warmup);
  ASSERT_TRUE(apply_session_event(session, ev::Sample{baseline::testing::idle_sample(1000, 40)}));
  EXPECT_EQ(outcome_of(session, ev::Sample{baseline::testing::idle_sample(1000, 40)}),
            "会话样本 elapsed_ms 必须严格递增");
  EXPECT_EQ(outcome_of(session, ev::Sample{baseline::testing::idle_sample(999, 40)}),
            "会话样本 elapsed_ms 必须严格递增");
  EXPECT_EQ(session.samples.size(), 1u);
}

// The fixture capture fed as a session: idle samples in warm-up, load samples in load,
// the cooldown samples after the workload reported.
CalibrationSession completed_run(platform::Clock& clock, SessionConfig config = good_config()) {
  auto session = start_calibration_session(std::move(config), clock);
  EXPECT_TRUE(session);
  EXPECT_TRUE(apply_session_event(*session, ev::Begin{}));
  baseline::BaselineCapture capture = good_capture();
  // Makes sure the end of warm-up is sent once, just before the first load sample. After that,
  // idle samples count as cooldown.
  bool loaded = false;
  for (auto& s : capture.samples) {
    if (s.workload_active && !loaded) {
      EXPECT_TRUE(apply_session_event(*session, ev::WarmupComplete{}));
      loaded = true;
    }
    // The first idle sample after load ends the workload. That event moves the phase to cooldown,
    // so the phase test keeps it from being sent again for the remaining idle samples.
    if (!s.workload_active && loaded && session->phase == load) {
      EXPECT_TRUE(apply_session_event(
          *session, ev::WorkloadComplete{workload_with(workload::WorkloadStatus::Completed)}));
    }
    // Sent after the phase changes above, so that a sample is received in the phase it belongs to.
    EXPECT_TRUE(apply_session_event(*session, ev::Sample{s}));
  }
  auto cooled = apply_session_event(*session, ev::CooldownComplete{});
  EXPECT_TRUE(cooled) << cooled.error().message;
  return *session;
}

TEST(CalibrationSessionTest, CooldownCompletesWithBothVerdictsOverEverySample) {
  platform::sim::ManualClock clock;
  CalibrationSession session = completed_run(clock);
  ASSERT_EQ(session.phase, completed);
  ASSERT_TRUE(session.baseline_report && session.stability_report);
  // The count equals the whole capture, so samples are gathered across the three phases into one
  // list and none is dropped at a change of phase.
  EXPECT_EQ(session.samples.size(), good_capture().samples.size());  // cooldown samples included
  EXPECT_TRUE(session.workload);
  const SessionReport report = finish_session_report(session);
  // The session report holds the number of samples, not the samples themselves.
  EXPECT_EQ(report.samples, session.samples.size());
  EXPECT_EQ(report.baseline, session.baseline_report);
}

TEST(CalibrationSessionTest, ARefusedAnalysisLeavesTheSessionEvaluating) {
  // The session has its workload, so the phase moves on to evaluating before the analysis fails,
  // and it stays there without a report. The end of cooldown can't simply be sent again, because
  // evaluating refuses that event.
  CalibrationSession session = session_in(cooldown);  // no samples: the analysis refuses
  auto cooled = apply_session_event(session, ev::CooldownComplete{});
  ASSERT_FALSE(cooled);
  // The session's own messages contain this word. Its absence shows that the message comes from
  // the analysis and is passed on without a wrapper.
  EXPECT_EQ(cooled.error().message.find("会话"), std::string::npos) << cooled.error().message;
  EXPECT_EQ(session.phase, evaluating);
  EXPECT_FALSE(session.baseline_report);

  CalibrationSession bare = session_in(cooldown);
  // A missing workload result is noticed before the phase changes, so here the session remains in
  // cooldown.
  bare.workload.reset();
  EXPECT_EQ(outcome_of(bare, ev::CooldownComplete{}), "冷却阶段缺少工作量结果");
  EXPECT_EQ(bare.phase, cooldown);
}

TEST(CalibrationSessionTest, StartRefusesBlankRunsAndWritableSources) {
  platform::sim::ManualClock clock;
  SessionConfig blank = good_config();
  // An ideographic space, a space and a tab: the blank test goes beyond ASCII white space.
  blank.run_id = "\u3000 \t";
  EXPECT_EQ(start_calibration_session(blank, clock).error().message, "校准会话 run_id 不能为空");
  SessionConfig writable = good_config();
  writable.sensor_source.read_only = false;
  EXPECT_EQ(start_calibration_session(writable, clock).error().message,
            "校准会话只接受只读传感器来源");
  // A clock just before the Unix epoch does not stop the start; the session simply has no start
  // time.
  platform::sim::ManualClock before_1970(platform::kFiletimeUnixEpoch - 1);
  EXPECT_FALSE(start_calibration_session(good_config(), before_1970)->started_at_unix_ms);
}

// A restore takes its start time from the clock and not from the checkpoint: five seconds later
// gives a value 5000 ms higher. It also checks that the phase and the stored data agree, since a
// checkpoint can claim a phase it has no data for.
TEST(CalibrationSessionTest, RestoreChecksItsPhaseAndTakesANewStartTime) {
  platform::sim::ManualClock clock;
  auto session = start_calibration_session(good_config(), clock);
  const auto first_start = session->started_at_unix_ms;
  clock.advance(std::chrono::seconds(5));
  auto restored = restore_calibration_session(take_session_checkpoint(*session), clock);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->started_at_unix_ms, *first_start + 5000);

  SessionCheckpoint one_sample = take_session_checkpoint(session_in(created));
  one_sample.samples.push_back(baseline::testing::idle_sample(0, 40));
  EXPECT_EQ(restore_calibration_session(one_sample, clock).error().message,
            "Created 会话不能包含采样或工作量结果");
  // The same sample is allowed once the phase says warm-up, so the refusal above concerns the pair
  // of phase and data.
  one_sample.phase = warmup;
  EXPECT_TRUE(restore_calibration_session(one_sample, clock));

  SessionCheckpoint evaluating_bare = take_session_checkpoint(session_in(evaluating));
  evaluating_bare.workload.reset();
  EXPECT_EQ(restore_calibration_session(evaluating_bare, clock).error().message,
            "Evaluating 会话缺少工作量结果");

  // Restores as it stands first, which proves that the removed stability report is the only cause
  // of the refusal that follows.
  SessionCheckpoint half_done = take_session_checkpoint(completed_run(clock));
  EXPECT_TRUE(restore_calibration_session(half_done, clock));
  half_done.stability_report.reset();
  EXPECT_EQ(restore_calibration_session(half_done, clock).error().message,
            "Completed 会话缺少最终判定报告");

  SessionCheckpoint later = take_session_checkpoint(session_in(load));
  later.schema_version = 2;
  EXPECT_EQ(restore_calibration_session(later, clock).error().message,
            "不支持的校准会话 checkpoint 版本");
  // Back to the supported version, or the version refusal would hide the check of the run_id.
  later.schema_version = 1;
  later.config.run_id = " ";
  EXPECT_EQ(restore_calibration_session(later, clock).error().message, "校准会话 run_id 不能为空");
}

// Uses a finished run so that samples, workload and both verdicts take part in the comparison.
TEST(CalibrationSessionTest, ACheckpointSurvivesItsJsonForm) {
  platform::sim::ManualClock clock;
  const SessionCheckpoint checkpoint = take_session_checkpoint(completed_run(clock));
  auto read = deserialize_session_checkpoint(serialize_session_checkpoint(checkpoint));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, checkpoint);
}

// The baseline part leaves out require_thermal_data, which has a default, and gives some doubles
// as whole numbers.
constexpr const char* kConfigJson =
    R"({"run_id":"r","sensor_source":{"adapter":"a","vendor":null,"version":null,"signature_checked":true,"read_only":true},"baseline":)"
    R"({"expected_interval_ms":1000,"minimum_load_samples":120,"minimum_load_duration_ms":120000,"warmup_window_ms":60000,"steady_window_ms":60000,)"
    R"("maximum_missing_ratio":0.05,"maximum_background_median_pct":15,"maximum_background_p95_pct":30,"minimum_load_utilization_median_pct":70,)"
    R"("maximum_temperature_c":95,"clock_stretch_ratio_threshold":0.9,"clock_stretch_fraction_threshold":0.5,"clock_stretch_minimum_samples":30,"cooldown_margin_c":2},)"
    R"("require_effective_clock":false,"require_package_power":false})";

// Condenses a read into one string: each event becomes the index of its alternative, a single
// digit. Begin followed by a sample gives "OK 02", which shows kind and order but not the payload.
std::string events_outcome(const std::string& events) {
  auto input = deserialize_session_replay_input(std::string(R"({"config":)") + kConfigJson +
                                                R"(,"events":)" + events + "}");
  if (!input) return input.error().message;
  std::string kinds;
  for (const auto& e : input->events) kinds += std::to_string(e.index());
  return "OK " + kinds;
}

// Events without a payload may be a bare name or an object with null; those with one need it, as
// an object or as an array in member order. Unknown members inside a payload are skipped, but an
// event object with two keys is refused. Names are case-sensitive and start with a capital.
TEST(SessionRecordsTest, EventForms) {
  const std::string sample = R"({"elapsed_ms":5,"workload_active":true,"dropped":false})";
  EXPECT_EQ(events_outcome("[]"), "OK ");
  EXPECT_EQ(
      events_outcome(
          R"(["Begin",{"Sample":)" + sample +
          R"(},{"WarmupComplete":null},{"Cancel":{"reason":"x","note":1}},{"Fault":["c","d"]},"CooldownComplete"])"),
      "OK 021564");
  EXPECT_EQ(events_outcome(R"([{"Sample":[5,true,false,null,null,null,null,null,null,null]}])"),
            "OK 2");
  for (const char* refused :
       {R"(["begin"])", R"([{"Sample":null}])", R"(["Sample"])", R"([{"Fault":{"code":"x"}}])",
        R"([{"Cancel":{}}])", R"([{"Begin":null,"Cancel":null}])"}) {
    EXPECT_NE(events_outcome(refused).substr(0, 2), "OK") << refused;
  }
  EXPECT_NE(
      events_outcome(R"(["begin"])")
          .find("unknown variant `begin`, expected one of `Begin`, `WarmupComplete`, `Sample`"),
      std::string::npos);
}

TEST(SessionRecordsTest, CheckpointAndReportReads) {
  // The text stops after the phase key, so each use appends the phase value and the closing brace.
  const std::string head =
      std::string(R"({"schema_version":2,"config":)") + kConfigJson + R"(,"samples":[],"phase":)";
  auto missing = deserialize_session_checkpoint(head + R"("created","extra":[1]})");
  auto nulls = deserialize_session_checkpoint(
      head +
      R"("created","workload":null,"baseline_report":null,"stability_report":null,"terminal_reason":null})");
  ASSERT_TRUE(missing && nulls) << (missing ? nulls.error().message : missing.error().message);
  // Leaving out the optional members and giving them as null lead to the same checkpoint.
  EXPECT_EQ(*missing, *nulls);
  EXPECT_EQ(missing->schema_version, 2u);  // refused later, by the restore
  EXPECT_TRUE(deserialize_session_checkpoint(head + R"({"created":null}})"));
  // Phase names are lower case in JSON, unlike the event names and unlike the names shown in the
  // refusal messages.
  auto capital = deserialize_session_checkpoint(head + R"("Created"})");
  ASSERT_FALSE(capital);
  EXPECT_NE(capital.error().message.find("unknown variant `Created`, expected one of `created`"),
            std::string::npos);
  // Config and samples have no default in a checkpoint; this text lacks the first and the next one
  // the second.
  EXPECT_FALSE(deserialize_session_checkpoint(
      std::string(R"({"schema_version":1,"phase":"load","samples":[]})")));
  EXPECT_FALSE(deserialize_session_checkpoint(std::string(R"({"schema_version":1,"config":)") +
                                              kConfigJson + R"(,"phase":"load"})"));
  EXPECT_FALSE(deserialize_session_replay_input(R"({"config":{"run_id":"r"},"events":[]})"));

  EXPECT_TRUE(deserialize_session_report(
      R"({"schema_version":1,"run_id":"r","phase":"load","samples":3})"));
  // Each text drops one of the four members that the accepted report above consists of, which
  // shows that none of them has a default.
  for (const char* refused : {R"({"run_id":"r","phase":"load","samples":3})",
                              R"({"schema_version":1,"phase":"load","samples":3})",
                              R"({"schema_version":1,"run_id":"r","samples":3})",
                              R"({"schema_version":1,"run_id":"r","phase":"load"})"})
    EXPECT_FALSE(deserialize_session_report(refused)) << refused;
}

// The writer puts null for an absent verdict or reason, although the reader also accepts a report
// without those keys. The sample list appears as its count, 1.
TEST(SessionRecordsTest, ReportWritesEveryFieldInOrder) {
  CalibrationSession session = session_in(load);
  session.samples.push_back(baseline::testing::idle_sample(0, 40));
  EXPECT_EQ(serialize_session_report(finish_session_report(session)),
            "{\n  \"schema_version\": 1,\n  \"run_id\": \"run-1\",\n  \"phase\": \"load\",\n  "
            "\"baseline\": null,\n"
            "  \"stability\": null,\n  \"samples\": 1,\n  \"terminal_reason\": null\n}");
}

}  // namespace
}  // namespace kova::tuning
