// The acceptance run's findings against the fixed budgets, and the files it writes.
#include <gtest/gtest.h>

#include "measure/resource/joint_acceptance.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

// Hand-built snapshots and return outcomes go into one AcceptanceFindings, which gathers the
// measured values and the failure texts in the order of the calls. Samples and returns must be
// added before close_findings, because the checks over a whole run, growth and completeness, are
// reported there. The staleness test needs just two statuses and a clock value. The file test
// writes through the platform of its fixture and reads the bytes back from the host.
ResourceSnapshot tray_sample(std::optional<double> private_ws, double commit, double cpu, std::uint64_t games = 0) {
  ResourceSnapshot s;
  s.running_game_count = games;
  s.total_private_working_set_mb = private_ws;
  s.total_private_mb = commit;
  s.total_cpu_percent = cpu;
  s.total_handle_count = 900;
  ResourceMeasurement m;
  m.mode = SampleMode::Tray;
  m.comparison_eligible = true;
  s.context = m;
  return s;
}

TEST(AcceptanceFindings, BudgetsPassAtTheirValueAndFailJustAbove) {
  struct Case {
    std::optional<double> private_ws;
    double cpu;
    std::vector<std::string> failures;
  };
  // Both budgets are inclusive: 250.0 MB and 0.5 % pass, while 250.1 and 0.51 each add their own
  // failure, memory before CPU. A missing private working set is a failure of its own and is not
  // taken as 0 MB, which would pass.
  const Case cases[] = {
      {250.0, 0.5, {}},
      {250.1, 0.51, {"Tray resident memory exceeds budget", "Tray interval CPU exceeds budget"}},
      {std::nullopt, 0.1, {"Private working set missing"}},
  };
  for (const Case& c : cases) {
    AcceptanceFindings f;
    add_window_sample(f, tray_sample(c.private_ws, 100.0, c.cpu), false);
    EXPECT_EQ(f.failures, c.failures);
    EXPECT_EQ(f.tray_commit_mb.size(), 1u) << "commit, CPU and handles count without a private working set too";
    EXPECT_EQ(f.tray_private_mb.size(), c.private_ws ? 1u : 0u);
  }
}

TEST(AcceptanceFindings, PanelSamplesAndContextsOnlyCountForTheirOwnChecks) {
  AcceptanceFindings f;
  // At 900 MB and 9.0 % this sample would break both tray budgets, so a tray check that ignored
  // the mode would show up as extra failures. The running game contradicts the false passed below,
  // which gives the second expected text after the sample's own reason.
  ResourceSnapshot panel = tray_sample(900.0, 900.0, 9.0, 1);
  panel.context->mode = SampleMode::Visible;
  panel.context->comparison_eligible = false;
  panel.context->reason = "采样期间窗口状态变化，未纳入对比";
  add_window_sample(f, panel, false);
  // Without a context the mode is unknown, so the sample adds one failure and none of its figures.
  ResourceSnapshot bare;
  add_window_sample(f, bare, true);
  EXPECT_EQ(f.failures, (std::vector<std::string>{"采样期间窗口状态变化，未纳入对比",
                                                  "Game presence does not match the predeclared check mode",
                                                  "Missing sample context"}));
  EXPECT_TRUE(f.tray_private_mb.empty() && f.tray_commit_mb.empty() && f.tray_cpu_percent.empty());
}

TEST(AcceptanceFindings, ReturnsAndCommitGrowthAtClose) {
  AcceptanceFindings f;
  // 500 ms is still within the budget and 501 is not. The late return is recorded in return_ms all
  // the same, so the list shows what was measured.
  for (std::uint64_t ms : {500, 501, 20}) add_return_result(f, ReturnOutcome(ms));
  // The middle value separates last minus first from peak minus first: 132 - 100 = 32 passes,
  // whereas 140 - 100 = 40 would fail.
  for (double commit : {100.0, 140.0, 132.0}) add_window_sample(f, tray_sample(200.0, commit, 0.1), false);
  close_findings(f, false);
  EXPECT_EQ(f.return_ms, (std::vector<std::uint64_t>{500, 501, 20}));
  EXPECT_EQ(f.failures, (std::vector<std::string>{"Return confirmation exceeds budget"}))
      << "growth is last minus first (32.0 passes), and the protocol is complete";

  // One failed return and two samples leave the protocol short, and 132.1 - 100.0 = 32.1 breaks
  // the growth budget. Growth is thus still judged in an incomplete run, and its failure comes
  // after the one about missing samples.
  AcceptanceFindings short_run;
  add_return_result(short_run, ReturnOutcome(std::string("Return missing or timed out")));
  add_window_sample(short_run, tray_sample(200.0, 100.0, 0.1), false);
  add_window_sample(short_run, tray_sample(200.0, 132.1, 0.1), false);
  close_findings(short_run, false);
  EXPECT_EQ(short_run.failures,
            (std::vector<std::string>{"Return missing or timed out",
                                      "Incomplete fixed protocol; missing samples or return acknowledgements",
                                      "Private commit growth exceeds budget"}));
}

