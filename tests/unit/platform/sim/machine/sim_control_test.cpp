// The outside control of the simulated machine: what another program or a person
// does while the program runs, and the refusals that change nothing.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/sim/machine/sim_control.h"
#include "unit/platform/control_requests.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

class SimControlTest : public testing::SimTest {
 protected:
  json::Value ask(const std::string& request) { return testing::ask_control(machine(), &faults(), request); }
  std::string error_of(const std::string& request) { return testing::refusal_of(ask(request)); }
  // A value that is not an unsigned integer comes back as ~0ull, which the tests can tell from a
  // real id.
  std::uint64_t u64(const json::Value& v, std::string_view key) { return v.find(key)->as_u64().value_or(~0ull); }
};

TEST_F(SimControlTest, StartSetShowExit) {
  const auto started = ask(R"({"op":"start","process":{"exe_name":"game.exe","image_path":"C:\\Games\\game.exe",
      "threads":[{"workload":{"load":80}},{"workload":{"load":0}}]}})");
  const auto pid = u64(started, "pid");
  ASSERT_NE(pid, ~0ull) << json::write_compact(started);
  // The test clock has not been advanced since the start, so both readings are the same instant.
  EXPECT_EQ(u64(started, "creation_time"), clock_.precise_filetime());
  const auto& threads = *started.find("threads")->as_array();
  ASSERT_EQ(threads.size(), 2u);
  // Only this thread has a load, so all the processor time checked below must come from it.
  const auto hot = u64(threads[0], "tid");

  // Time has to pass before the set request, or the old load of 80 would have nothing to show.
  clock_.advance(std::chrono::seconds(10));
  const std::string pid_text = std::to_string(pid), hot_text = std::to_string(hot);
  // One request changes the process's class and the thread's priority and load together. JSON
  // member names are strings, so the thread id is quoted here while the pid is a plain number.
  const auto set = ask(R"({"op":"set","pid":)" + pid_text + R"(,"values":{"priority_class":128},"threads":{")" +
                       hot_text + R"(":{"priority":2,"workload":{"load":0}}}})");
  ASSERT_FALSE(set.find("error")) << json::write_compact(set);
  clock_.advance(std::chrono::seconds(10));

  // The value is copied out here because the answer it lies in is gone at the end of the
  // statement.
  const auto shown = *ask(R"({"op":"show","pid":)" + pid_text + "}").find("process");
  EXPECT_EQ(u64(shown, "priority_class"), 0x80u);
  // Windows reports 259 as the exit code of a process that is still running.
  EXPECT_EQ(u64(shown, "exit_code"), 259u);
  const auto& first = (*shown.find("threads")->as_array())[0];
  EXPECT_EQ(u64(first, "tid"), hot);
  EXPECT_EQ(first.find("priority")->as_i64(), 2);
  // 80 % for the first 10 s, nothing after the new workload.
  EXPECT_EQ(u64(first, "kernel_time") + u64(first, "user_time"), 80'000'000u);
  EXPECT_EQ(u64(shown, "kernel_time") + u64(shown, "user_time"), 80'000'000u);

  // The program sees the same through its own calls.
  auto h = platform().processes.open_process(static_cast<std::uint32_t>(pid), kProcessQueryLimitedInformation);
  EXPECT_EQ(*platform().priorities.priority_class(*h), 0x80u);

  EXPECT_FALSE(ask(R"({"op":"exit","pid":)" + pid_text + R"(,"exit_code":7})").find("error"));
  // The handle was opened before the exit and still gives the exit code afterwards.
  EXPECT_EQ(*platform().processes.exit_code(*h), 7u);
  EXPECT_EQ(u64(*ask(R"({"op":"show","pid":)" + pid_text + "}").find("process"), "exit_code"), 7u);
  // Kept across a restart of the program.
  restart();
  EXPECT_EQ(u64(*ask(R"({"op":"show","pid":)" + pid_text + "}").find("process"), "exit_code"), 7u);
}

