// "--hardware-session-replay" on the built executable: the reports of empty, partial,
// cancelled and full runs, and the exit code and error record of each refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"
#include "tuning/session_records.h"
#include "unit/tuning/baseline_fixture.h"

namespace kova {
namespace {

using testing::error_record;
using testing::host_file_exists;
using testing::read_host_file;
using testing::write_host_file;
namespace ev = tuning::session_event;

// Writes a session's configuration and events to a JSON file, runs the executable on it and judges
// the exit code and the output file. The builders below make an accepted configuration and a
// complete event list, and the tests then spoil or extend one thing at a time. In the fixture,
// replay() does the round trip and report() parses what the latest run wrote.
constexpr const char* kReplay = "--hardware-session-replay";

tuning::SessionConfig good_config() {
  tuning::SessionConfig config;
  config.run_id = "run-1";
  config.sensor_source = {"pawnio_intel_msr_primary", "Kova", "1", true, true};
  return config;
}

// The fixture capture as a recorded session ending in CooldownComplete.
std::vector<tuning::SessionEvent> full_run() {
  // Samples idle, active, active, idle become Begin, sample, WarmupComplete, sample, sample,
  // WorkloadComplete, sample, CooldownComplete.
  std::vector<tuning::SessionEvent> events = {ev::Begin{}};
  bool loaded = false, done = false;
  for (const auto& s : tuning::baseline::testing::good_capture().samples) {
    // The comma keeps both actions under the one condition, so the event is added once, ahead of
    // the first active sample.
    if (s.workload_active && !loaded) events.push_back(ev::WarmupComplete{}), loaded = true;
    // Idle samples before the load do not count as its end, and done keeps later ones from
    // reporting the workload again.
    if (!s.workload_active && loaded && !done) {
      tuning::workload::WorkloadReport report;
      report.status = tuning::workload::WorkloadStatus::Completed;
      report.requested_workers = report.completed_workers = 4;
      events.push_back(ev::WorkloadComplete{report});
      done = true;
    }
    events.push_back(ev::Sample{s});
  }
  events.push_back(ev::CooldownComplete{});
  return events;
}

std::string input_of(std::vector<tuning::SessionEvent> events,
                     tuning::SessionConfig config = good_config()) {
  // With no events the text ends in "[]}", which the unknown event case below relies on.
  return json::to_compact(tuning::SessionReplayInput{std::move(config), std::move(events)});
}

class SessionReplayModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = testing::make_scratch_folder(std::string("replay.") + info->name());
    runner_ = std::make_unique<testing::ModeRunner>(root_);
    in_ = root_ + "/in.json";
    out_ = root_ + "/out.json";
  }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  // Removes the previous output first, so a run that writes nothing cannot pass on an old report.
  // Also expects both standard streams to stay empty, on success and on refusal alike.
  int replay(const std::string& input) {
    std::filesystem::remove(out_);
    write_host_file(in_, input);
    auto r = runner_->run({kReplay, in_, out_});
    EXPECT_EQ(r.stdout_data, "");
    EXPECT_EQ(r.stderr_data, "");
    return r.exit_code;
  }
  json::Value report() { return json::parse(read_host_file(out_)).value(); }
  std::string root_, in_, out_;
  std::unique_ptr<testing::ModeRunner> runner_;
};