TEST(AcceptanceFindings, ResidentStatusIsStaleAfterTenSecondsOrWithoutANewScan) {
  games::resident::ResidentStatus before, after;
  before.last_scan_unix_ms = 1000;
  after.monitoring = true;
  after.last_scan_unix_ms = 5000;
  // The limit is inclusive: 15'000 - 5000 is exactly 10 seconds and still fresh, and one
  // millisecond more is stale.
  EXPECT_FALSE(resident_monitoring_stale(before, after, 15'000));
  EXPECT_TRUE(resident_monitoring_stale(before, after, 15'001));
  EXPECT_FALSE(resident_monitoring_stale(before, after, 4'000)) << "a last scan later than now is 0 old";
  // The scan is only one second old here, so the session error alone makes the status stale.
  after.session_error = "x";
  EXPECT_TRUE(resident_monitoring_stale(before, after, 6'000));
  after.session_error.reset();
  // Equal scan times before and after mean that no scan ran in between, which counts as stale even
  // at an age of one second.
  before.last_scan_unix_ms = 5000;
  EXPECT_TRUE(resident_monitoring_stale(before, after, 6'000));
}

class AcceptanceFiles : public testing::SimTest {};

TEST_F(AcceptanceFiles, WritesSortedPrettyJsonOnlyIntoNewFiles) {
  auto& files = platform().files;
  const std::string path = *platform().environment.known_folder(platform::KnownFolder::LocalAppData) + "\\protocol.json";
  ASSERT_TRUE(write_acceptance_json(files, path, acceptance_protocol(false, 4242, 7, std::string(64, 'A'))));
  const std::string text = testing::read_host_file(path);
  // The exact text pins the two-space indentation, the sorted keys and the number forms: a
  // whole-valued double keeps its decimal (32.0), an integer has none (500).
  EXPECT_NE(text.find("\"provisional_engineering_budgets\": {\n    \"each_return_ms_max\": 500,\n"
                      "    \"each_tray_window_cpu_percent_max\": 0.5,\n"
                      "    \"last_minus_first_private_commit_mb_max\": 32.0,\n"
                      "    \"private_working_set_mb_max\": 250.0\n  },"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"tray_windows\": 3,"), std::string::npos);
  // The file ends with the closing brace, without a final line end.
  EXPECT_EQ(text.back(), '}');
  EXPECT_LT(text.find("\"executable_sha256\""), text.find("\"limitations\""));

  auto again = write_acceptance_json(files, path, json::Value::map({{"at_unix_ms", 1}}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message.rfind(path + ": ", 0), 0u) << again.error().message;
  EXPECT_EQ(testing::read_host_file(path), text) << "an existing file is never overwritten";

  const std::string failed = *platform().environment.known_folder(platform::KnownFolder::LocalAppData) + "\\tray-00.json";
  // A failed result is still written, as an object with the single key Err, so writing it succeeds
  // and the file keeps the reason.
  ASSERT_TRUE(write_acceptance_json(files, failed, Result<ResourceSnapshot>(std::unexpected(Error{"窗口变了"}))));
  EXPECT_EQ(testing::read_host_file(failed), "{\n  \"Err\": \"窗口变了\"\n}");
  const std::string none = *platform().environment.known_folder(platform::KnownFolder::LocalAppData) + "\\return-0.json";
  ASSERT_TRUE(write_acceptance_json(files, none, std::optional<WindowReturnStatus>()));
  EXPECT_EQ(testing::read_host_file(none), "null");
}

}  // namespace
}  // namespace kova::measure
