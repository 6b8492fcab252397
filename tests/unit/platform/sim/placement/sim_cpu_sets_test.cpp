// The simulated machine's processor topology and where processes and threads may
// run: the CPU Set buffer of each machine, CPU Sets and affinities read back as set,
// and Windows' refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "platform/sim/machine/sim_control.h"
#include "platform/sim/processes/sim_process_model.h"
#include "unit/platform/profile_machine_test.h"

namespace kova::testing {
namespace {

using platform::AffinityMasks;
using platform::GroupAffinity;
using platform::ProcessHandle;
using platform::ThreadHandle;
using platform::sim::MachineState;
using platform::sim::SimProcess;
using platform::sim::SimThread;
namespace win32 = platform::win32;

// Reads a little-endian number of up to 8 bytes; the bytes 00 01 00 00 give 256. Nothing is
// bounds-checked, so the caller must make sure that at + bytes stays within the buffer.
std::uint64_t read_le(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  // Each byte is widened to 64 bits before the shift, since shifting a plain int by 32 or more, as
  // an 8-byte field needs, would be undefined.
  for (std::size_t i = 0; i < bytes; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

// Variadic arguments aren't converted to match the format, and std::uint64_t is unsigned long on
// some platforms, so %llu needs this exact type.
unsigned long long as_ull(std::uint64_t v) { return v; }

// One line per record, every field decoded from its offset.
std::string decode_records(const std::vector<std::uint8_t>& b) {
  std::string out;
  // Records are taken to be 32 bytes each. The bound keeps every read inside the buffer: the last
  // field starts at 24 and ends at 32. A shorter tail would be left out of the text, and an empty
  // buffer gives an empty string.
  for (std::size_t at = 0; at + 32 <= b.size(); at += 32) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "size=%llu type=%llu id=%llu group=%llu index=%u core=%u llc=%u numa=%u class=%u flags=%#x "
                  "scheduling=%llu tag=%llu\n",
                  as_ull(read_le(b, at, 4)), as_ull(read_le(b, at + 4, 4)), as_ull(read_le(b, at + 8, 4)),
                  as_ull(read_le(b, at + 12, 2)), b[at + 14], b[at + 15], b[at + 16], b[at + 17], b[at + 18],
                  b[at + 19], as_ull(read_le(b, at + 20, 4)), as_ull(read_le(b, at + 24, 8)));
    out += line;
  }
  return out;
}

// cpu() goes through platform() on every call, so the tests hold no reference of their own across
// use_profile() or restart().
class SimCpuSetsTest : public ProfileMachineTest {
 protected:
  platform::CpuSets& cpu() { return platform().cpu_sets; }
};

TEST_F(SimCpuSetsTest, EachMachineDecodesToItsGoldenTopology) {
  // The empty name stands for the default machine.
  for (const std::string profile : {"", "hybrid-laptop.json", "two-group-workstation.json", "dual-core.json", "no-gpu.json"}) {
    SCOPED_TRACE(profile);
    use_profile(profile);
    // The usual Windows pair of calls: a zero-length query fails but reports the size needed, and
    // a second one with that size succeeds.
    const auto probe = cpu().system_cpu_set_information(0);
    EXPECT_EQ(probe.error, win32::kInsufficientBuffer);
    const auto whole = cpu().system_cpu_set_information(probe.returned_length);
    ASSERT_EQ(whole.error, win32::kSuccess);
    EXPECT_EQ(whole.returned_length, probe.returned_length);
    // One byte short is refused outright; the call doesn't fill in as many whole records as would
    // fit.
    EXPECT_EQ(cpu().system_cpu_set_information(probe.returned_length - 1).error, win32::kInsufficientBuffer);

    std::string text = "groups=" + std::to_string(cpu().active_processor_group_count()) +
                       " all=" + std::to_string(cpu().active_processor_count(platform::kAllProcessorGroups));
    // One group past the last answers 0.
    for (std::uint16_t g = 0; g <= cpu().active_processor_group_count(); ++g)
      text += " group" + std::to_string(g) + "=" + std::to_string(cpu().active_processor_count(g));
    // Cuts the five characters of ".json", so "dual-core.json" is compared with
    // "cpu_sets.dual-core.txt". The empty name is handled first because its size minus 5 would
    // wrap around.
    const std::string name = profile.empty() ? "default-gaming-pc" : profile.substr(0, profile.size() - 5);
    expect_golden("cpu_sets." + name + ".txt", text + "\n" + decode_records(whole.buffer));
  }
}

TEST_F(SimCpuSetsTest, ParkedAndAllocatedSetsShowInTheirFlags) {
  machine().mutate(platform::sim::MachineArea::processors, [](MachineState& s) {
    s.cpu_sets[3].parked = true;
    s.cpu_sets[5].allocated = true;
  });
  // 512 bytes, exactly the default machine's 16 records.
  const auto info = cpu().system_cpu_set_information(16 * 32);
  ASSERT_EQ(info.error, win32::kSuccess);
  // Byte 19 of a record holds its flags, so record 3 is read at 3 * 32 + 19 = 115. Equality rather
  // than a bit test also proves that no other flag is set, and record 4 shows that the neighbours
  // are untouched.
  EXPECT_EQ(info.buffer[3 * 32 + 19], platform::kCpuSetFlagParked);
  EXPECT_EQ(info.buffer[5 * 32 + 19], platform::kCpuSetFlagAllocated);
  EXPECT_EQ(info.buffer[4 * 32 + 19], 0);
}

// The process's default CPU Sets and a thread's selected ones behave alike.
TEST_F(SimCpuSetsTest, CpuSetListsReadBackInTheOrderSetAndRefuseUnknownIds) {
  const auto pid = start_game({0});
  const auto process = open(pid);
  const auto thread = open_thread(tids_of(pid).front());
  // A getter and a setter with the same shape for both kinds of list, so one sequence of steps can
  // run against either.
  struct Target {
    const char* name;
    std::function<platform::CpuSetIdList(std::uint32_t)> get;
    std::function<platform::SysResult<void>(std::vector<std::uint32_t>)> set;
  };
  const std::vector<Target> targets = {
      {"process default",
       [&](std::uint32_t capacity) { return cpu().process_default_cpu_sets(process, capacity); },
       [&](std::vector<std::uint32_t> ids) { return cpu().set_process_default_cpu_sets(process, ids); }},
      {"thread selected",
       [&](std::uint32_t capacity) { return cpu().thread_selected_cpu_sets(thread, capacity); },
       [&](std::vector<std::uint32_t> ids) { return cpu().set_thread_selected_cpu_sets(thread, ids); }},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    // A list that was never set is a success with no ids, not an error.
    const auto none = t.get(8);
    EXPECT_EQ(none.error, win32::kSuccess);
    EXPECT_TRUE(none.ids.empty());

    ASSERT_TRUE(t.set({263, 259, 261}));
    // With three ids stored, a capacity of 0 fails but reports the count needed, and a capacity of
    // exactly 3 is then enough.
    const auto probe = t.get(0);
    EXPECT_EQ(probe.error, win32::kInsufficientBuffer);
    EXPECT_EQ(probe.required_count, 3u);
    EXPECT_EQ(t.get(3).ids, (std::vector<std::uint32_t>{263, 259, 261}));

    // An index is not an id: 3 names no CPU Set here, and nothing changes.
    EXPECT_EQ(t.set({259, 3}).error().code, win32::kInvalidParameter);
    // The valid 259 in the refused list wasn't stored either: a list is taken whole or not at all.
    EXPECT_EQ(t.get(3).ids, (std::vector<std::uint32_t>{263, 259, 261}));

    // Setting an empty list clears the earlier choice.
    ASSERT_TRUE(t.set({}));
    EXPECT_TRUE(t.get(8).ids.empty());
  }
  // What was set is the machine's, seen by a process opened afresh.
  ASSERT_TRUE(cpu().set_process_default_cpu_sets(process, std::vector<std::uint32_t>{270}));
  // The pid outlives the restart, but the check opens a new handle instead of reusing the earlier
  // one.
  restart();
  EXPECT_EQ(cpu().process_default_cpu_sets(open(pid), 4).ids, std::vector<std::uint32_t>{270});
}

TEST_F(SimCpuSetsTest, AffinityMasksStayWithinTheSystemMask) {
  const auto pid = start_game({0, 0});
  const auto process = open(pid);
  const auto first = open_thread(tids_of(pid)[0]);
  EXPECT_EQ(cpu().process_affinity_mask(process), (AffinityMasks{0xFFFF, 0xFFFF}));
  EXPECT_EQ(cpu().thread_group_affinity(first), (GroupAffinity{0xFFFF, 0}));

  // No processor at all, bit 16 alone (one past the last of 16), and bit 16 together with the
  // valid bits 0 to 3. The last shows that a mask is refused and not clipped to the part that
  // exists.
  for (std::uint64_t refused : {std::uint64_t{0}, std::uint64_t{0x10000}, std::uint64_t{0x1000F}}) {
    const auto r = cpu().set_process_affinity_mask(process, refused);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error().code, win32::kInvalidParameter);
  }
  EXPECT_EQ(cpu().process_affinity_mask(process)->process, 0xFFFFu);

