// The backend action's gate over stand-ins of the power-limit code: the cancel answers
// whatever holds, a restore starts only with no voltage journal waiting and a passed
// start-up recovery, and its answer (or an abnormal end) reaches the page.
#include "ipc/hardware_backend_action.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/command_inputs.h"
#include "json/json.h"
#include "support/command_fixture.h"
#include "tuning/paused_message.h"
#include "tuning/voltage_search_registry.h"

namespace kova::ipc {
namespace {

constexpr const char* kGateCommand = "hardware_tuning_sensor_backend_action";

std::string gate_text(const std::string& s) { return json::write_compact(json::Value(s)); }

// What a restore stand-in does when it is called.
enum class Restore { answers, refuses, throws };

class BackendActionGateTest : public testing::CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    serve({sensor_backend_action_command(BackendActionHardware{
        [this] { return tuning::voltage_cancel_status(registry_); },
        [this] {
          ++journal_checks_;
          return journal_;
        },
        [this] { return restore("PL1"); },
        [this] { return restore("PL2"); },
    })});
    startup_ = manage_startup_status(0);
  }

  Result<std::string> restore(const std::string& limit) {
    restores_ += limit + ";";
    if (behaviour_ == Restore::throws) throw std::runtime_error("寄存器访问中断");
    if (behaviour_ == Restore::refuses) return fail("当前没有可恢复的 Intel " + limit + " 应用值");
    return "Intel " + limit + " 已恢复原值 125.00 W";
  }

  tuning::VoltageSearchRegistry registry_;
  bool journal_ = false;
  int journal_checks_ = 0;
  Restore behaviour_ = Restore::answers;
  std::string restores_;
  std::shared_ptr<app::StartupRecoveryState> startup_;
};

TEST_F(BackendActionGateTest, EachActionAnswersByTheJournalTheStartupByteAndTheRestore) {
  const std::string journal_refusal = gate_text(kVoltageJournalBlocksRestore);
  struct Case {
    const char* what;
    const char* action;
    std::uint8_t status;
    bool journal;
    Restore behaviour;
    bool ok;
    std::string answer;
    std::string restores;  // the stand-ins called, in order
    int journal_checks;
  };
  const Case cases[] = {
      {"cancel while recovery runs and a journal waits", "cancel_intel_voltage_search", 0, true,
       Restore::answers, true, gate_text(tuning::kNoVoltageSearch), "", 0},
      {"cancel after a failed recovery", "cancel_intel_voltage_search", 2, false, Restore::answers,
       true, gate_text(tuning::kNoVoltageSearch), "", 0},
      {"PL2 with a journal after a failed recovery", "restore_intel_pl2", 2, true, Restore::answers,
       false, journal_refusal, "", 1},
      {"PL1 with a journal after a passed recovery", "restore_intel_power_limit", 1, true,
       Restore::answers, false, journal_refusal, "", 1},
      {"PL1 while recovery runs", "restore_intel_power_limit", 0, false, Restore::answers, false,
       gate_text(kRestoreBeforeRecoveryEnded), "", 1},
      {"PL2 with a status byte of no known meaning", "restore_intel_pl2", 7, false,
       Restore::answers, false, gate_text(kRestoreBeforeRecoveryEnded), "", 1},
      {"PL2 after a failed recovery", "restore_intel_pl2", 2, false, Restore::answers, false,
       gate_text(kRestoreAfterFailedRecovery), "", 1},
      {"PL1 restored", "restore_intel_power_limit", 1, false, Restore::answers, true,
       gate_text("Intel PL1 已恢复原值 125.00 W"), "PL1;", 1},
      {"PL2 restored", R"({"restore_intel_pl2":null})", 1, false, Restore::answers, true,
       gate_text("Intel PL2 已恢复原值 125.00 W"), "PL2;", 1},
      {"PL1's own refusal unchanged", "restore_intel_power_limit", 1, false, Restore::refuses,
       false, gate_text("当前没有可恢复的 Intel PL1 应用值"), "PL1;", 1},
      {"PL1 ending abnormally", "restore_intel_power_limit", 1, false, Restore::throws, false,
       gate_text(std::string(kPl1RestoreTaskFailed) + "寄存器访问中断"), "PL1;", 1},
      {"PL2 ending abnormally", "restore_intel_pl2", 1, false, Restore::throws, false,
       gate_text(std::string(kPl2RestoreTaskFailed) + "寄存器访问中断"), "PL2;", 1},
      {"a retired action reads nothing", R"({"apply_intel_pl2_candidate":{"candidate_watts":95}})",
       1, false, Restore::answers, false, gate_text(tuning::kHardwareTuningPaused), "", 0},
      {"a retired action without payload", "open_lhm_release_page", 1, true, Restore::answers,
       false, gate_text(tuning::kHardwareTuningPaused), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startup_->status->store(c.status);
    journal_ = c.journal;
    behaviour_ = c.behaviour;
    restores_.clear();
    journal_checks_ = 0;
    const std::string action = c.action[0] == '{' ? c.action : gate_text(c.action);
    const auto answer = invoke(kGateCommand, R"({"action":)" + action + "}");
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.json, c.answer);
    EXPECT_EQ(restores_, c.restores);
    EXPECT_EQ(journal_checks_, c.journal_checks);
  }
}

TEST_F(BackendActionGateTest, TheCancelReachesARunningPrescreen) {
  registry_.running = true;
  const auto answer = invoke(kGateCommand, R"({"action":"cancel_intel_voltage_search"})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, gate_text(tuning::kVoltageCancelRequested));
  EXPECT_TRUE(registry_.cancel_requested);
}

TEST_F(BackendActionGateTest, AnUndecodableActionStartsNothing) {
  startup_->status->store(1);
  auto answer = invoke(kGateCommand, R"({"action":"restore"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.json.starts_with(
      "\"invalid args `action` for command `hardware_tuning_sensor_backend_action`: "
      "unknown variant `restore`, expected one of `open_lhm_release_page`, "))
      << answer.json;
  answer = invoke(kGateCommand, "{}");
  EXPECT_EQ(answer.json, gate_text(app::input_text::missing_key(kGateCommand, "action")));
  EXPECT_EQ(restores_, "");
  EXPECT_EQ(journal_checks_, 0);
}

}  // namespace
}  // namespace kova::ipc
