// I/O, memory and graphics priorities of the simulated machine's processes: values
// read back exactly, with the refusals and privileges Windows has, and Direct3D 11
// on machines with and without a graphics adapter.
#include <gtest/gtest.h>

#include "unit/platform/profile_machine_test.h"

namespace kova::testing {
namespace {

namespace nt = platform::ntstatus;
using platform::sim::MachineArea;
using platform::sim::MachineState;

// Sets the I/O, memory and graphics priority of a game process and reads each one back, first with
// values the machine takes and then with values it refuses. After most refusals the value is read
// again, to show that a refused call changes nothing. I/O priority travels as raw bytes through
// the ntdll information calls, which set_io and io_of wrap; the other two have typed calls. The
// last test creates a Direct3D device, then switches to a profile without an adapter.
constexpr platform::EntryPoint kQueryEntry{0x7FFA00001030};
constexpr platform::EntryPoint kSetEntry{0x7FFA00001040};

// Lowest byte first, the order in which Windows lays out a 32-bit value: 3 becomes 3, 0, 0, 0.
std::vector<std::uint8_t> dword_bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

class SimResourcePrioritiesTest : public ProfileMachineTest {
 protected:
  // Returns the raw status, so that tests can tell one kind of refusal from another.
  std::uint32_t set_io(platform::ProcessHandle h, std::uint32_t value) {
    return platform().ntdll_information.set_information_process(kSetEntry, h, platform::kProcessIoPriority, dword_bytes(value));
  }
  std::optional<std::uint32_t> io_of(platform::ProcessHandle h) {
    const auto a = platform().ntdll_information.query_information_process(kQueryEntry, h, platform::kProcessIoPriority, 4);
    // A failed query gives no value, which equals no number, so a comparison in a test fails
    // instead of reading a buffer that was not filled.
    if (a.status != nt::kSuccess) return std::nullopt;
    // The reverse of dword_bytes: byte i returns to bits 8i and up.
    return a.buffer[0] | a.buffer[1] << 8 | a.buffer[2] << 16 | a.buffer[3] << 24;
  }
};

TEST_F(SimResourcePrioritiesTest, IoPriorityNeedsThePrivilegeForHighAndNeverTakesCritical) {
  const auto game = open(start_game({0}));
  // A new process starts at 2.
  EXPECT_EQ(io_of(game), 2u);
  // These levels need no privilege. The loop ends on 2, the value the check after the refused 3
  // relies on.
  for (std::uint32_t v : {0u, 1u, 2u}) {
    EXPECT_EQ(set_io(game, v), nt::kSuccess);
    EXPECT_EQ(io_of(game), v);
  }
  EXPECT_EQ(set_io(game, 3), nt::kPrivilegeNotHeld);
  EXPECT_EQ(io_of(game), 2u);
  // Enabling the privilege is the only change before the same call is repeated and succeeds.
  set_privilege("SeIncreaseBasePriorityPrivilege", true);
  EXPECT_EQ(set_io(game, 3), nt::kSuccess);
  EXPECT_EQ(io_of(game), 3u);
  // The privilege is held by now, so 4 is refused as a value and not for lack of rights.
  EXPECT_EQ(set_io(game, 4), nt::kInvalidParameter) << "critical I/O is the system's";
  EXPECT_EQ(set_io(game, 7), nt::kInvalidParameter);
  EXPECT_EQ(io_of(game), 3u);

  auto& nt_info = platform().ntdll_information;
  // Two bytes where four are expected: the length must match exactly, for writing as for the
  // eight-byte query that follows.
  EXPECT_EQ(nt_info.set_information_process(kSetEntry, game, platform::kProcessIoPriority,
                                            std::vector<std::uint8_t>{2, 0}),
            nt::kInfoLengthMismatch);
  EXPECT_EQ(nt_info.query_information_process(kQueryEntry, game, platform::kProcessIoPriority, 8).status,
            nt::kInfoLengthMismatch);
  EXPECT_EQ(nt_info.set_information_process(kSetEntry, game, 99, dword_bytes(1)), nt::kInvalidInfoClass);
  // An empty entry point answers as a call through a null address would, with an access violation.
  EXPECT_EQ(nt_info.set_information_process(platform::EntryPoint{}, game, platform::kProcessIoPriority, dword_bytes(1)),
            nt::kAccessViolation);
  // This handle carries only the limited query right. Level 1 is open to everyone, so the missing
  // right to set is what refuses it.
  const auto limited = open(start_game({0}), platform::kProcessQueryLimitedInformation);
  EXPECT_EQ(set_io(limited, 1), nt::kAccessDenied);
}

TEST_F(SimResourcePrioritiesTest, MemoryPriorityTakesOneToFive) {
  const auto game = open(start_game({0}));
  auto& memory = platform().memory;
  // A new process starts at the highest level, 5.
  EXPECT_EQ(memory.process_memory_priority(game), 5u);
  // Ends on 5, which the refused values below must leave in place.
  for (std::uint32_t v : {1u, 2u, 3u, 4u, 5u}) {
    ASSERT_TRUE(memory.set_process_memory_priority(game, v)) << v;
    EXPECT_EQ(memory.process_memory_priority(game), v);
  }
  // The nearest values outside the range on either side.
  for (std::uint32_t v : {0u, 6u}) {
    EXPECT_EQ(memory.set_process_memory_priority(game, v).error().code, platform::win32::kInvalidParameter) << v;
    EXPECT_EQ(memory.process_memory_priority(game), 5u);
  }
}

TEST_F(SimResourcePrioritiesTest, GpuPriorityClassReadsBackAndRefusesWhatTheDriverOrTokenRefuses) {
  const auto pid = start_game({0});
  const auto game = open(pid);
  auto& gpu = platform().gpu;
  EXPECT_EQ(gpu.process_scheduling_priority_class(game).priority_class, 2);
  // Class 4 is above the starting class 2 and still needs no privilege; 5 is the first that does.
  EXPECT_EQ(gpu.set_process_scheduling_priority_class(game, 4), nt::kSuccess);
  EXPECT_EQ(gpu.process_scheduling_priority_class(game).priority_class, 4);
  EXPECT_EQ(gpu.set_process_scheduling_priority_class(game, 5), nt::kPrivilegeNotHeld);
  // Out of range is reported as a bad parameter even while the privilege is missing, so the two
  // refusals stay distinct.
  EXPECT_EQ(gpu.set_process_scheduling_priority_class(game, 6), nt::kInvalidParameter);
  EXPECT_EQ(gpu.set_process_scheduling_priority_class(game, -1), nt::kInvalidParameter);
  set_privilege("SeIncreaseBasePriorityPrivilege", true);
  EXPECT_EQ(gpu.set_process_scheduling_priority_class(game, 5), nt::kSuccess);
  // Class 3 lies inside the range and the privilege is held, so this refusal is the driver's and
  // has its own status.
  machine().mutate(MachineArea::graphics, [](MachineState& s) { s.gpu.refused_priority_classes = {3}; });
  EXPECT_EQ(gpu.set_process_scheduling_priority_class(game, 3), nt::kNotSupported);
  EXPECT_EQ(gpu.process_scheduling_priority_class(game).priority_class, 5);
}

TEST_F(SimResourcePrioritiesTest, Direct3dNeedsAGraphicsAdapter) {
  auto& gpu = platform().gpu;
  const auto device = gpu.create_d3d11_device();
  EXPECT_EQ(device.hresult, 0u);
  EXPECT_NE(device.device, 0u);
  EXPECT_NE(device.context, 0u);
  // One release covers both device and context; the live count then falls to zero.
  gpu.release_d3d11_device(device);
  EXPECT_EQ(host().gpu().live_devices(), 0);

  use_profile("no-gpu.json");
  // The gpu interface is fetched again after the profile change, not taken from the earlier
  // reference.
  const auto none = platform().gpu.create_d3d11_device();
  EXPECT_EQ(none.hresult, platform::kDxgiErrorUnsupported);
  EXPECT_EQ(none.device, 0u);
}

}  // namespace
}  // namespace kova::testing