  // The braces give the mask first and then the group. A successful call hands back the affinity
  // it replaced, here the full 0xFFFF.
  auto before = cpu().set_thread_group_affinity(first, {0x3, 0});
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, (GroupAffinity{0xFFFF, 0}));
  EXPECT_EQ(cpu().thread_group_affinity(first), (GroupAffinity{0x3, 0}));
  EXPECT_EQ(cpu().set_thread_group_affinity(first, {0x3, 1}).error().code, win32::kInvalidParameter)
      << "the machine has one group";

  // A new process mask is every thread's mask.
  ASSERT_TRUE(cpu().set_process_affinity_mask(process, 0xF0));
  EXPECT_EQ(cpu().process_affinity_mask(process), (AffinityMasks{0xF0, 0xFFFF}));
  // The thread was on 0x3, which shares no bit with 0xF0, so this holds only if the process mask
  // replaces the thread's own; intersecting the two would leave 0.
  EXPECT_EQ(cpu().thread_group_affinity(first), (GroupAffinity{0xF0, 0}));
}

TEST_F(SimCpuSetsTest, ASecondGroupTakesThreadsButNotTheProcessMask) {
  use_profile("two-group-workstation.json");
  const auto pid = start_game({0});
  const auto thread = open_thread(tids_of(pid).front());
  // 36 ones, the full mask of one group on this machine.
  const std::uint64_t group = (std::uint64_t{1} << 36) - 1;
  // The process mask covers the processors of a single group, so both figures stay at 36 bits even
  // though the machine has two groups.
  EXPECT_EQ(cpu().process_affinity_mask(open(pid)), (AffinityMasks{group, group}));
  ASSERT_TRUE(cpu().set_thread_group_affinity(thread, {group, 1}));
  EXPECT_EQ(cpu().thread_group_affinity(thread), (GroupAffinity{group, 1}));
  // Shifting by one sets bits 1 to 36. Bit 36 lies past the group's last processor, so the whole
  // mask is refused although the other 35 bits are valid.
  EXPECT_EQ(cpu().set_thread_group_affinity(thread, {group << 1, 1}).error().code, win32::kInvalidParameter);
}

