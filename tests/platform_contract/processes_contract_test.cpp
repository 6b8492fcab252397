// Processes and threads, their priorities, counters and the ntdll information calls:
// on the running test process and on a child it starts (contract_main.cpp).
#include <algorithm>

#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

// Exercises process and thread calls on two subjects: the test process, opened through
// open_self(), and a second run of the same executable that sleeping_child() starts. A handle can
// do only what its requested rights allow, and the tests check both the permitted and the refused
// side. Handles are closed in the test that opened them, and a child is terminated and waited for
// before its test ends. The information calls into ntdll take entry points that ntdll_entry()
// looks up by name.
class ProcessesContract : public ContractTest {
 protected:
  Processes& processes() { return platform().processes; }

  ProcessHandle open_self(std::uint32_t access) {
    auto handle = processes().open_process(processes().current_process_id(), access);
    EXPECT_TRUE(handle) << handle.error().code;
    return handle.value_or(ProcessHandle{});
  }

  // A child that waits to be ended.
  std::unique_ptr<StartedChild> sleeping_child() {
    // Starts this very executable again, with arguments that turn it into the waiting child. A
    // failed start gives nullptr, which the tests check before using the child.
    auto self = platform().children.current_executable();
    EXPECT_TRUE(self);
    ChildRequest request;
    request.program = self.value_or("");
    request.args = {"--contract-child", "sleep"};
    auto started = platform().children.start(request, kCreateNoWindow);
    EXPECT_TRUE(started) << started.error().code;
    return started ? std::move(*started) : nullptr;
  }

  // A missing library or name is recorded as a failure and answered with an empty entry point, so
  // a test sees which name was not found.
  EntryPoint ntdll_entry(const std::string& name) {
    auto ntdll = platform().libraries.load_library("ntdll.dll");
    EXPECT_TRUE(ntdll);
    auto entry = platform().libraries.get_proc_address(ntdll.value_or(LibraryHandle{}), name);
    EXPECT_TRUE(entry) << name;
    return entry.value_or(EntryPoint{});
  }
};

// For comparing file names only. ASCII letters are lowered and every other UTF-16 unit becomes
// '?', so "Ä.EXE" gives "?.exe", and names that differ only in such units compare equal. The limit
// of 128 also keeps std::tolower within the values it accepts.
std::string lower_utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += static_cast<char>(c < 128 ? std::tolower(c) : '?');
  return out;
}

TEST_F(ProcessesContract, TheRunningProcessIsInTheSnapshotAndOpensForItsTimesAndImage) {
  const std::uint32_t self = processes().current_process_id();
  auto snapshot = processes().snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().code;
  auto entry = std::ranges::find(*snapshot, self, &ToolhelpProcessEntry::process_id);
  ASSERT_NE(entry, snapshot->end());
  if (proves("calling_process_threads")) {
    EXPECT_GE(entry->thread_count, 1u);
  }
  EXPECT_TRUE(lower_utf8(entry->exe_file).ends_with(".exe")) << lower_utf8(entry->exe_file);

  const ProcessHandle process = open_self(kProcessQueryLimitedInformation);
  auto times = processes().process_times(process);
  ASSERT_TRUE(times) << times.error().code;
  // File times count steps of 100 ns from 1601; the constant is the 11644473600 seconds up to 1970
  // times 10000000.
  EXPECT_GT(times->creation, 116444736000000000u);  // after 1970
  // While a process runs it has no exit time, and its exit code is a placeholder.
  EXPECT_EQ(times->exit, 0u);
  EXPECT_EQ(processes().exit_code(process).value_or(0), kStillActive);
  EXPECT_TRUE(processes().io_counters(process));
  auto image = processes().full_image_name(process, 1024);
  ASSERT_TRUE(image) << image.error().code;
  // Skips the drive letter: "C:\x.exe" gives ":\" here, which a device path would not.
  EXPECT_EQ(image->substr(1, 2), u":\\");
  // The snapshot has the bare file name and the image a full path, so only the ending can match.
  EXPECT_TRUE(lower_utf8(*image).ends_with(lower_utf8(entry->exe_file)));
  // Four characters cannot hold a drive, a backslash and a name ending in ".exe".
  EXPECT_EQ(processes().full_image_name(process, 4).error().code, win32::kInsufficientBuffer);
  EXPECT_TRUE(processes().session_id(self));
  EXPECT_TRUE(processes().close_handle(process));
}

TEST_F(ProcessesContract, OpeningAProcessNoOneHasIsAnInvalidParameter) {
  // Id 0 belongs to the system's idle process, which cannot be opened; the answer is the same as
  // for an id nobody has.
  EXPECT_EQ(processes().open_process(0, kProcessQueryLimitedInformation).error().code,
            win32::kInvalidParameter);
  EXPECT_EQ(processes().open_process(0x7FFFFFF0, kProcessQueryLimitedInformation).error().code,
            win32::kInvalidParameter);
}