TEST_F(SimControlTest, RefusalsSayWhyAndChangeNothing) {
  const auto pid = std::to_string(u64(ask(R"({"op":"start","process":{"exe_name":"g.exe"}})"), "pid"));
  // Taken after the start, so the running process that the cases name is part of the comparison.
  const auto before = machine().state();
  struct Case {
    std::string request, error;
  } cases[] = {
      {"{not json", "bad request: "},
      {R"({"pid":1})", "a request needs an \"op\""},
      {R"({"op":"dance"})", "unknown op \"dance\" (src/platform/sim/machine/sim_control.h describes every op)"},
      {R"({"op":"exit","pid":123456})", "no running process 123456"},
      {R"({"op":"set","pid":123456,"values":{}})", "no running process 123456"},
      {R"({"op":"set","pid":)" + pid + R"(,"values":{"priority_class":16}})", "priority_class 16 refused (error 87)"},
      {R"({"op":"set","pid":)" + pid + R"(,"values":{"priority_class":128,"colour":1}})", "no process value \"colour\""},
      {R"({"op":"set","pid":)" + pid + R"(,"values":{"priority_class":128},"threads":{"99999":{"priority":1}}})",
       "no running thread 99999 in process " + pid},
      {R"({"op":"start","process":{"image_path":"C:\\x.exe"}})", "process: missing field `exe_name`"},
      {R"({"op":"start","process":{"pid":4,"exe_name":"x.exe"}})", "id 4 is in use"},
      {R"({"op":"thread_exit","tid":123456})", "no running thread 123456"},
      {R"({"op":"thread_start","pid":)" + pid + R"(,"thread":{"priority":4}})", "thread priority 4 refused"},
      {R"({"op":"start","process":{"exe_name":"x.exe","threads":[{"priority":9}]}})", "thread priority 9 refused"},
      {R"({"op":"window","pid":123456,"window":{"title":"x"}})", "no running process 123456"},
  };
  // Only the beginning is compared, since some messages go on with details, such as what the JSON
  // reader found wrong.
  for (const auto& c : cases) EXPECT_TRUE(error_of(c.request).starts_with(c.error)) << c.request << ": " << error_of(c.request);
  // Some cases pair a valid part with a bad one, such as priority_class 128 with an unknown
  // thread. Equal states mean that the valid part was not applied either, so a request has to be
  // checked whole before it changes the machine.
  EXPECT_EQ(machine().state(), before);
}

// A member the machine would not read is refused by name: a thread given as
// {"load": 60} would otherwise start idle without anyone noticing.
TEST_F(SimControlTest, UnknownMembersAreRefusedByNameAndChangeNothing) {
  const auto started = ask(R"({"op":"start","process":{"exe_name":"g.exe"}})");
  const auto pid = std::to_string(u64(started, "pid"));
  // The request listed no threads, yet the answer has one: a process started without a list still
  // gets a thread.
  const auto tid = std::to_string(u64((*started.find("threads")->as_array())[0], "tid"));
  const auto before = machine().state();
  struct Case {
    std::string request, error;
  } cases[] = {
      {R"({"op":"start","process":{"exe_name":"x.exe","threads":[{"workload":{"load":5}},{"load":60}]}})",
       "process: unknown member \"threads[1].load\""},
      {R"({"op":"start","proces":{"exe_name":"x.exe"}})", "unknown member \"proces\""},
      {R"({"op":"start","process":{"exe_name":"x.exe"},"frames":{"frame_ms":8,"stuters":[]}})",
       "frames: unknown member \"frames.stuters\""},
      {R"({"op":"start","process":{"exe_name":"x.exe"},"image_file":"no"})", "\"image_file\" must be true or false"},
      {R"({"op":"exit","pid":)" + pid + R"(,"exitcode":3})", "unknown member \"exitcode\""},
      {R"({"op":"thread_start","pid":)" + pid + R"(,"thread":{"workload":{"lod":5}}})",
       "thread: unknown member \"workload.lod\""},
      {R"({"op":"set","pid":)" + pid + R"(,"threads":{")" + tid + R"(":{"workload":{"load":5,"phase":[]}}}})",
       "thread " + tid + ": workload: unknown member \"phase\""},
      {R"({"op":"set","pid":)" + pid + R"(,"values":{"working_set":{"bytes":1,"ful":2}}})",
       "working_set: unknown member \"ful\""},
      {R"({"op":"window","pid":)" + pid + R"(,"window":{"title":"x","visble":true}})",
       "window: unknown member \"visble\""},
      {R"({"op":"show_system","pid":1,"all":true})", "unknown members \"pid\", \"all\""},
      {R"({"op":"mouse","rate_hz":500,"jiter_us":5})", "unknown member \"jiter_us\""},
      {R"({"op":"release_server","statuss":500})", "release_server: unknown member \"statuss\""},
      {R"({"op":"presentmon","state":"installed","servce":"stopped"})", "unknown member \"servce\""},
  };
  // The whole message is compared here because it has to name the exact place of the member:
  // threads[1].load points at the second thread, the one without a workload.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.request), c.error) << c.request;
  // The exit request with the misspelled member named a running process, and that process must
  // still be running.
  EXPECT_EQ(machine().state(), before);
}

