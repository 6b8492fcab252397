#include <gtest/gtest.h>

#include <algorithm>

#include "tweak_test_fixture.h"
#include "tweaks/anti_cheat_scan.h"
#include "json/writer.h"
#include "tweaks/hidden_program.h"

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

}  // namespace
}  // namespace kova::testing
