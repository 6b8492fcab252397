// Child programs by their absolute path: the test binary itself plays the child
// (contract_main.cpp).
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

// The stop may come before the child is started or while it runs: either way the
// run ends with the child killed, long before its time limit.
TEST_F(ChildrenContract, AStopEndsTheRunWheneverItComes) {
  for (const bool before_the_start : {true, false}) {
    SCOPED_TRACE(before_the_start ? "before the start" : "during the run");
    std::stop_source ending;
    ChildRequest request = child("sleep");
    request.time_limit = std::chrono::minutes(5);
    request.stop = ending.get_token();
    if (before_the_start) ending.request_stop();
    std::thread stopper([&] { ending.request_stop(); });
    auto outcome = platform().children.run(request);
    stopper.join();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->killed_at_stop);
    EXPECT_FALSE(outcome->killed_at_time_limit);
    EXPECT_NE(outcome->exit_code, 0);
  }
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
  ASSERT_TRUE((*started)->wait());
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
  ASSERT_TRUE((*started)->wait());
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
  ASSERT_TRUE((*started)->wait());
  EXPECT_EQ((*started)->exit_code().value_or(std::nullopt), std::optional<std::uint32_t>(4));
}

TEST_F(ChildrenContract, ARunningChildHasNoExitCodeUntilItIsTerminated) {
  auto started = platform().children.start(child("sleep"), kCreateNoWindow);
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)->exit_code().value_or(std::optional<std::uint32_t>(99)), std::nullopt);
  ASSERT_TRUE((*started)->terminate(5));
  ASSERT_TRUE((*started)->wait());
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
