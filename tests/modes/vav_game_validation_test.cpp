// The Vav game validation on real desktop starts: the status over the rounds document
// an earlier version left (read only while nothing is in memory), reset, the start-up
// gate of finish and abort, and the retired start and capture rows. The tuning
// stand-in drives a round that no command can start, and the write channel record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/startup_recovery.h"
#include "games/games_context.h"
#include "games/library/game_library.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/drivers/pawnio_control.h"
#include "platform/sim/sim_host.h"
#include "storage/atomic_writer.h"
#include "support/mode_runner.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_pawnio/channel.h"
#include "tuning/intel_vav_game_session/benefit_verdict.h"
#include "tuning/intel_vav_game_session/rounds_document.h"
#include "tuning/paused_message.h"
#include "unit/tuning/vav_game_round_fixture.h"

namespace kova {
namespace {

using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;
using tuning::vav::GameRoundRecord;

constexpr const char* kValidationStatus = "game_vav_validation_status";
constexpr const char* kReady =
    R"(200 {"state":"ready","game_id":null,"next_variant":"A","completed_rounds":0,"total_rounds":6,)"
    R"("candidate_encoded":null,"capture_ready":false,"finish_ready":false,)"
    R"("detail":"严格序列为 A-A-B-A-B-A。A 不写入；B 只在启动游戏前短时写入并在退出后恢复","records":[]})";
constexpr const char* kEmptyDocument = "{\n  \"schema\": 1,\n  \"rounds\": []\n}";

std::string document(const std::vector<GameRoundRecord>& rounds, int schema = 1) {
  return json::to_pretty(tuning::vav::StoredRounds{static_cast<std::uint32_t>(schema), rounds});
}

std::string validation_refusal(const std::string& message) {
  return "400 " + json::write_compact(json::Value::object({{"error", message}}));
}

class VavGameValidationDesktopTest : public testing::ScratchMachineTest {
 protected:
  std::string path(const std::string& file) {
    return on_host(on_machine([&](SimHost& host) {
      return *tuning::hardware_tuning_file_path(host.platform().environment, file);
    }));
  }
  std::string rounds_path() { return path(tuning::vav::kVavGameRoundsFile); }
};

TEST_F(VavGameValidationDesktopTest, TheStatusReadsTheDocumentOnlyWhileNothingIsInMemory) {
  const std::string rounds = rounds_path();
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  ASSERT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; }))
      << app.stderr_text();
  EXPECT_EQ(app.invoke(kValidationStatus), kReady);
  EXPECT_FALSE(std::filesystem::exists(rounds));

  testing::RoundValues faster;
  faster.p99_ms = 11.5;
  const auto six = testing::six_rounds({}, faster);
  const std::vector<GameRoundRecord> three(six.begin(), six.begin() + 3);
  const std::vector<GameRoundRecord> four(six.begin(), six.begin() + 4);
  auto seven = six;
  seven.push_back(six.front());
  std::string no_exact = document(three);
  no_exact.replace(no_exact.find(",\n      \"exact_restore\": true"),
                   std::string(",\n      \"exact_restore\": true").size(), "");
  struct Case {
    const char* what;
    std::string text;
    // Empty: read as no document.
    std::string state;
    json::Value next_variant;
    std::size_t completed;
    std::string detail;
    std::vector<GameRoundRecord> records;
  };
  const std::string ready_detail = "严格序列为 A-A-B-A-B-A。A 不写入；B 只在启动游戏前短时写入并在退出后恢复";
  const Case cases[] = {
      {"3 rounds", document(three), "ready", json::Value("A"), 3, ready_detail, three},
      {"4 rounds", document(four), "ready", json::Value("B"), 4, ready_detail, four},
      {"6 rounds", document(six), "complete", json::Value(nullptr), 6,
       tuning::vav::decide_vav_game_benefit(six).detail, six},
      {"7 rounds", document(seven), "", {}, 0, "", {}},
      {"schema 2", document(three, 2), "", {}, 0, "", {}},
      {"a round without exact_restore", no_exact, "", {}, 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_host_file(rounds, c.text);
    const std::string answer = app.invoke(kValidationStatus);
    EXPECT_EQ(testing::read_host_file(rounds), c.text);
    if (c.state.empty()) {
      EXPECT_EQ(answer, kReady);
      continue;
    }
    ASSERT_TRUE(answer.starts_with("200 ")) << answer;
    const auto status = json::parse(answer.substr(4));
    ASSERT_TRUE(status) << answer;
    EXPECT_EQ(*status->find("state")->as_string(), c.state);
    EXPECT_EQ(json::write_compact(*status->find("next_variant")), json::write_compact(c.next_variant));
    EXPECT_EQ(*status->find("completed_rounds")->as_u64(), c.completed);
    EXPECT_EQ(*status->find("detail")->as_string(), c.detail);
    EXPECT_EQ(json::write_compact(*status->find("records")), json::to_compact(c.records));

    // The list in memory stands until reset, whatever the document says meanwhile.
    testing::write_host_file(rounds, document({six.front()}));
    EXPECT_EQ(app.invoke(kValidationStatus), answer);
    EXPECT_EQ(app.invoke("game_vav_validation_reset"), "200 null");
    EXPECT_EQ(testing::read_host_file(rounds), kEmptyDocument);
    EXPECT_EQ(app.invoke(kValidationStatus), kReady);
    EXPECT_EQ(app.invoke(kValidationStatus), kReady);
  }

  // With the recovery passed, finish and abort find no round; start and capture are
  // retired once their inputs read.
  EXPECT_EQ(app.invoke("game_vav_validation_finish"), validation_refusal("没有需要完成的严格 A/B 轮次"));
  EXPECT_EQ(app.invoke("game_vav_validation_abort"), validation_refusal("没有可放弃的严格 A/B 轮次"));
  EXPECT_EQ(app.invoke("game_vav_validation_start"),
            validation_refusal("command game_vav_validation_start missing required key gameId"));
  EXPECT_EQ(app.invoke("game_vav_validation_start", R"({"gameId":"valorant"})"),
            validation_refusal(tuning::kHardwareTuningPaused));
  EXPECT_EQ(app.invoke("game_vav_validation_capture"), validation_refusal(tuning::kHardwareTuningPaused));
}