TEST_F(SessionReplayModeTest, ReportsOfEmptyPartialCancelledAndFullRuns) {
  // No events is a valid input. The whole text is compared, so the order of the keys and the
  // explicit nulls count too.
  ASSERT_EQ(replay(input_of({})), 0);
  EXPECT_EQ(
      json::write_compact(report()),
      R"({"schema_version":1,"run_id":"run-1","phase":"created","baseline":null,"stability":null,"samples":0,"terminal_reason":null})");

  ASSERT_EQ(replay(input_of({ev::Begin{}, ev::WarmupComplete{}})), 0);
  EXPECT_EQ(*report().find("phase")->as_string(), "load");

  // The events after the cancel neither fail the replay nor move the phase on.
  ASSERT_EQ(
      replay(input_of({ev::Begin{}, ev::Cancel{"用户取消"}, ev::Begin{}, ev::CooldownComplete{}})),
      0);
  EXPECT_EQ(*report().find("phase")->as_string(), "cancelled");
  EXPECT_EQ(*report().find("terminal_reason")->as_string(), "用户取消");

  auto events = full_run();
  const auto sample_events = tuning::baseline::testing::good_capture().samples.size();
  ASSERT_EQ(replay(input_of(events)), 0) << read_host_file(out_);
  // Kept in a variable because the pointers from find() are used over several statements.
  const json::Value full = report();
  EXPECT_EQ(*full.find("phase")->as_string(), "completed");
  EXPECT_TRUE(full.find("baseline")->is_object() && full.find("stability")->is_object());
  // Only sample events are counted, not the phase events that full_run() puts between them.
  EXPECT_EQ(json::write_compact(*full.find("samples")), std::to_string(sample_events));

  // One sample after the completed session fails the whole replay: the output holds just the error
  // record.
  events.push_back(ev::Sample{tuning::baseline::testing::idle_sample(999'999, 40)});
  EXPECT_EQ(replay(input_of(events)), 1);
  EXPECT_EQ(read_host_file(out_), error_record("当前阶段不能接收传感器样本"));
}

TEST_F(SessionReplayModeTest, RefusalsGiveTheirRecords) {
  auto writable = good_config();
  writable.sensor_source.read_only = false;
  auto blank = good_config();
  blank.run_id = " \t";
  // One event above the limit of 7200.
  const std::string many = input_of(std::vector<tuning::SessionEvent>(7201, ev::Begin{}));
  struct Case {
    const char* name;
    std::string input;
    std::string prefix;
  };
  // Each input has one defect. The unknown event case cuts the closing "[]}" off an empty session
  // and appends a list with a bad name. The oversized one is blank text one byte over 64 MiB, and
  // its error is about reading, not parsing.
  const Case cases[] = {
      {"writable", input_of({}, writable), "校准会话只接受只读传感器来源"},
      {"blank", input_of({}, blank), "校准会话 run_id 不能为空"},
      {"broken", "{\"config\":", "解析会话回放输入失败: "},
      {"unknown event", input_of({}).substr(0, input_of({}).size() - 3) + "[\"Start\"]}",
       "解析会话回放输入失败: unknown variant `Start`"},
      {"too many", many, "解析会话回放输入失败: 事件超过 7200 个"},
      {"too big", std::string(64u * 1024u * 1024u + 1, ' '),
       "读取会话回放输入失败: 输入超过 64 MiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replay(c.input), 1) << c.name;
    // The prefix has no closing quote, as a message may go on with details.
    EXPECT_TRUE(read_host_file(out_).starts_with(R"({"error":")" + c.prefix))
        << c.name << ": " << read_host_file(out_);
  }
  // Calls the runner directly from here on, since replay() would write the input file again.
  std::filesystem::remove(in_);
  auto missing = runner_->run({kReplay, in_, out_});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(read_host_file(out_).starts_with(R"({"error":"读取会话回放输入失败: )"));

  // The input is valid again, so only the missing output folder can cause the refusal.
  write_host_file(in_, input_of({}));
  const std::string nowhere = root_ + "/missing/out.json";
  EXPECT_EQ(runner_->run({kReplay, in_, nowhere}).exit_code, 1);
  EXPECT_FALSE(host_file_exists(nowhere));
  std::filesystem::remove(out_);
  // A missing output argument gives 2, apart from the 1 of a failed replay.
  EXPECT_EQ(runner_->run({kReplay, in_}).exit_code, 2);
  EXPECT_FALSE(host_file_exists(out_));
}

}  // namespace
}  // namespace kova
