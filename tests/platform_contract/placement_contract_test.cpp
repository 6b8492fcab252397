// Where the running process's threads may run (CPU Sets, affinity masks) and what
// memory it and the machine have.
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

// Reads and changes where this process and its calling thread may run, then looks at memory
// figures, the working set and the file cache flush. The subject is the test process itself, so
// tests that change its affinity, CPU Sets, memory priority or privilege undo the change as their
// last steps; a change left behind would reach later tests. open_self() gives a handle with just
// the rights asked for, which the test hands back to close(). cpu_set_ids() supplies ids that
// exist on this machine, for the tests to choose from.
class PlacementContract : public ContractTest {
 protected:
  CpuSets& cpu_sets() { return platform().cpu_sets; }
  // A failed open is recorded and answered with an empty handle, because GoogleTest's fatal
  // assertions work only in functions that return void.
  ProcessHandle open_self(std::uint32_t access) {
    auto handle = platform().processes.open_process(platform().processes.current_process_id(), access);
    EXPECT_TRUE(handle) << handle.error().code;
    return handle.value_or(ProcessHandle{});
  }
  void close(ProcessHandle process) { EXPECT_TRUE(platform().processes.close_handle(process)); }

  // The ids of the machine's CPU Sets, in record order.
  std::vector<std::uint32_t> cpu_set_ids() {
    // Asked with no room, the call answers the length it needs, and that length sizes the second
    // call.
    const CpuSetInformation sizing = cpu_sets().system_cpu_set_information(0);
    EXPECT_EQ(sizing.error, win32::kInsufficientBuffer);
    const CpuSetInformation full = cpu_sets().system_cpu_set_information(sizing.returned_length);
    EXPECT_EQ(full.error, win32::kSuccess);
    std::vector<std::uint32_t> ids;
    // Steps by whole records: four of them are read at 0, 1, 2 and 3 times the record size. The
    // bound keeps a record's last byte inside the buffer, so a partial tail would be left unread.
    for (std::size_t at = 0; at + kCpuSetRecordSize <= full.buffer.size(); at += kCpuSetRecordSize) {
      std::uint32_t size = 0, type = 0, id = 0;
      // Size, type and id are 4-byte fields at offsets 0, 4 and 8. Copying them out avoids reading
      // integers through a byte pointer.
      std::memcpy(&size, &full.buffer[at], 4);
      std::memcpy(&type, &full.buffer[at + 4], 4);
      std::memcpy(&id, &full.buffer[at + 8], 4);
      EXPECT_EQ(size, kCpuSetRecordSize);
      EXPECT_EQ(type, kCpuSetInformationType);
      ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(PlacementContract, EveryActiveProcessorHasACpuSetRecord) {
  const std::vector<std::uint32_t> ids = cpu_set_ids();
  EXPECT_EQ(ids.size(), cpu_sets().active_processor_count(kAllProcessorGroups));
  EXPECT_GE(cpu_sets().active_processor_group_count(), 1u);
  // A group without processors is answered with a count of zero.
  EXPECT_EQ(cpu_sets().active_processor_count(0x7FFF), 0u);
}

TEST_F(PlacementContract, TheProcessDefaultCpuSetsAreSetReadBackAndCleared) {
  if (!proves("cpu_set_assignments")) return;
  const std::vector<std::uint32_t> ids = cpu_set_ids();
  ASSERT_FALSE(ids.empty());
  const ProcessHandle process = open_self(kProcessQueryLimitedInformation | kProcessSetLimitedInformation);
  // The process is expected to start without defaults. Room for 8 ids is more than this test ever
  // assigns.
  EXPECT_TRUE(cpu_sets().process_default_cpu_sets(process, 8).ids.empty());
  const std::uint32_t chosen[] = {ids.back()};
  ASSERT_TRUE(cpu_sets().set_process_default_cpu_sets(process, chosen));
  // With room for no ids the call still tells how many there are: the one set above.
  const CpuSetIdList sizing = cpu_sets().process_default_cpu_sets(process, 0);
  EXPECT_EQ(sizing.error, win32::kInsufficientBuffer);
  EXPECT_EQ(sizing.required_count, 1u);
  EXPECT_EQ(cpu_sets().process_default_cpu_sets(process, 8).ids, std::vector<std::uint32_t>{ids.back()});
  const std::uint32_t unknown[] = {0x7FFFFFFF};
  EXPECT_EQ(cpu_sets().set_process_default_cpu_sets(process, unknown).error().code, win32::kInvalidParameter);
  // An empty list takes the restriction away; it does not mean that no processor is allowed.
  ASSERT_TRUE(cpu_sets().set_process_default_cpu_sets(process, {}));
  EXPECT_TRUE(cpu_sets().process_default_cpu_sets(process, 8).ids.empty());
  close(process);
}

TEST_F(PlacementContract, TheCallingThreadSelectsCpuSetsAndClearsThem) {
  const std::vector<std::uint32_t> ids = cpu_set_ids();
  ASSERT_FALSE(ids.empty());
  const std::uint32_t chosen[] = {ids.front()};
  // Only the success of the calls is checked, as the selection is not read back. The empty list
  // comes second so that the thread goes on unrestricted.
  EXPECT_TRUE(cpu_sets().set_current_thread_selected_cpu_sets(chosen));
  EXPECT_TRUE(cpu_sets().set_current_thread_selected_cpu_sets({}));
}

TEST_F(PlacementContract, TheAffinityMaskStaysWithinTheSystemsAndRefusesNone) {
  const ProcessHandle process = open_self(kProcessQueryLimitedInformation | kProcessSetInformation);
  auto masks = cpu_sets().process_affinity_mask(process);
  ASSERT_TRUE(masks) << masks.error().code;
  ASSERT_NE(masks->system, 0u);
  // A process bit outside the system mask would survive the AND: process 0b0110 against system
  // 0b0111 leaves 0, but against 0b0011 it leaves 0b0100.
  EXPECT_EQ(masks->process & ~masks->system, 0u);
  // An empty mask would leave the process nowhere to run.
  EXPECT_EQ(cpu_sets().set_process_affinity_mask(process, 0).error().code, win32::kInvalidParameter);
  // The lowest processor this process may already use: a machine that keeps the
  // process off some of its processors (a container's CPU set) refuses the others.
  const std::uint64_t lowest = masks->process & (~masks->process + 1);
  ASSERT_TRUE(cpu_sets().set_process_affinity_mask(process, lowest));
  EXPECT_EQ(cpu_sets().process_affinity_mask(process).value_or(AffinityMasks{}).process, lowest);
  // Narrowing the process narrows its threads too, so the calling thread has to show the same
  // single processor.
  EXPECT_EQ(cpu_sets().current_thread_group_affinity().value_or(GroupAffinity{}).mask, lowest);
  // Gives back the mask read at the start; otherwise the rest of the run would stay on one
  // processor.
  ASSERT_TRUE(cpu_sets().set_process_affinity_mask(process, masks->process));
  close(process);
}

TEST_F(PlacementContract, TheCallingThreadsGroupAffinityAnswersWhatItWas) {
  auto before = cpu_sets().current_thread_group_affinity();
  ASSERT_TRUE(before) << before.error().code;
  ASSERT_NE(before->mask, 0u);
  // The bracket is the two's complement, and the AND keeps only the lowest set bit: 0b1100 &
  // 0b0100 is 0b0100.
  const std::uint64_t lowest = before->mask & (~before->mask + 1);
  // The call answers the affinity it replaced. The group is passed on unchanged, since a mask has
  // meaning only within its group.
  auto previous = cpu_sets().set_current_thread_group_affinity({lowest, before->group});
  ASSERT_TRUE(previous) << previous.error().code;
  EXPECT_EQ(*previous, *before);
  EXPECT_EQ(cpu_sets().current_thread_group_affinity().value_or(GroupAffinity{}).mask, lowest);
  EXPECT_TRUE(cpu_sets().set_current_thread_group_affinity(*before));
}

TEST_F(PlacementContract, TheMachinesMemoryAddsUp) {
  auto status = platform().memory.global_memory_status();
  ASSERT_TRUE(status) << status.error().code;
  EXPECT_GT(status->total_phys, 0u);
  // Free memory changes from moment to moment, so the figures are checked against each other
  // within one answer, not against fixed amounts.
  EXPECT_LE(status->avail_phys, status->total_phys);
  EXPECT_LE(status->memory_load, 100u);
  auto performance = platform().memory.performance_info();
  ASSERT_TRUE(performance) << performance.error().code;
  EXPECT_EQ(performance->page_size, 4096u);
  EXPECT_GT(performance->physical_total, 0u);
  EXPECT_GT(performance->process_count, 0u);
}

TEST_F(PlacementContract, TheRunningProcessTrimsItsWorkingSet) {
  const ProcessHandle process =
      open_self(kProcessQueryLimitedInformation | kProcessSetQuota | kProcessVmRead | kProcessSetInformation);
  auto counters = platform().memory.process_memory_info(process);
  ASSERT_TRUE(counters) << counters.error().code;
  // Other backends need only answer the call; a size above zero is asked of those that prove it.
  if (proves("calling_process_memory")) {
    EXPECT_GT(counters->working_set_size, 0u);
  }
  EXPECT_TRUE(platform().memory.empty_working_set(process));
  // The same special value as both minimum and maximum asks for the working set to be emptied, not
  // for limits of that size.
  EXPECT_TRUE(platform().memory.set_process_working_set_size(process, kWorkingSetEmpty, kWorkingSetEmpty, 0));
  if (proves("memory_priority")) {
    EXPECT_EQ(platform().memory.process_memory_priority(process).value_or(0), kMemoryPriorityNormal);
    ASSERT_TRUE(platform().memory.set_process_memory_priority(process, kMemoryPriorityVeryLow));
    EXPECT_EQ(platform().memory.process_memory_priority(process).value_or(0), kMemoryPriorityVeryLow);
    // Back to the priority found at the start, so later tests do not run with pages that are
    // reclaimed first.
    EXPECT_TRUE(platform().memory.set_process_memory_priority(process, kMemoryPriorityNormal));
  }
  close(process);
}

// The system file cache flushed as the memory cleanup asks: the file cache record at
// its own size, with the quota privilege enabled, as administrator. A kernel that takes
// a record of one byte checks no size (Wine answers success for any class at any
// size), and taking ours there proves nothing. The statuses are printed, so a PC's run
// shows what its kernel answered.
TEST_F(PlacementContract, TheFileCacheFlushTakesItsRecordAtItsOwnSize) {
  // The two entry points belong to this library, so it stays loaded until the last call through
  // them; put_back frees it.
  auto ntdll = platform().libraries.load_library("ntdll.dll");
  ASSERT_TRUE(ntdll) << ntdll.error().code;
  auto set = platform().libraries.get_proc_address(*ntdll, "NtSetSystemInformation");
  auto adjust = platform().libraries.get_proc_address(*ntdll, "RtlAdjustPrivilege");
  ASSERT_TRUE(set && adjust);
  constexpr std::uint32_t kIncreaseQuotaPrivilege = 5;
  const auto enabled = platform().security.rtl_adjust_privilege(*adjust, kIncreaseQuotaPrivilege, true, false);
  // Every way out after this point calls this first, because GTEST_SKIP returns from the test. The
  // privilege goes back to its earlier state only if enabling it worked, and one that was already
  // enabled stays so.
  const auto put_back = [&] {
    if (enabled.status == ntstatus::kSuccess) {
      EXPECT_EQ(platform().security.rtl_adjust_privilege(*adjust, kIncreaseQuotaPrivilege, enabled.was_enabled, false)
                    .status,
                ntstatus::kSuccess);
    }
    EXPECT_TRUE(platform().libraries.free_library(*ntdll));
  };
  // Without the privilege a refusal would say nothing about the record's size.
  if (enabled.status != ntstatus::kSuccess) {
    RecordProperty("unproven", "administrator");
    put_back();
    GTEST_SKIP() << "the quota privilege is an administrator's: NTSTATUS " << std::hex << enabled.status;
  }
  const auto flush = [&](std::span<const std::uint8_t> record, const char* what) {
    const std::uint32_t status =
        platform().ntdll_information.set_system_information(*set, kSystemFileCacheInformationEx, record);
    std::printf("file cache flush, %s (%zu bytes): NTSTATUS 0x%08X\n", what, record.size(),
                static_cast<unsigned>(status));
    return status;
  };
  const std::vector<std::uint8_t> one_byte(1, 0);
  if (flush(one_byte, "a record of one byte") == ntstatus::kSuccess) {
    RecordProperty("unproven", "file_cache_record_size");
    put_back();
    GTEST_SKIP() << "this backend takes a file cache record of any size";
  }
  // Where this is not proven, the refusal of the one-byte record is all the test establishes.
  if (proves("file_cache_flush")) {
    EXPECT_EQ(flush(file_cache_flush_record(), "its own size"), ntstatus::kSuccess);
  }
  put_back();
}

}  // namespace
}  // namespace kova::contract