TEST_F(VavGameValidationDesktopTest, AFailedRecoveryRefusesFinishAndAbortButNotReset) {
  const std::string legacy = path("intel-pcore-ratio-probe.json");
  testing::write_host_file(legacy, "{\"schema\":1}");
  const std::string rounds = rounds_path();
  testing::write_host_file(rounds, document(testing::six_rounds({}, {})));
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  ASSERT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 2"; }))
      << app.stderr_text();
  EXPECT_EQ(app.invoke("game_vav_validation_finish"),
            validation_refusal("启动恢复尚未完成或未通过，拒绝结束严格游戏验证"));
  EXPECT_EQ(app.invoke("game_vav_validation_abort"),
            validation_refusal("启动恢复尚未完成或未通过，拒绝放弃严格游戏验证"));
  EXPECT_TRUE(app.invoke(kValidationStatus).find("\"state\":\"complete\"") != std::string::npos);
  EXPECT_EQ(app.invoke("game_vav_validation_reset"), "200 null");
  EXPECT_EQ(testing::read_host_file(rounds), kEmptyDocument);
  EXPECT_EQ(app.invoke(kValidationStatus), kReady);
  EXPECT_TRUE(std::filesystem::exists(legacy));
}

class VavGameDriveTest : public testing::ScratchMachineTest {};

