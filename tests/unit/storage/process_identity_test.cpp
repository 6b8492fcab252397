#include "storage/process_identity.h"

#include <gtest/gtest.h>

#include "support/sim_test.h"

namespace kova::storage {
namespace {

using platform::sim::SimProcess;
using platform::sim::SimWindow;

class ProcessIdentityTest : public testing::SimTest {
 protected:
  platform::Processes& procs() { return platform().processes; }
};

TEST_F(ProcessIdentityTest, ListsTheSnapshotInOrderSkippingEmptyNames) {
  machine().start_process({.pid = 0, .exe_name = "", .image_path = "C:\\x.exe"});
  const std::string exact_260(260, 'n');
  const auto long_pid = machine().start_process({.exe_name = exact_260 + "tail", .image_path = "C:\\l.exe"});
  const auto list = list_processes(procs());
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0], (ProcessListEntry{"[System Process]", 0}));  // pid 0 listed like any other
  EXPECT_EQ(list[1], (ProcessListEntry{"System", 4}));
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& e) { return e.exe_name.empty(); }), 0);
  EXPECT_EQ(list.back(), (ProcessListEntry{exact_260, long_pid}));

  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kNotEnoughMemory);
  EXPECT_TRUE(list_processes(procs()).empty());
}

TEST_F(ProcessIdentityTest, CheckedListReportsAFailedSnapshot) {
  ASSERT_TRUE(list_processes_checked(procs()));
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kNotEnoughMemory);
  const auto failed = list_processes_checked(procs());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, platform::win32_hresult_text(platform::sys_error(platform::win32::kNotEnoughMemory)));
}

TEST_F(ProcessIdentityTest, RunningMeansTheSameImageNameIgnoringAsciiCaseOnly) {
  machine().start_process({.exe_name = "Game.exe", .image_path = "C:\\Games\\Game.exe"});
  machine().start_process({.exe_name = "Ärger.exe", .image_path = "C:\\Games\\Ärger.exe"});
  const std::pair<std::string_view, bool> cases[] = {
      {"Game.exe", true}, {"GAME.EXE", true}, {"game", false},      {"game.exe ", false},
      {"ame.exe", false}, {"Ärger.exe", true}, {"ärger.exe", false}, {"", false},
  };
  for (const auto& [name, running] : cases) EXPECT_EQ(is_process_running(procs(), name), running) << name;
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kNotEnoughMemory);
  EXPECT_FALSE(is_process_running(procs(), "Game.exe"));
}

TEST_F(ProcessIdentityTest, CreationTimeChangesWhenAPidIsReused) {
  const auto pid = machine().start_process({.exe_name = "game.exe", .image_path = "C:\\Games\\game.exe"});
  const auto first = process_creation_time(procs(), pid);
  ASSERT_TRUE(first);
  EXPECT_EQ(*query_process_image_path(procs(), pid), "C:\\Games\\game.exe");
  clock_.advance(std::chrono::seconds(3));
  machine().start_process_with_pid(pid, {.exe_name = "other.exe", .image_path = "C:\\other.exe"});
  const auto second = process_creation_time(procs(), pid);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*second - *first, 30'000'000u);
}

TEST_F(ProcessIdentityTest, FailureTexts) {
  const auto sealed = machine().start_process(
      {.exe_name = "sealed.exe", .image_path = "C:\\s.exe", .protection = platform::sim::SimProtection::deny_all});
  EXPECT_EQ(process_creation_time(procs(), sealed).error().message,
            "PID " + std::to_string(sealed) + " 无法取得受限查询权限: 拒绝访问。 (0x80070005)");
  EXPECT_EQ(query_process_image_path(procs(), 123456).error().message,
            "PID 123456 无法取得受限查询权限: 参数错误。 (0x80070057)");
  // System has no Win32 image path.
  EXPECT_EQ(query_process_image_path(procs(), 4).error().message,
            "PID 4 无法读取完整路径: 连到系统上的设备没有发挥作用。 (0x8007001F)");
  faults().fail_next("GetProcessTimes", platform::win32::kAccessDenied);
  EXPECT_EQ(process_creation_time(procs(), 5012).error().message, "拒绝访问。 (0x80070005)");
  EXPECT_EQ(process_session_id(procs(), 99999).error().message, "PID 99999 无法读取会话: 参数错误。 (0x80070057)");
  EXPECT_EQ(*process_session_id(procs(), 5012), 1u);
}

TEST_F(ProcessIdentityTest, HandlesAreClosedOnEveryPath) {
  faults().fail_next("QueryFullProcessImageNameW", platform::win32::kAccessDenied);
  EXPECT_FALSE(query_process_image_path(procs(), 5012));
  faults().fail_next("GetProcessTimes", platform::win32::kAccessDenied);
  EXPECT_FALSE(process_creation_time(procs(), 5012));
  EXPECT_TRUE(query_process_image_path(procs(), 5012));
  EXPECT_TRUE(process_creation_time(procs(), 5012));
  EXPECT_EQ(host().processes().open_handle_count(), 0u);
}

TEST_F(ProcessIdentityTest, InteractiveProcesses) {
  auto ids = interactive_process_ids(platform().windows);
  EXPECT_EQ(ids.foreground_pid, 7240u);
  // Discord is minimised but visible; Steam's window is hidden.
  EXPECT_EQ(ids.visible_pids, (std::set<std::uint32_t>{5012, 6388, 7240}));

  machine().set_foreground_window(std::nullopt);
  machine().add_window({.pid = 0, .visible = true});  // id 0 is ignored
  ids = interactive_process_ids(platform().windows);
  EXPECT_FALSE(ids.foreground_pid);
  EXPECT_EQ(ids.visible_pids.size(), 3u);

  // A failed enumeration keeps what was gathered before it broke off.
  faults().fail_next("EnumWindows", platform::win32::kNotEnoughMemory, 2);
  ids = interactive_process_ids(platform().windows);
  EXPECT_EQ(ids.visible_pids, (std::set<std::uint32_t>{5012}));
}

}  // namespace
}  // namespace kova::storage
