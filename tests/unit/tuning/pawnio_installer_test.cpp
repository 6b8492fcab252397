// The PawnIO installer's status keeps its start value, written with its thirteen keys
// in order, whatever the command is asked.
#include "tuning/pawnio_installer.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace kova::tuning {
namespace {

constexpr const char* kStartStatus =
    R"({"phase":"checking","target_version":"2.2.0","installed":false,"installed_version":null,)"
    R"("service_present":false,"downloaded_bytes":0,"total_bytes":3410960,"progress_percent":0,)"
    R"("package_path":null,"hash_verified":false,"signature_verified":false,"restart_required":false,)"
    R"("message":"正在后台检查 PawnIO 安装状态"})";

TEST(PawnIoInstallerTest, EveryActionAnswersThePausedMessageAndTheStatusKeepsItsStartValue) {
  const PawnIoInstallerState state;
  EXPECT_EQ(json::write_compact(json::encode(state.snapshot())), kStartStatus);
  for (const auto action : {PawnIoInstallerAction::status, PawnIoInstallerAction::download,
                            PawnIoInstallerAction::install, PawnIoInstallerAction::uninstall}) {
    const auto answer = hardware_tuning_pawnio_installer(state, action);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, kHardwareTuningPaused);
  }
  EXPECT_EQ(json::write_compact(json::encode(state.snapshot())), kStartStatus);
}

}  // namespace
}  // namespace kova::tuning
