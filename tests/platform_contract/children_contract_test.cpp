// Child programs by their absolute path: the test binary itself plays the child
// (contract_main.cpp).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

class ChildrenContract : public ContractTest {
 protected:
  ChildRequest child(const std::string& mode) {
    auto self = platform().children.current_executable();
    EXPECT_TRUE(self);
    ChildRequest request;
    request.program = self.value_or("");
    request.args = {"--contract-child", mode};
    return request;
  }
};

TEST_F(ChildrenContract, ARunFeedsStandardInputAndCollectsBothStreamsAndTheExitCode) {
  ChildRequest request = child("3");
  request.stdin_data = "input with \"quotes\" and spaces";
  auto outcome = platform().children.run(request);
  ASSERT_TRUE(outcome) << outcome.error().code;
  EXPECT_EQ(outcome->exit_code, 3);
  EXPECT_FALSE(outcome->killed_at_time_limit);
  EXPECT_EQ(outcome->stdout_data, "out:input with \"quotes\" and spaces");
  EXPECT_EQ(outcome->stderr_data, "err");
}

TEST_F(ChildrenContract, AChildPastItsTimeLimitIsKilled) {
  ChildRequest request = child("sleep");
  request.time_limit = std::chrono::milliseconds(300);
  auto outcome = platform().children.run(request);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->killed_at_time_limit);
}

// A stop at each moment it can come, each many times over: before the start; from
// another thread while the child runs; and as the child ends by itself. Every run
// returns within the bound, ended at its stop (a tied child killed, an untied one left
// to finish) or, where the child won the race, with its own outcome. Where a wait
// loses its wake-up (the run's hand-off with the stopping thread) a round never
// returns: the case fails there instead of hanging. An untied child stopped while it
// runs naps a second, so none is left behind for long; a tied one costs a kill, whose
// cleaning up takes Wine most of a second, so it has the fewest rounds.
TEST_F(ChildrenContract, AStopEndsTheRunWheneverItComes) {
  enum class Moment { before_the_start, while_it_runs, as_it_ends };
  struct Case {
    Moment moment;
    bool tied;
    int rounds;
  };
  const Case cases[] = {
      {Moment::before_the_start, true, 100}, {Moment::before_the_start, false, 100},
      {Moment::while_it_runs, true, 10},     {Moment::while_it_runs, false, 100},
      {Moment::as_it_ends, true, 100},       {Moment::as_it_ends, false, 100},
  };
  constexpr auto kBound = std::chrono::seconds(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.moment == Moment::before_the_start ? "before the start"
                             : c.moment == Moment::while_it_runs  ? "while it runs"
                                                                  : "as it ends") +
                 (c.tied ? ", tied" : ", untied"));
    for (int round = 0; round < c.rounds; ++round) {
      // Shared with the round's threads, which may outlive a round that hung.
      struct Round {
        std::stop_source stop;
        ChildRequest request;
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<SysResult<ChildOutcome>> outcome;
      };
      auto r = std::make_shared<Round>();
      r->request = child(c.moment == Moment::as_it_ends ? "0" : c.tied ? "sleep" : "nap");
      r->request.time_limit = std::chrono::minutes(5);
      r->request.stop = r->stop.get_token();
      r->request.tied_to_starter = c.tied;
      if (c.moment == Moment::before_the_start) r->stop.request_stop();
      ChildPrograms& children = platform().children;
      std::thread([r, &children] {
        auto outcome = children.run(r->request);
        std::lock_guard lock(r->mutex);
        r->outcome = std::move(outcome);
        r->changed.notify_all();
      }).detach();
      // While it runs: mostly once the child has started and the run waits on it; as
      // it ends: around the moment the child leaves.
      const auto delay = c.moment == Moment::while_it_runs ? std::chrono::milliseconds(10 + round % 30)
                         : c.moment == Moment::as_it_ends  ? std::chrono::milliseconds(round % 30)
                                                           : std::chrono::milliseconds(0);
      std::thread stopper([r, delay] {
        std::this_thread::sleep_for(delay);
        r->stop.request_stop();
      });
      std::unique_lock lock(r->mutex);
      const bool returned = r->changed.wait_for(lock, kBound, [&] { return r->outcome.has_value(); });
      lock.unlock();
      stopper.join();
      ASSERT_TRUE(returned) << "round " << round << " did not return within the bound";
      ASSERT_TRUE(*r->outcome) << r->outcome->error().code;
      const ChildOutcome& outcome = **r->outcome;
      EXPECT_FALSE(outcome.killed_at_time_limit);
      if (c.moment != Moment::as_it_ends || outcome.stopped()) {
        ASSERT_EQ(outcome.killed_at_stop, c.tied) << "round " << round;
        ASSERT_EQ(outcome.left_running_at_stop, !c.tied) << "round " << round;
        // A child that had ended by itself as the stop came keeps its own code.
        if (c.moment != Moment::as_it_ends) {
          ASSERT_NE(outcome.exit_code, 0) << "round " << round;
        }
      } else {
        ASSERT_EQ(outcome.exit_code, 0) << "round " << round;
        ASSERT_EQ(outcome.stdout_data, "out:") << "round " << round;
      }
    }
  }
}

// A child that ended while a program it started still holds its output: the run's
// stop ends the wait for that output too, long before the program lets it go.
TEST_F(ChildrenContract, AStopEndsTheDrainOfAnEndedChildsOutput) {
  for (const bool tied : {true, false}) {
    SCOPED_TRACE(tied ? "tied" : "untied");
    std::stop_source stop;
    ChildRequest request = child("leave");
    request.time_limit = std::chrono::minutes(5);
    request.stop = stop.get_token();
    request.tied_to_starter = tied;
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto outcome = platform().children.run(request);
    stopper.join();
    ASSERT_TRUE(outcome) << outcome.error().code;
    EXPECT_TRUE(outcome->stopped());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
  }
}

