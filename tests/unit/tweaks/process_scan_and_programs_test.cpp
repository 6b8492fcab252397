#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>

#include "tweak_test_fixture.h"
#include "tweaks/anti_cheat_scan.h"
#include "tweaks/elevation.h"
#include "json/writer.h"
#include "tweaks/hidden_program.h"
#include "tweaks/powershell.h"

namespace kova::testing {
namespace {

using platform::sim::exits_with;

class ProcessScanTest : public TweakTest {
 protected:
  void run(const std::string& exe) {
    platform::sim::SimProcess p;
    p.exe_name = exe;
    machine().start_process(p);
  }
};

TEST_F(ProcessScanTest, MatchesWholeNamesIgnoringAsciiCase) {
  struct Case {
    std::vector<std::string> running;
    tweaks::AntiCheatEnvironment expected;  // valorant, vanguard, easyanticheat
  };
  const Case cases[] = {
      {{}, {false, false, false}},
      {{"VGC.EXE"}, {false, true, false}},
      {{"vgc.exe.bak", "xvgtray.exe", "vgc"}, {false, false, false}},
      {{"vgtray.exe"}, {false, true, false}},
      {{"easyanticheat.exe", "VALORANT-Win64-Shipping.exe"}, {true, false, true}},
      {{"EasyAntiCheat_EOS.exe"}, {false, false, true}},
  };
  for (const auto& c : cases) {
    restart_process();
    for (const auto& exe : c.running) run(exe);
    EXPECT_EQ(tweaks::scan_anti_cheat_processes(platform().processes), c.expected) << ::testing::PrintToString(c.running);
    for (const auto& p : machine().state().processes)
      if (std::find(c.running.begin(), c.running.end(), p.exe_name) != c.running.end()) machine().exit_process(p.pid);
  }
  EXPECT_EQ(json::write_compact(tweaks::anti_cheat_json({true, false, true})),
            R"({"easyanticheat":true,"valorant":true,"vanguard":false})");
}

TEST_F(ProcessScanTest, AnUnreadableProcessListFindsNothing) {
  run("vgc.exe");
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied);
  EXPECT_EQ(tweaks::scan_anti_cheat_processes(platform().processes), tweaks::AntiCheatEnvironment{});
}

TEST_F(ProcessScanTest, HiddenProgramsRunFromTheSystemDirectoryWithExactArguments) {
  auto& programs = host().system_programs();
  const std::string powercfg = "C:\\Windows\\System32\\powercfg.exe";
  programs.install(powercfg, exits_with(0));
  ASSERT_TRUE(tweaks::run_hidden_program(platform().system_programs, "powercfg.exe", {"/setactive", "a b"}));
  ASSERT_EQ(programs.runs().size(), 1u);
  EXPECT_EQ(programs.runs()[0].program, powercfg);
  EXPECT_EQ(programs.runs()[0].args, (std::vector<std::string>{"/setactive", "a b"}));

  struct Case {
    const char* program;
    int exit_code;
    std::string message_start;
  };
  const Case cases[] = {
      {"powercfg.exe", 1, "powercfg.exe 退出码: 1"},
      {"powercfg.exe", -1, "powercfg.exe 退出码: -1"},
      {"nosuch.exe", 0, "nosuch.exe 启动失败: "},
      // A name that leaves the system directory is never started.
      {"..\\..\\Users\\Player\\powercfg.exe", 0, "..\\..\\Users\\Player\\powercfg.exe 启动失败: "},
      {"C:\\Temp\\powercfg.exe", 0, "C:\\Temp\\powercfg.exe 启动失败: "},
  };
  for (const auto& c : cases) {
    programs.install(powercfg, exits_with(c.exit_code));
    const auto before = programs.runs().size();
    auto result = tweaks::run_hidden_program(platform().system_programs, c.program, {});
    ASSERT_FALSE(result) << c.program;
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    if (c.message_start.find("启动失败") != std::string::npos) {
      EXPECT_EQ(programs.runs().size(), before);
    }
  }
}

// A system program that never ends is ended at its own limit, PowerShell's longer than
// powercfg's, and says so; once the application is ending, no run is waited for (an
// untied one is left to finish) and the failure says the application is closing.
TEST_F(ProcessScanTest, AStuckSystemProgramEndsAtItsLimitAndNoneIsWaitedForAtTheEnd) {
  auto& programs = host().system_programs();
  const auto never_ends = [](const platform::ChildRequest&) -> std::optional<double> {
    return std::numeric_limits<double>::infinity();
  };
  for (const char* path : {"C:\\Windows\\System32\\powercfg.exe",
                           "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"})
    programs.install(path, exits_with(0), never_ends);
  struct Case {
    std::function<Result<std::string>()> run;
    std::chrono::seconds limit;
    std::string stuck_message;
    std::string ending_message;
  };
  const Case cases[] = {
      {[&]() -> Result<std::string> {
         if (auto r = tweaks::run_hidden_program(platform().system_programs, "powercfg", {"/list"}); !r)
           return fail(r.error().message);
         return std::string();
       },
       std::chrono::seconds(30), "powercfg 运行超过 30 秒仍未结束，已被结束", "powercfg 未等到结束：应用正在退出"},
      {[&] { return tweaks::run_powershell_utf8(platform().system_programs, "Get-NetAdapterAdvancedProperty"); },
       std::chrono::seconds(60), "PowerShell 运行超过 60 秒仍未结束，已被结束", "PowerShell 未等到结束：应用正在退出"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stuck_message);
    const std::uint64_t before = clock_.monotonic_ns();
    auto stuck = c.run();
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().message, c.stuck_message);
    EXPECT_EQ(clock_.monotonic_ns() - before, static_cast<std::uint64_t>(std::chrono::nanoseconds(c.limit).count()));
  }
  platform().system_programs.end_runs();
  for (const Case& c : cases) {
    const std::uint64_t before = clock_.monotonic_ns();
    auto ending = c.run();
    ASSERT_FALSE(ending);
    EXPECT_EQ(ending.error().message, c.ending_message);
    EXPECT_EQ(clock_.monotonic_ns(), before) << "nothing waited for";
  }
}

TEST_F(ProcessScanTest, ElevationCheckClosesTheTokenOnEveryPath) {
  struct Case {
    const char* fault;
    bool elevated;
    std::string message;  // empty: elevated; a prefix for the system's text
  };
  const Case cases[] = {
      {nullptr, true, ""},
      {nullptr, false, "该操作需要管理员权限。请关闭当前程序，并通过新版本的 UAC 提示重新启动。"},
      {"OpenProcessToken", true, "无法检查管理员权限: "},
      {"GetTokenInformation", true, "无法检查管理员权限: "},
  };
  for (const auto& c : cases) {
    host().security().set_elevated(c.elevated);
    if (c.fault) faults().fail_next(c.fault, platform::win32::kAccessDenied);
    auto checked = tweaks::check_admin_rights(platform().security);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().message.starts_with(c.message)) << checked.error().message;
      // The system's text carries the HRESULT of the refused call.
      if (c.fault) {
        EXPECT_NE(checked.error().message.find("(0x80070005)"), std::string::npos) << checked.error().message;
      }
    }
    EXPECT_EQ(host().security().open_token_count(), 0u) << (c.fault ? c.fault : "no fault");
  }
}

}  // namespace
}  // namespace kova::testing