TEST_F(ProcessesContract, AChildIsEndedThroughItsHandleWhichStillAnswersAfterwards) {
  if (!proves("started_child_processes")) return;
  auto child = sleeping_child();
  ASSERT_TRUE(child);
  // Each right serves a later call: terminate() needs the first, wait() the second, exit_code()
  // and process_times() the third.
  auto handle = processes().open_process(
      child->pid(), kProcessTerminate | kSynchronize | kProcessQueryLimitedInformation);
  ASSERT_TRUE(handle) << handle.error().code;
  // A wait of 0 only polls. The fallback is the wrong outcome on purpose, so a failed call cannot
  // pass for a timeout.
  EXPECT_EQ(processes().wait(*handle, 0).value_or(WaitOutcome::signaled), WaitOutcome::timed_out);
  EXPECT_EQ(processes().exit_code(*handle).value_or(0), kStillActive);
  ASSERT_TRUE(processes().terminate(*handle, 5));
  // Termination may still be under way when terminate() returns, so the exit code and times are
  // read only after this wait.
  EXPECT_EQ(processes().wait(*handle, kInfinite).value_or(WaitOutcome::timed_out), WaitOutcome::signaled);
  EXPECT_EQ(processes().exit_code(*handle).value_or(0), 5u);
  auto times = processes().process_times(*handle);
  ASSERT_TRUE(times);
  EXPECT_GE(times->exit, times->creation);
  EXPECT_TRUE(processes().close_handle(*handle));
  (void)child->wait(std::chrono::minutes(1));
}

TEST_F(ProcessesContract, AHandleWithoutTheRightIsRefused) {
  if (!proves("started_child_processes")) return;
  auto child = sleeping_child();
  ASSERT_TRUE(child);
  auto handle = processes().open_process(child->pid(), kProcessQueryLimitedInformation);
  ASSERT_TRUE(handle);
  // The handle may query and nothing else, so ending the child and changing its priority class are
  // both refused.
  EXPECT_EQ(processes().terminate(*handle, 1).error().code, win32::kAccessDenied);
  EXPECT_EQ(platform().priorities.set_priority_class(*handle, priority::kHighClass).error().code,
            win32::kAccessDenied);
  EXPECT_TRUE(processes().close_handle(*handle));
  // The child is ended through its own object, as the handle opened above had no right to do so.
  ASSERT_TRUE(child->terminate(1));
  (void)child->wait(std::chrono::minutes(1));
}

TEST_F(ProcessesContract, TheThreadWalkFindsTheCallingThreadAndEndsWithNoMoreFiles) {
  if (!proves("calling_process_threads")) return;
  auto snapshot = processes().create_thread_snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().code;
  const std::uint32_t self = processes().current_thread_id();
  bool found = false;
  // The walk covers threads of other processes too, so the match is by thread id. entry is
  // declared outside the loop because the error that ends the walk is checked after it.
  auto entry = processes().first_thread(*snapshot);
  for (; entry; entry = processes().next_thread(*snapshot))
    if (entry->thread_id == self) {
      found = true;
      EXPECT_EQ(entry->owner_process_id, processes().current_process_id());
    }
  EXPECT_EQ(entry.error().code, win32::kNoMoreFiles);
  EXPECT_TRUE(found);
  EXPECT_TRUE(processes().close_handle(*snapshot));

  // The limited right is enough to ask for a thread's owner and its times.
  auto thread = processes().open_thread(self, kThreadQueryLimitedInformation);
  ASSERT_TRUE(thread) << thread.error().code;
  EXPECT_EQ(processes().process_id_of_thread(*thread).value_or(0), processes().current_process_id());
  auto times = processes().thread_times(*thread);
  ASSERT_TRUE(times);
  EXPECT_GT(times->creation, 0u);
  EXPECT_TRUE(processes().close_handle(*thread));
}