// The starter's ending stops every run under way and every later one, whatever the
// request's own stop.
TEST_F(ChildrenContract, TheEndingOfTheStarterEndsEveryRun) {
  ChildRequest request = child("sleep");
  request.time_limit = std::chrono::minutes(5);
  request.tied_to_starter = true;
  std::thread ender([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform().children.end_runs();
  });
  auto during = platform().children.run(request);
  ender.join();
  ASSERT_TRUE(during);
  EXPECT_TRUE(during->killed_at_stop);
  ChildRequest later = child("0");
  auto after = platform().children.run(later);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->left_running_at_stop);
}

TEST_F(ChildrenContract, AMissingProgramIsNotFound) {
  ChildRequest request = child("0");
  request.program = in_scratch("missing.exe");
  EXPECT_EQ(platform().children.run(request).error().code, win32::kFileNotFound);
}

TEST_F(ChildrenContract, AStartedChildIsWaitedForAndItsStandardErrorRead) {
  ChildRequest request = child("7");
  request.pipe_stderr = true;
  auto started = platform().children.start(request, kCreateNoWindow);
  ASSERT_TRUE(started) << started.error().code;
  EXPECT_GT((*started)->pid(), 0u);
  EXPECT_EQ((*started)->read_stderr_to_end().value_or("?"), "err");
  ASSERT_TRUE((*started)->wait(std::chrono::minutes(1)));
  EXPECT_EQ((*started)->exit_code().value_or(std::nullopt), std::optional<std::uint32_t>(7));
  const auto usage = (*started)->usage();
  EXPECT_TRUE(usage) << usage.error().code;
  // Ended already: terminating it is no failure.
  EXPECT_TRUE((*started)->terminate(1));
}

TEST_F(ChildrenContract, AStartedChildCanWriteBothStreamsToOneFileAndBeTiedToItsStarter) {
  const std::string log = in_scratch("child.log");
  auto file = platform().files.create_new(log);
  ASSERT_TRUE(file) << file.error().code;
  ChildRequest request = child("4");
  request.output_file = *file;
  request.tied_to_starter = true;
  auto started = platform().children.start(request, kCreateNoWindow);
  // The child holds its own copy: the starter's handle may go at once.
  ASSERT_TRUE(platform().files.close(*file));
  ASSERT_TRUE(started) << started.error().code;
  ASSERT_TRUE((*started)->wait(std::chrono::minutes(1)));
  EXPECT_EQ((*started)->exit_code().value_or(std::nullopt), std::optional<std::uint32_t>(4));
  const std::string written = platform().files.read_file(log).value_or("");
  EXPECT_EQ(written.size(), 7u) << written;
  EXPECT_NE(written.find("out:"), std::string::npos) << written;
  EXPECT_NE(written.find("err"), std::string::npos) << written;
}

// Everything a stream of a piped child said, up to its end.
std::string read_to_end(ChildStream& stream) {
  std::string all;
  for (;;) {
    auto piece = stream.read(8192);
    if (!piece || piece->empty()) return all;
    all += *piece;
  }
}

TEST_F(ChildrenContract, APipedChildReadsItsInputToTheEndWeCloseAndAnswersOnItsOwnPipes) {
  ChildRequest request = child("4");
  request.pipe_streams = true;
  auto started = platform().children.start(request, kCreateNoWindow);
  ASSERT_TRUE(started) << started.error().code;
  auto input = (*started)->take_stdin();
  auto output = (*started)->take_stdout();
  auto errors = (*started)->take_stderr();
  ASSERT_TRUE(input && output && errors);
  EXPECT_FALSE((*started)->take_stdin()) << "each end is handed out once";
  ASSERT_TRUE(input->write("line one\n"));
  ASSERT_TRUE(input->write("line two\n"));
  input.reset();
  // The child's C runtime writes its line ends in text mode: CR LF on Windows.
  std::string echoed = read_to_end(*output);
  std::erase(echoed, '\r');
  EXPECT_EQ(echoed, "out:line one\nline two\n");
  EXPECT_EQ(read_to_end(*errors), "err");
  ASSERT_TRUE((*started)->wait(std::chrono::minutes(1)));
  EXPECT_EQ((*started)->exit_code().value_or(std::nullopt), std::optional<std::uint32_t>(4));
}

TEST_F(ChildrenContract, ARunningChildHasNoExitCodeUntilItIsTerminated) {
  auto started = platform().children.start(child("sleep"), kCreateNoWindow);
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)->exit_code().value_or(std::optional<std::uint32_t>(99)), std::nullopt);
  ASSERT_TRUE((*started)->terminate(5));
  ASSERT_TRUE((*started)->wait(std::chrono::minutes(1)));
  EXPECT_EQ((*started)->exit_code().value_or(std::nullopt), std::optional<std::uint32_t>(5));
}

TEST_F(ChildrenContract, SystemProgramsLiveInTheSystemDirectoryAndOnlyThere) {
  const std::string system = platform().system_programs.system_directory();
  EXPECT_EQ(system.substr(1, 2), ":\\") << system;
  std::string folder = system.substr(system.find_last_of('\\') + 1);
  for (char& c : folder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(folder, "system32") << system;
  ChildRequest request;
  request.program = system + "\\kova-no-such-tool.exe";
  EXPECT_EQ(platform().system_programs.run(request).error().code, win32::kFileNotFound);
  EXPECT_EQ(platform().system_programs.start(request, kCreateNoWindow).error().code,
            win32::kFileNotFound);
}

}  // namespace
}  // namespace kova::contract