// A program started from an image path on the machine's drive runs from a file that
// is there, unless the request says the file is gone; a path off the drive is left alone.
TEST_F(SimControlTest, AStartedProgramHasItsImageFileOnTheDrive) {
  // One SimControl is kept for the whole test because the drive is attached to that object, not to
  // the machine.
  SimControl control(machine(), &faults());
  control.attach_drive(root_);
  // The path is pasted into JSON text, so callers write each backslash twice. What is given as
  // more lands after the process object, as a member of the request itself.
  const auto start = [&](const std::string& path, const std::string& more = "") {
    return control.handle(R"({"op":"start","process":{"exe_name":"x.exe","image_path":")" + path + R"("})" + more +
                          "}");
  };
  // An armed fault is for the program's own calls, not for the machine placing a file.
  faults().fail_next("WriteFile", 5);
  ASSERT_FALSE(is_control_error(start(R"(C:\\Games\\Arena\\arena.exe)")));
  EXPECT_TRUE(testing::host_file_exists(root_ + "/Games/Arena/arena.exe"));
  // The fault is still armed after the file was placed, so placing it did not use the fault up.
  EXPECT_TRUE(faults().check("WriteFile"));
  // One already there is kept as it is.
  testing::write_host_file(root_ + "/Tools/kept.exe", "MZ kept");
  ASSERT_FALSE(is_control_error(start(R"(C:\\Tools\\kept.exe)")));
  EXPECT_EQ(testing::read_host_file(root_ + "/Tools/kept.exe"), "MZ kept");

  // With image_file false the control also removes a file that is already there, so the program
  // runs from a missing one.
  ASSERT_FALSE(is_control_error(start(R"(C:\\Tools\\kept.exe)", R"(,"image_file":false)")));
  EXPECT_FALSE(testing::host_file_exists(root_ + "/Tools/kept.exe"));
  ASSERT_FALSE(is_control_error(start(R"(D:\\Games\\elsewhere.exe)")));
  // Two wrong results are ruled out: a host file named by the Windows path as it stands, and a
  // file on the attached drive with the drive letter ignored.
  EXPECT_FALSE(testing::host_file_exists("D:\\Games\\elsewhere.exe"));
  EXPECT_FALSE(testing::host_file_exists(root_ + "/Games/elsewhere.exe"));
}

TEST_F(SimControlTest, ARealtimeThreadValueNeedsTheRealtimeClassInTheSameRequest) {
  const auto started = ask(R"({"op":"start","process":{"exe_name":"g.exe"}})");
  const auto pid = std::to_string(u64(started, "pid"));
  const auto tid = std::to_string(u64((*started.find("threads")->as_array())[0], "tid"));
  // The process has its default class here, in which priority 5 is not allowed.
  EXPECT_EQ(error_of(R"({"op":"set","pid":)" + pid + R"(,"threads":{")" + tid + R"(":{"priority":5}}})"),
            "thread " + tid + ": priority 5 refused in this class (error 87)");
  // The same thread value passes once the request also sets class 256, so thread values are judged
  // against the class the request asks for and not the one the process had before.
  EXPECT_FALSE(ask(R"({"op":"set","pid":)" + pid + R"(,"values":{"priority_class":256},"threads":{")" + tid +
                   R"(":{"priority":5}}})")
                   .find("error"));
}