TEST_F(ProcessesContract, PrioritiesAreSetAndReadBack) {
  Priorities& priorities = platform().priorities;
  EXPECT_EQ(priorities.current_priority_class().value_or(0), priority::kNormalClass);
  ASSERT_TRUE(priorities.set_current_thread_priority(priority::kThreadAboveNormal));
  // The fallback is 99 because 0 is the normal thread priority, and a failed read would look like
  // a real answer.
  EXPECT_EQ(priorities.current_thread_priority().value_or(99), priority::kThreadAboveNormal);
  auto thread = processes().open_thread(processes().current_thread_id(),
                                        kThreadQueryLimitedInformation | kThreadSetLimitedInformation);
  ASSERT_TRUE(thread);
  // The same thread seen through an opened handle must agree with what it says of itself.
  EXPECT_EQ(priorities.thread_priority(*thread).value_or(99), priority::kThreadAboveNormal);
  if (proves("limited_thread_set_right")) {
    ASSERT_TRUE(priorities.set_thread_priority(*thread, priority::kThreadNormal));
    EXPECT_EQ(priorities.current_thread_priority().value_or(99), priority::kThreadNormal);
  }
  // Needed on both paths: without the proven right, the thread is still above normal here.
  ASSERT_TRUE(priorities.set_current_thread_priority(priority::kThreadNormal));
  EXPECT_TRUE(processes().close_handle(*thread));

  if (!proves("started_child_processes")) return;
  auto child = sleeping_child();
  ASSERT_TRUE(child);
  auto handle = processes().open_process(child->pid(), kProcessSetInformation | kProcessQueryLimitedInformation);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(priorities.set_priority_class(*handle, priority::kBelowNormalClass));
  EXPECT_EQ(priorities.priority_class(*handle).value_or(0), priority::kBelowNormalClass);
  // The request succeeds, yet the class read back is high: without the privilege Windows quietly
  // lowers realtime. The call's result alone does not show this.
  if (proves("realtime_needs_privilege")) {
    ASSERT_TRUE(priorities.set_priority_class(*handle, priority::kRealtimeClass));
    EXPECT_EQ(priorities.priority_class(*handle).value_or(0), priority::kHighClass);
  }
  EXPECT_TRUE(processes().close_handle(*handle));
  ASSERT_TRUE(child->terminate(1));
  (void)child->wait(std::chrono::minutes(1));
}

TEST_F(ProcessesContract, TheRunningProcessOptsOutOfPowerThrottling) {
  if (!proves("power_throttling")) return;
  PowerThrottlingState state;
  // Naming the bit in the control mask takes the decision from the system; leaving its state bit
  // unset is what turns throttling off.
  state.control_mask = kPowerThrottlingExecutionSpeed;
  EXPECT_TRUE(platform().priorities.set_current_power_throttling(state));
}

TEST_F(ProcessesContract, TheIoPriorityGoesThroughNtdll) {
  if (!proves("io_priority")) return;
  const EntryPoint query = ntdll_entry("NtQueryInformationProcess");
  const EntryPoint set = ntdll_entry("NtSetInformationProcess");
  NtdllInformation& nt = platform().ntdll_information;
  const ProcessHandle process = open_self(kProcessQueryInformation | kProcessSetInformation);
  auto answer = nt.query_information_process(query, process, kProcessIoPriority, 4);
  ASSERT_EQ(answer.status, ntstatus::kSuccess);
  ASSERT_EQ(answer.buffer.size(), 4u);
  EXPECT_EQ(answer.buffer[0], 2);  // normal
  // The value takes exactly 4 bytes, and a shorter length is refused, not filled in part.
  EXPECT_EQ(nt.query_information_process(query, process, kProcessIoPriority, 2).status,
            ntstatus::kInfoLengthMismatch);
  // A 32-bit value with its lowest byte first, so 1 sits in the first byte and buffer[0] is enough
  // to tell the priorities apart.
  const std::uint8_t low[4] = {1, 0, 0, 0};
  ASSERT_EQ(nt.set_information_process(set, process, kProcessIoPriority, low), ntstatus::kSuccess);
  EXPECT_EQ(nt.query_information_process(query, process, kProcessIoPriority, 4).buffer[0], 1);
  // Returns to 2, the value found at the start.
  const std::uint8_t normal[4] = {2, 0, 0, 0};
  EXPECT_EQ(nt.set_information_process(set, process, kProcessIoPriority, normal), ntstatus::kSuccess);
  EXPECT_TRUE(processes().close_handle(process));
}

TEST_F(ProcessesContract, TheRunningProcessCountsItsMemoryAndHandles) {
  const ProcessHandle process = open_self(kProcessQueryLimitedInformation | kProcessVmRead);
  ProcessMemoryCountersEx2 counters;
  ASSERT_TRUE(platform().process_counters.memory_info_ex2(process, counters));
  if (proves("calling_process_memory")) {
    EXPECT_GT(counters.working_set_size, 0u);
  }
  // Holds without a proves() guard: a backend that reports both sizes as 0 still passes.
  EXPECT_GE(counters.peak_working_set_size, counters.working_set_size);
  auto handles = platform().process_counters.handle_count(process);
  ASSERT_TRUE(handles) << handles.error().code;
  // The call must succeed everywhere; only the count above zero depends on the backend.
  if (proves("process_handle_count")) {
    EXPECT_GT(*handles, 0u);
  }
  EXPECT_GT(platform().process_counters.active_processor_count(), 0u);
  EXPECT_TRUE(processes().close_handle(process));
}

}  // namespace
}  // namespace kova::contract