// GetCurrentThread(): the calling thread is a thread of the own process on the
// machine, read back exactly in either group, movable by another program, and held
// where another program keeps it.
TEST_F(SimCpuSetsTest, TheCallingThreadsGroupAffinityIsItsOwnOnTheMachine) {
  use_profile("two-group-workstation.json");
  const std::uint64_t whole_group = (std::uint64_t{1} << 36) - 1;
  EXPECT_EQ(cpu().current_thread_group_affinity(), (GroupAffinity{whole_group, 0}));
  // 0x30 in group 1 differs from the starting value in both mask and group, so the read below
  // can't pass if only one of them was stored.
  auto before = cpu().set_current_thread_group_affinity({0x30, 1});
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, (GroupAffinity{whole_group, 0}));
  EXPECT_EQ(cpu().current_thread_group_affinity(), (GroupAffinity{0x30, 1}));
  // An empty mask, a mask with bit 36 past the group's end, and group 2 on a machine whose groups
  // are 0 and 1.
  for (const GroupAffinity refused : {GroupAffinity{0, 1}, GroupAffinity{whole_group << 1, 1}, GroupAffinity{1, 2}}) {
    EXPECT_EQ(cpu().set_current_thread_group_affinity(refused).error().code, win32::kInvalidParameter)
        << refused.mask << "/" << refused.group;
  }
  EXPECT_EQ(cpu().current_thread_group_affinity(), (GroupAffinity{0x30, 1}));

  // The same thread as another program sees it, and moves it.
  const std::uint32_t tid = platform().processes.current_thread_id();
  EXPECT_EQ(cpu().thread_group_affinity(open_thread(tid)), (GroupAffinity{0x30, 1}));
  // This control works on the same machine and faults as the program's calls, so its change must
  // show in the next read. Mask 12 is 0xC, processors 2 and 3.
  platform::sim::SimControl control(machine(), &faults());
  const std::string moved = control.handle(R"({"op":"set","pid":)" + std::to_string(machine().self_pid()) +
                                           R"(,"threads":{")" + std::to_string(tid) +
                                           R"(":{"group_affinity":{"group":0,"mask":12}}}})");
  ASSERT_FALSE(platform::sim::is_control_error(moved)) << moved;
  EXPECT_EQ(cpu().current_thread_group_affinity(), (GroupAffinity{12, 0}));

  // A program that holds the thread lets the call succeed and puts its own value back.
  machine().mutate([&](MachineState& s) {
    // The thread is looked up by tid across all processes. SimGroupAffinity takes the group first
    // and the mask second, the reverse of GroupAffinity, so {0, 12} here reads back as {12, 0}.
    for (SimProcess& p : s.processes)
      for (SimThread& t : p.threads)
        if (t.tid == tid) t.held_group_affinity = platform::sim::SimGroupAffinity{0, 12};
  });
  EXPECT_TRUE(cpu().set_current_thread_group_affinity({0x3, 1}));
  EXPECT_EQ(cpu().current_thread_group_affinity(), (GroupAffinity{12, 0}));

  // Faults are armed by the name of the Windows function. The read at the end succeeds again, so
  // this one was spent on a single call, and it shows that the failed set left the held value
  // alone.
  faults().fail_next("GetThreadGroupAffinity", win32::kAccessDenied);
  EXPECT_EQ(cpu().current_thread_group_affinity().error().code, win32::kAccessDenied);
  faults().fail_next("SetThreadGroupAffinity", win32::kGenFailure);
  EXPECT_EQ(cpu().set_current_thread_group_affinity({0x3, 0}).error().code, win32::kGenFailure);
  EXPECT_EQ(cpu().current_thread_group_affinity(), (GroupAffinity{12, 0}));
}

TEST_F(SimCpuSetsTest, ArmedFaultsFailTheCallsWithTheirCode) {
  const auto process = open(start_game({0}));
  faults().fail_next("GetSystemCpuSetInformation", win32::kGenFailure);
  EXPECT_EQ(cpu().system_cpu_set_information(4096).error, win32::kGenFailure);
  // The same call succeeds right after, because an armed fault is used up by the first call it
  // hits.
  EXPECT_EQ(cpu().system_cpu_set_information(4096).error, win32::kSuccess);
  faults().fail_next("GetProcessDefaultCpuSets", win32::kAccessDenied);
  EXPECT_EQ(cpu().process_default_cpu_sets(process, 4).error, win32::kAccessDenied);
  faults().fail_next("SetProcessDefaultCpuSets", win32::kAccessDenied);
  EXPECT_EQ(cpu().set_process_default_cpu_sets(process, std::vector<std::uint32_t>{256}).error().code,
            win32::kAccessDenied);
  // 256 is a valid id, so only the fault can have refused the set, and a failed set must store
  // nothing.
  EXPECT_TRUE(cpu().process_default_cpu_sets(process, 4).ids.empty());
}

}  // namespace
}  // namespace kova::testing