TEST_F(SimControlTest, ThreadsWindowsAndFaults) {
  const auto pid = u64(ask(R"({"op":"start","process":{"exe_name":"g.exe"}})"), "pid");
  const auto pid_text = std::to_string(pid);
  const auto thread = ask(R"({"op":"thread_start","pid":)" + pid_text + R"(,"thread":{"priority":1}})");
  const auto tid = u64(thread, "tid");
  auto h = platform().processes.open_thread(static_cast<std::uint32_t>(tid), kThreadQueryLimitedInformation);
  ASSERT_TRUE(h);
  // The priority given through the control is read back through the program's own call, so both
  // must work on the same machine state.
  EXPECT_EQ(*platform().priorities.thread_priority(*h), 1);
  EXPECT_FALSE(ask(R"({"op":"thread_exit","tid":)" + std::to_string(tid) + "}").find("error"));
  // The handle opened above is still held, yet the ended thread can no longer be opened by its id.
  EXPECT_FALSE(platform().processes.open_thread(static_cast<std::uint32_t>(tid), kThreadQueryLimitedInformation));

  const auto window = ask(R"({"op":"window","pid":)" + pid_text + R"(,"window":{"title":"Game","foreground":true}})");
  const auto fg = platform().windows.foreground_window();
  ASSERT_TRUE(fg);
  // The window was started as the foreground one, so the program's own query must find the handle
  // that the control answered.
  EXPECT_EQ(fg->value, u64(window, "handle"));
  EXPECT_EQ(platform().windows.window_process_id(*fg), pid);

  EXPECT_FALSE(ask(R"({"op":"fault","spec":"OpenProcess=5"})").find("error"));
  // The spec names a call and the error code it fails with, and the next OpenProcess reports that
  // code.
  EXPECT_EQ(platform().processes.open_process(4, kProcessQueryLimitedInformation).error().code, 5u);
  // A control made without a fault list has nowhere to arm a fault, so it refuses the op.
  SimControl alone(machine(), nullptr);
  EXPECT_TRUE(is_control_error(alone.handle(R"({"op":"fault","spec":"OpenProcess=5"})")));
}

// A fault armed for a call the command never reached would fire in a later one:
// clearing takes every armed one away, and the empty spec clears as the op does.
TEST_F(SimControlTest, ArmedFaultsThatWereNeverReachedAreCleared) {
  // Three opens in a row, so that a leftover fault meant for a later call than the first would
  // show as well.
  const auto opens = [&] {
    for (int n = 0; n < 3; ++n)
      if (!platform().processes.open_process(4, kProcessQueryLimitedInformation)) return false;
    return true;
  };
  for (const char* clear : {R"({"op":"clear_faults"})", R"({"op":"fault","spec":""})"}) {
    // Armed again in each round, because the round before cleared the list. There are two faults
    // for the same call, so a clear that took away only one of them would be noticed.
    ASSERT_FALSE(ask(R"({"op":"fault","spec":"OpenProcess=5@1,OpenProcess=31"})").find("error"));
    EXPECT_EQ(json::write_compact(ask(clear)), R"({"cleared":true})") << clear;
    EXPECT_TRUE(opens()) << clear;
  }
  // clear_faults takes everything away and accepts no spec to choose by; a request with one is
  // refused, not silently treated as a full clear.
  EXPECT_EQ(error_of(R"({"op":"clear_faults","spec":"x"})"), "unknown member \"spec\"");
  SimControl alone(machine(), nullptr);
  EXPECT_TRUE(is_control_error(alone.handle(R"({"op":"clear_faults"})")));
}

}  // namespace
}  // namespace kova::platform::sim
