// Process Lasso on the simulated machine: what detection lists and may close, and
// closing that ends only the product's own executables in its own folders.
#include <gtest/gtest.h>

#include <algorithm>

#include "games/governor/process_lasso.h"
#include "games_fixture.h"

namespace kova::games::governor {
namespace {

constexpr const char* kOfficialFolder = "C:\\Program Files\\Process Lasso\\";

class ProcessLassoTest : public testing::GamesTest {
 protected:
  std::uint32_t run(const std::string& name, const std::string& image,
                    platform::sim::SimProtection protection = platform::sim::SimProtection::none) {
    platform::sim::SimProcess p;
    p.exe_name = name;
    p.image_path = image;
    p.protection = protection;
    return machine().start_process(std::move(p));
  }
  void install_service(const std::string& binary_path, const std::string& process_image, bool restarts) {
    platform::sim::SimService s;
    s.name = kProcessLassoService;
    s.state = platform::svc::kRunning;
    s.binary_path = binary_path;
    s.process_image = process_image;
    s.restarts_after_stop = restarts;
    host().services().install(std::move(s));
  }
  bool persisted(std::uint32_t pid) {
    const auto state = testing::read_machine(root_);
    return std::ranges::any_of(state.processes, [&](const auto& p) { return p.pid == pid && p.exit_filetime == 0; });
  }
  std::uint64_t machine_ms() { return platform().clock.monotonic_ns() / 1'000'000; }
};

TEST_F(ProcessLassoTest, NothingRunningIsNothingDetected) {
  EXPECT_EQ(detect_process_lasso(platform()), ProcessLassoStatus{});
  auto closed = close_process_lasso(platform());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, kNothingSafeToClose);
}

TEST_F(ProcessLassoTest, ClosesOnlyTheOfficialProcess) {
  const std::uint32_t official = run("ProcessLasso.exe", std::string(kOfficialFolder) + "ProcessLasso.exe");
  const std::uint32_t stray = run("processlasso.exe", "C:\\Users\\gamer\\Downloads\\processlasso.exe");
  const std::uint32_t insights = run("LassoInsights.exe", std::string(kOfficialFolder) + "LassoInsights.exe");

  const ProcessLassoStatus found = detect_process_lasso(platform());
  EXPECT_TRUE(found.detected && found.closeable);
  ASSERT_EQ(found.components.size(), 3u);
  EXPECT_TRUE(std::ranges::is_sorted(found.components, {}, &ProcessLassoComponent::pid));

  auto closed = close_process_lasso(platform());
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_EQ(*closed, (ProcessLassoStatus{true, false,
                                         {{stray, "processlasso.exe", std::nullopt, false},
                                          {insights, "LassoInsights.exe", std::nullopt, false}}}));
  EXPECT_FALSE(persisted(official));
  EXPECT_TRUE(persisted(stray) && persisted(insights));

  auto again = close_process_lasso(platform());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kNothingSafeToClose);
}

