// A desktop start after a process died inside a power setting's hide/show change:
// the start-up recovery rolls the change back, or keeps the journal and fails when
// another program has changed the setting since.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"
#include "power_plan/hidden_attributes.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using platform::sim::SimHost;
using testing::eventually;
using testing::DesktopProcess;

constexpr const char* kProcessor = "54533251-82be-4824-96c1-47b60b740d00";
constexpr const char* kMaxState = "bc5038f7-23e0-4960-96da-33abaf5935ec";

class PowerSettingRecoveryTest : public testing::ScratchMachineTest {
 protected:
  std::uint32_t word() {
    return on_machine([](SimHost& host) {
      const auto subgroup = *platform::guid_from_text(kProcessor);
      const auto setting = *platform::guid_from_text(kMaxState);
      return host.platform().power.read_setting_attributes(&subgroup, &setting);
    });
  }
  void set_word(std::uint32_t value) {
    on_machine([value](SimHost& host) {
      const auto subgroup = *platform::guid_from_text(kProcessor);
      const auto setting = *platform::guid_from_text(kMaxState);
      ASSERT_EQ(host.platform().power.write_setting_attributes(&subgroup, &setting, value), 0u);
    });
  }
  std::string journal_path() {
    return on_machine([](SimHost& host) { return *power_plan::attributes_pending_path(host.platform().environment); });
  }
  // A process that hides the setting and dies after the word is written, before its
  // journal is removed.
  void hide_and_die_before_the_journal_goes() {
    EXPECT_EXIT(
        {
          auto host = SimHost::open({.root = root_});
          auto& p = (*host)->platform();
          storage::AtomicWriter writer(p.files, p.directories, p.random);
          power_plan::HiddenAttributeLock lock;
          (*host)->faults().crash_at("PowerReadSettingAttributes", 1);
          (void)power_plan::set_setting_visibility({p.power, p.files, p.environment, writer}, lock, kProcessor,
                                                   kMaxState, true);
        },
        ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
  }

  // One desktop start whose start-up recovery has settled; nullptr when it did not.
  std::unique_ptr<DesktopProcess> start(const char* status) {
    auto app = std::make_unique<DesktopProcess>(root_);
    EXPECT_TRUE(app->started()) << app->stderr_text();
    EXPECT_TRUE(eventually([&] { return app->invoke("startup_recovery_status") == status; })) << app->stderr_text();
    return app;
  }
  static std::string visibility(bool hidden) {
    return std::string(R"({"request":{"action":"set_setting_visibility","setting_subgroup":")") + kProcessor +
           R"(","setting_guid":")" + kMaxState + R"(","setting_hidden":)" + (hidden ? "true" : "false") + "}}";
  }
};

// Windows answers neither the read-back of a hide nor the write of the old word as
// asked: the change is over and its journal goes with it. Another program then sets
// the word to a third value; a kept journal would fail every start from then on, with
// hardware writes closed and hide and show refused.
TEST_F(PowerSettingRecoveryTest, AChangeThatDidNotReadBackLeavesNoJournalForAThirdValueToStrand) {
  set_word(2);
  {
    auto app = start("200 1");
    auto armed = app->client().Post("/__test/machine", app->auth(),
                                    R"({"op":"fault","spec":"PowerReadSettingAttributes=5@1,PowerWriteSettingAttributes=5@1"})",
                                    "application/json");
    ASSERT_TRUE(armed && armed->status == 200);
    const std::string answer = app->invoke("power_plan", visibility(true));
    EXPECT_NE(answer.find(power_plan::kAttributeReadBackMismatch), std::string::npos) << answer;
    EXPECT_FALSE(testing::host_file_exists(on_host(journal_path())));
  }
  set_word(6);

  auto app = start("200 1");
  EXPECT_EQ(app->stderr_text().find("电源设置隐藏属性恢复日志处理失败"), std::string::npos);
  EXPECT_TRUE(app->invoke("power_plan", visibility(true)).starts_with("200 "));
  EXPECT_EQ(word(), 7u);
  EXPECT_TRUE(app->invoke("power_plan", visibility(false)).starts_with("200 "));
  EXPECT_EQ(word(), 6u);
  EXPECT_FALSE(testing::host_file_exists(on_host(journal_path())));
}

TEST_F(PowerSettingRecoveryTest, TheNextStartRollsBackAChangeItsProcessDidNotFinish) {
  set_word(2);
  hide_and_die_before_the_journal_goes();
  ASSERT_EQ(word(), 3u);
  ASSERT_TRUE(testing::host_file_exists(on_host(journal_path())));

  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; }));
  EXPECT_EQ(word(), 2u);
  EXPECT_FALSE(testing::host_file_exists(on_host(journal_path())));
}

TEST_F(PowerSettingRecoveryTest, AWordChangedByAnotherProgramKeepsTheJournalAndFailsTheRecovery) {
  set_word(2);
  hide_and_die_before_the_journal_goes();
  set_word(6);
  const std::string journal = testing::read_host_file(on_host(journal_path()));

  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 2"; }));
  EXPECT_TRUE(app.stderr_shows("电源设置隐藏属性恢复日志处理失败: 隐藏属性被外部修改，保留事务记录"));
  EXPECT_EQ(word(), 6u);
  EXPECT_EQ(testing::read_host_file(on_host(journal_path())), journal);
}

}  // namespace
}  // namespace kova
