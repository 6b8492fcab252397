// The running desktop's pipe as other processes of the user can meet it: a later start
// hands its arguments only to a pipe this very program serves; one served by another
// program gets nothing, and the start fails instead of ending as if the desktop were
// running. (That a first start refuses a name another process made first, Wine does
// not show: it ignores FILE_FLAG_FIRST_PIPE_INSTANCE. The platform check has it.)
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "config/app_context.h"
#include "platform/shell/single_instance.h"
#include "platform/win32/shell/instance_names.h"
#include "windows_program/impostor_pipe.h"
#include "windows_program/program_paths.h"

namespace {

using kova::platform::shell::ClaimTiming;
using kova::platform::shell::InstanceMessage;
using kova::platform::shell::SingleInstance;

std::string socket_path_of(const std::string& identifier) {
  return "\\\\.\\pipe\\" + identifier + ".sock";
}

TEST(InstancePipe, ALaterStartOfThisProgramHandsItsArgumentsOver) {
  const std::string identifier = "kova-test.hand-over";
  auto first = SingleInstance::claim(socket_path_of(identifier), InstanceMessage{{"kova"}, "C:\\"});
  ASSERT_TRUE(first && first->first) << (first ? "" : first.error().message);
  std::atomic<int> heard = 0;
  first->first->start([&](InstanceMessage message) {
    if (message.args == std::vector<std::string>{"kova", "--second"}) ++heard;
  });
  // The server is this very executable, so the later start hands over and is told to end.
  auto later = SingleInstance::claim(socket_path_of(identifier),
                                     InstanceMessage{{"kova", "--second"}, "C:\\"});
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_TRUE(later->handed_over);
  EXPECT_EQ(heard.load(), 1);
}

// A desktop that holds its mutex but serves no pipe (it hangs, or is just starting): a
// start waits for it, says once that it waits, and is the first once the mutex is
// gone; a mutex still there when the wait is over is named as not answering (it never
// said it is ending) and nothing serves the pipe.
TEST(InstancePipe, AStartWaitsForAnEndingDesktopThenStartsOrSaysItIsStillThere) {
  for (const bool lets_go : {true, false}) {
    SCOPED_TRACE(lets_go ? "the holder ends within the wait" : "the holder stays");
    const std::string identifier = lets_go ? "kova-test.ending-ends" : "kova-test.ending-stays";
    HANDLE holder = CreateMutexW(nullptr, FALSE, kova::platform::win32::instance_mutex_name(identifier).c_str());
    ASSERT_NE(holder, nullptr);
    std::atomic<int> waits_told = 0;
    ClaimTiming timing{.listen_wait = lets_go ? std::chrono::milliseconds(30'000) : std::chrono::milliseconds(200)};
    timing.waiting = [&] {
      if (++waits_told == 1 && lets_go) {
        CloseHandle(holder);
        holder = nullptr;
      }
    };
    auto claim = SingleInstance::claim(socket_path_of(identifier), InstanceMessage{{"kova"}, "C:\\"}, timing);
    if (holder) CloseHandle(holder);
    ASSERT_TRUE(claim) << claim.error().message;
    EXPECT_EQ(waits_told.load(), 1);
    EXPECT_FALSE(claim->handed_over);
    EXPECT_FALSE(claim->holder_still_ending);
    EXPECT_EQ(claim->holder_not_answering, !lets_go);
    EXPECT_EQ(claim->first != nullptr, lets_go);
  }
}

// A desktop on its way out still serves its pipe but takes no start: it answers that
// it is ending. The start waits as for one that closed its pipe, and is handed over
// once the desktop gave its exit up.
TEST(InstancePipe, AnEndingDesktopTakesNoStartUntilItGivesItsExitUp) {
  const std::string identifier = "kova-test.ending-answers";
  auto first = SingleInstance::claim(socket_path_of(identifier), InstanceMessage{{"kova"}, "C:\\"});
  ASSERT_TRUE(first && first->first) << (first ? "" : first.error().message);
  std::atomic<bool> ending = true;
  std::atomic<int> heard = 0;
  first->first->start([&](InstanceMessage) { ++heard; }, [&] { return ending.load(); });
  std::atomic<int> waits_told = 0;
  int heard_while_ending = -1;
  ClaimTiming timing{.listen_wait = std::chrono::milliseconds(30'000)};
  timing.waiting = [&] {
    if (++waits_told > 1) return;
    heard_while_ending = heard.load();
    ending = false;
  };
  auto later = SingleInstance::claim(socket_path_of(identifier), InstanceMessage{{"kova", "--second"}, "C:\\"},
                                     timing);
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(waits_told.load(), 1);
  EXPECT_EQ(heard_while_ending, 0) << "an ending desktop took the start";
  EXPECT_TRUE(later->handed_over);
  EXPECT_EQ(heard.load(), 1);
}

// kova.exe's desktop start meets a program that took the desktop's names first: it
// must not take it for the running desktop.
TEST(InstancePipe, TheDesktopHandsNothingToAPipeOfAnotherProgram) {
  kova::testing::ImpostorInstance impostor(kova::config::kAppIdentifier);
  ASSERT_EQ(impostor.problem(), "");
  ASSERT_TRUE(impostor.wait_until_serving(30'000)) << "the other program never served its pipe";
  const auto run = kova::testing::run_with_pipes("\"" + kova::testing::program_path("kova") + "\"");
  EXPECT_NE(run.exit_code, 0u) << "the start ended as if the desktop were running: " << run.errors;
  EXPECT_NE(run.errors.find("not by this program"), std::string::npos) << run.errors;
  EXPECT_EQ(impostor.bytes_heard(), 0u) << "the start's arguments reached another program";
}

}  // namespace