TEST_F(ProcessLassoTest, OfficialLocations) {
  struct Case {
    const char* path;
    bool official;
  };
  const Case cases[] = {
      {"C:\\PROGRAM FILES\\process lasso\\processgovernor.EXE", true},
      {"\"C:/Program Files (x86)/Bitsum/Process Lasso/ProcessLasso.exe\"", true},
      {"D:\\Tools\\ProcessLasso64\\ProcessGovernor.exe", true},
      {"D:\\Tools\\ProcessLasso64\\LassoInsights.exe", false},
      {"D:\\Process Lasso\\ProcessLasso.exe", false},
      {"C:\\Program Files\\Lasso\\ProcessLasso.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_process_lasso_path(c.path), c.official) << c.path;
}

TEST_F(ProcessLassoTest, UnreadableImageFallsBackToTheServicePath) {
  auto program_files = platform().environment.known_folder(platform::KnownFolder::ProgramFiles);
  ASSERT_TRUE(program_files);
  const std::string exe = *program_files + "/Process Lasso/ProcessGovernor.exe";
  const std::uint32_t pid = run("ProcessGovernor.exe", exe, platform::sim::SimProtection::deny_all);
  install_service("\"" + exe + "\" /service", exe, false);

  const ProcessLassoStatus before = detect_process_lasso(platform());
  EXPECT_FALSE(before.closeable) << "the configured file does not exist yet";
  ASSERT_EQ(before.components.size(), 1u);
  EXPECT_FALSE(before.components[0].closeable);

  testing::write_host_file(exe, "MZ");
  // A look at the file that fails (a scanner holds it) confirms nothing, says so, and
  // closes nothing.
  const std::string held =
      "无法查看 " + exe + ": " + platform::os_error_text(platform::sys_error(platform::win32::kSharingViolation));
  faults().fail_next("GetFileAttributesExW", platform::win32::kSharingViolation);
  const ProcessLassoStatus unseen = detect_process_lasso(platform());
  ASSERT_EQ(unseen.components.size(), 1u);
  EXPECT_FALSE(unseen.closeable);
  EXPECT_EQ(unseen.components[0].path_error, held);
  EXPECT_EQ(*serialize_process_lasso_component(unseen.components[0]).find("path_error")->as_string(), held);
  faults().fail_next("GetFileAttributesExW", platform::win32::kSharingViolation);
  auto refused = close_process_lasso(platform());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, held);
  EXPECT_TRUE(persisted(pid));

  const ProcessLassoStatus found = detect_process_lasso(platform());
  EXPECT_EQ(found.components, (std::vector<ProcessLassoComponent>{{pid, "ProcessGovernor.exe", exe, true}}));
  EXPECT_EQ(serialize_process_lasso_component(found.components[0]).find("path_error"), nullptr);

  // The service's stop ends its process; nothing else has to be terminated.
  auto closed = close_process_lasso(platform());
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_FALSE(closed->detected);
  EXPECT_FALSE(persisted(pid));
}

TEST_F(ProcessLassoTest, AStopThatSettlesLaterIsWaitedFor) {
  const std::string exe = std::string(kOfficialFolder) + "ProcessGovernor.exe";
  run("ProcessGovernor.exe", exe);
  install_service("\"" + exe + "\"", exe, false);
  machine().mutate(platform::sim::MachineArea::services,
                   [](auto& s) { s.services.back().stop_delay_ms = 600; });
  const std::uint64_t start = machine_ms();
  auto closed = close_process_lasso(platform());
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_EQ(machine_ms() - start, 750u) << "three pauses until the stop settled";
}

TEST_F(ProcessLassoTest, AServiceThatRestartsItsProcessIsReported) {
  const std::string exe = std::string(kOfficialFolder) + "ProcessGovernor.exe";
  const std::uint32_t first = run("ProcessGovernor.exe", exe);
  install_service("\"" + exe + "\"", exe, true);
  const std::uint64_t start = machine_ms();
  auto closed = close_process_lasso(platform());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "Process Lasso 未能完全关闭: ProcessGovernor.exe");
  EXPECT_EQ(machine_ms() - start, 1500u);
  const ProcessLassoStatus now = detect_process_lasso(platform());
  ASSERT_EQ(now.components.size(), 1u);
  EXPECT_NE(now.components[0].pid, first) << "restarted under a new pid";

  run("ProcessLasso.exe", std::string(kOfficialFolder) + "ProcessLasso.exe",
      platform::sim::SimProtection::protected_process);
  auto refused = close_process_lasso(platform());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Process Lasso 未能完全关闭: ")) << refused.error().message;
  EXPECT_TRUE(refused.error().message.ends_with(kCheckServiceHint)) << refused.error().message;
  EXPECT_NE(refused.error().message.find("ProcessLasso.exe"), std::string::npos);
}

}  // namespace
}  // namespace kova::games::governor