TEST_F(VavGameDriveTest, TheStandInFinishesAnInjectedBRoundAndRecordsTheWriteChannel) {
  constexpr std::uint64_t kOriginal = 0x000187E800DD83E8;
  constexpr std::uint64_t kTarget = kOriginal | (std::uint64_t{0x33} << 49);
  constexpr const char* kExe = "C:\\Riot Games\\VALORANT\\live\\VALORANT.exe";
  constexpr const char* kScript = "C:\\Users\\Player\\vav-script.json";
  constexpr const char* kOut = "C:\\Users\\Player\\vav-out.json";
  std::string journal;
  std::string script_path;
  std::string out_path;
  on_machine([&](SimHost& host) {
    platform::Platform& p = host.platform();
    storage::AtomicWriter writer(p.files, p.directories, p.random);
    games::GamesProcessState state;
    auto games = games::games_context(p, writer, state);
    ASSERT_TRUE(games::save_game_library(games, {{"valorant", "VALORANT", kExe, "VALORANT", false}}));
    ASSERT_TRUE(platform::sim::apply_pawnio_request(
        host.machine(), *json::parse(R"({"msr":{"index":1552,"value":)" + std::to_string(kTarget) + "}}")));
    journal = *tuning::hardware_tuning_file_path(p.environment, "intel-vav-game-validation-recovery.json");
    script_path = host.host_file(kScript);
    out_path = host.host_file(kOut);
  });
  testing::write_host_file(on_host(kExe), "MZ");
  testing::write_host_file(on_host(journal), "{\"schema\":1,\"original_value\":" + std::to_string(kOriginal) +
                                                 ",\"target_value\":" + std::to_string(kTarget) +
                                                 ",\"saved_at_unix_ms\":1}");
  json::Value round = json::Value::object({{"variant", "B"},
                                           {"original_value", json::Value(kOriginal)},
                                           {"write_applied", true},
                                           {"target_value", json::Value(kTarget)},
                                           {"game_id", "valorant"},
                                           {"capture", json::encode(testing::game_capture())},
                                           {"candidate_encoded", json::Value(std::uint64_t{0x33})}});
  const json::Value session =
      json::Value::object({{"op", "vav_game_session"},
                           {"active_round", round},
                           {"steps", *json::parse(R"(["status","reset","finish","status"])")}});
  const std::string script = "[" + json::write_compact(session) +
                             R"(,{"op":"record_vav_write_channel","original":10,"applied":11,"restored":10,)"
                             R"("exact":true,"baseline_started_at_unix_ms":5},{"op":"verify_vav_write_channel"}])";
  testing::write_host_file(script_path, script);
  const auto run = testing::ModeRunner(root_, KOVA_TUNING_DRIVE_EXECUTABLE).run({kScript, kOut});
  const std::string out = testing::read_host_file(out_path);
  ASSERT_EQ(run.exit_code, 0) << out;
  auto answers = json::parse(out);
  ASSERT_TRUE(answers && answers->is_array()) << out;
  const json::Array& steps = *(*answers->as_array())[0].as_array();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(*steps[0].find("state")->as_string(), "awaiting_game_exit");
  EXPECT_EQ(json::write_compact(steps[1]), R"({"error":"严格 A/B 轮次进行中，不能删除恢复链"})");
  EXPECT_EQ(json::write_compact(steps[2]),
            R"({"completed_rounds":1,"exact_restore":true,"decision":"pending","detail":"本轮完成，下一轮为 A。"})");
  EXPECT_EQ(*steps[3].find("state")->as_string(), "ready");
  EXPECT_EQ(*steps[3].find("completed_rounds")->as_u64(), 1u);
  EXPECT_FALSE(std::filesystem::exists(on_host(journal)));
  EXPECT_TRUE((*answers->as_array())[1].is_null()) << out;
  EXPECT_EQ(*(*answers->as_array())[2].find("state")->as_string(), "verified") << out;
  on_machine([&](SimHost& host) {
    auto msr = tuning::open_pawnio_msr_session(host.platform().device_io);
    ASSERT_TRUE(msr);
    EXPECT_EQ(tuning::pawnio_read_msr(*msr, 0x610).value_or(0), kOriginal);
  });
}

}  // namespace
}  // namespace kova
