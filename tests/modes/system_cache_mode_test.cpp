// The system cache cleanup in a real desktop process: it purges the lists of the
// machine every process shares, and a class Windows refuses is its one entry.
#include <gtest/gtest.h>

#include <cstdlib>

#include "json/json.h"
#include "modes/desktop_process.h"
#include "support/sim_test.h"

namespace kova {
namespace {

TEST(SystemCacheDesktopTest, TheDesktopPurgesTheSharedListsAndReportsTheRefusedClass) {
  const std::string root = testing::make_scratch_folder("c");
  setenv("KOVA_SIM_FAULTS", "NtSetSystemInformation:155=0xC0000022", 1);
  testing::DesktopProcess app(root);
  unsetenv("KOVA_SIM_FAULTS");
  ASSERT_TRUE(app.started()) << app.stderr_text();

  const std::string refused = app.invoke("memory_optimizer_system_cache_cleanup", R"({"level":"Ultimate"})");
  EXPECT_TRUE(refused.starts_with("400 ")) << refused;
  EXPECT_NE(refused.find("invalid args `level`"), std::string::npos) << refused;
  EXPECT_GT(testing::read_machine(root).memory.standby, 0u) << "nothing ran";

  const std::string answer = app.invoke("memory_optimizer_system_cache_cleanup", R"({"level":"ultimate"})");
  ASSERT_TRUE(answer.starts_with("200 ")) << answer;
  auto report = json::parse(answer.substr(4));
  ASSERT_TRUE(report) << answer;
  EXPECT_EQ(*report->find("outcome")->as_string(), "partial");
  EXPECT_EQ(json::write_compact(*report->find("errors")),
            R"(["注册表缓存协调失败：系统缓存命令 155 被 Windows 拒绝：NTSTATUS 0xC0000022"])");
  EXPECT_EQ(report->find("registry_reconciliation_completed")->as_bool(), false);
  EXPECT_EQ(report->find("standby_purge_completed")->as_bool(), true);
  const auto memory = testing::read_machine(root).memory;
  EXPECT_EQ(memory.standby + memory.standby_low_priority + memory.modified + memory.file_cache, 0u);
  testing::remove_tree(root);
}

}  // namespace
}  // namespace kova
