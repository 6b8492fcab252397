// Working sets and the memory lists of the simulated machine: trims and purges move
// memory as Windows moves it, behind the privileges it asks for, and what a trim took
// grows back.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/sim/placement/sim_memory_model.h"
#include "unit/platform/profile_machine_test.h"

namespace kova::testing {
namespace {

using namespace std::chrono_literals;
using platform::sim::MachineArea;
using platform::sim::MachineState;
using platform::sim::SimMemory;
namespace nt = platform::ntstatus;

// Typed as 64-bit so that products such as 4096 * kMiB, which is 2^32, don't overflow.
constexpr std::uint64_t kMiB = 1 << 20;

// The system information calls take raw bytes, so the command is laid out little-endian:
// 0x01020304 becomes 04 03 02 01. Each cast keeps only the lowest eight bits.
std::vector<std::uint8_t> dword(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// A small machine's memory, in MiB, so the table reads as arithmetic.
struct Lists {
  // The order matters, since the table fills these by position. Here standby leaves out the
  // low-priority part, which is counted in low, and game is the game's current working set.
  std::uint64_t free, standby, low, modified, cache, game;
  bool operator==(const Lists&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print both sides of a failed
// comparison.
void PrintTo(const Lists& l, std::ostream* os) {
  *os << "free " << l.free << " standby " << l.standby << " low " << l.low << " modified " << l.modified
      << " cache " << l.cache << " game " << l.game;
}

// Runs two processes on a machine whose memory figures are all set by hand, and reads the lists
// back in MiB.
class SimMemoryTest : public ProfileMachineTest {
 protected:
  void SetUp() override {
    // The base fixture comes first because start_game needs its machine. The memory figures are
    // written after both starts, once the two pids are known, so nothing the starts did to the
    // lists remains.
    ProfileMachineTest::SetUp();
    // 100 MiB of the game's 300 above its floor of 200; a quarter of what it loses is dirty.
    game_ = start_game({0}, {.bytes = 300 * kMiB, .full = 300 * kMiB, .floor = 200 * kMiB, .private_bytes = 250 * kMiB});
    // A floor of 0 means a trim can take all 40 MiB.
    other_ = start_game({0}, {.bytes = 40 * kMiB, .full = 40 * kMiB, .floor = 0});
    // The machine's own programs hold no memory here, so every figure is the test's.
    machine().mutate(MachineArea::processes | MachineArea::memory, [this](MachineState& s) {
      for (auto& p : s.processes)
        if (p.pid != game_ && p.pid != other_) p.working_set = {};
      s.memory = {.total_physical = 4096 * kMiB, .page_file = 1024 * kMiB, .free = 1000 * kMiB, .standby = 800 * kMiB,
                  .standby_low_priority = 200 * kMiB, .modified = 60 * kMiB, .file_cache = 120 * kMiB,
                  .system_commit = 500 * kMiB, .dirty_share = 0.25};
    });
  }
  // Works out the lists for the present moment from the stored state. Division by kMiB drops any
  // part of a MiB, and a missing game process would count as 0.
  Lists lists() {
    // Read once, so the lists and the game's working set are computed for the same instant.
    const std::uint64_t now = clock_.precise_filetime();
    return machine().with_state([&](const MachineState& s) {
      const SimMemory m = platform::sim::memory_now(s, now);
      std::uint64_t game = 0;
      for (const auto& p : s.processes)
        if (p.pid == game_) game = platform::sim::working_set_now(p.working_set, now);
      return Lists{m.free / kMiB, m.standby / kMiB, m.standby_low_priority / kMiB, m.modified / kMiB,
                   m.file_cache / kMiB, game / kMiB};
    });
  }
  // Sends raw bytes under a numeric class and returns the NT status, so rows can try wrong lengths
  // and unknown classes.
  std::uint32_t nt_set_system(std::uint32_t information_class, std::vector<std::uint8_t> data) {
    return platform().ntdll_information.set_system_information(platform::EntryPoint{0x7FFA00001040},
                                                              information_class, data);
  }

  std::uint32_t game_ = 0, other_ = 0;
};

TEST_F(SimMemoryTest, TrimAndPurgeCallsMoveTheListsBehindTheirPrivileges) {
  const Lists start{1000, 800, 200, 60, 120, 300};
  struct Case {
    const char* name;
    const char* privilege;  // enabled before the call, when set
    std::function<std::uint32_t()> call;
    std::uint32_t status;
    Lists after;
  };
  // Turns a trim into a row's call. The game is opened when the row runs, not when the table is
  // built, because each row gets a new machine and a new game_. Any failure is reported as access
  // denied, whatever its code.
  const auto trim_game = [&](auto call) {
    return [this, call] { return call(open(game_)) ? nt::kSuccess : nt::kAccessDenied; };
  };
  // The game can lose 300 - 200 = 100. A quarter is dirty, so modified goes from 60 to 85 and
  // standby from 800 to 875. Trimming everything adds the other's 40 as 30 and 10, giving 905 and
  // 95. A standby purge frees 800 + 200, so free reaches 2000, and flushing the cache moves its
  // 120 to standby, giving 920.
  const std::vector<Case> cases = {
      {"EmptyWorkingSet: 75 to standby, 25 dirty", nullptr,
       trim_game([&](auto h) { return platform().memory.empty_working_set(h); }), nt::kSuccess,
       {1000, 875, 200, 85, 120, 200}},
      {"SetProcessWorkingSetSizeEx -1/-1 trims the same way", nullptr,
       trim_game([&](auto h) { return platform().memory.set_process_working_set_size(h, platform::kWorkingSetEmpty,
                                                                                     platform::kWorkingSetEmpty, 0); }),
       nt::kSuccess, {1000, 875, 200, 85, 120, 200}},
      {"every working set: the other's 40 go too", "SeProfileSingleProcessPrivilege",
       [&] { return nt_set_system(80, dword(platform::kMemoryEmptyWorkingSets)); }, nt::kSuccess,
       {1000, 905, 200, 95, 120, 200}},
      {"modified written out to standby", "SeProfileSingleProcessPrivilege",
       [&] { return nt_set_system(80, dword(platform::kMemoryFlushModifiedList)); }, nt::kSuccess,
       {1000, 860, 200, 0, 120, 300}},
      {"standby purged, both priorities", "SeProfileSingleProcessPrivilege",
       [&] { return nt_set_system(80, dword(platform::kMemoryPurgeStandbyList)); }, nt::kSuccess,
       {2000, 0, 0, 60, 120, 300}},
      {"low-priority standby purged", "SeProfileSingleProcessPrivilege",
       [&] { return nt_set_system(80, dword(platform::kMemoryPurgeLowPriorityStandbyList)); }, nt::kSuccess,
       {1200, 800, 0, 60, 120, 300}},
      {"a purge without the privilege", nullptr,
       [&] { return nt_set_system(80, dword(platform::kMemoryPurgeStandbyList)); }, nt::kPrivilegeNotHeld, start},
      {"a command of the wrong length", "SeProfileSingleProcessPrivilege",
       [&] { return nt_set_system(80, {4, 0}); }, nt::kInfoLengthMismatch, start},
      {"the file cache flushed to standby", "SeIncreaseQuotaPrivilege",
       [&] { return nt_set_system(81, platform::file_cache_flush_record()); }, nt::kSuccess, {1000, 920, 200, 60, 0, 300}},
      {"the file cache without the privilege", nullptr, [&] { return nt_set_system(81, platform::file_cache_flush_record()); },
       nt::kPrivilegeNotHeld, start},
      // Nine 64-bit words are not the record, whose three 32-bit fields make it 64 bytes.
      {"the file cache with a 72-byte block", "SeIncreaseQuotaPrivilege",
       [&] { return nt_set_system(81, std::vector<std::uint8_t>(72, 0xFF)); }, nt::kInfoLengthMismatch, start},
      {"registry reconciliation: null, 0", nullptr, [&] { return nt_set_system(155, {}); }, nt::kSuccess, start},
      {"memory combining: 24 zero bytes", nullptr,
       [&] { return nt_set_system(130, std::vector<std::uint8_t>(24, 0)); }, nt::kSuccess, start},
      {"an unknown class", nullptr, [&] { return nt_set_system(9999, dword(0)); }, nt::kInvalidInfoClass, start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest has already run SetUp for this test and will run TearDown after it, so tearing
    // down first keeps the two paired.
    TearDown();  // a fresh machine for each call
    SetUp();
    // Stops the test if the starting lists are off, since no later row could then be judged.
    ASSERT_EQ(lists(), start);
    // Enabled only after the new setup, and only for rows that name a privilege; the refusal rows
    // rely on starting without one.
    if (c.privilege) set_privilege(c.privilege, true);
    EXPECT_EQ(c.call(), c.status);
    EXPECT_EQ(lists(), c.after);
  }
}

TEST_F(SimMemoryTest, ATrimmedWorkingSetGrowsBackWithPageFaults) {
  // Set before the trim, so that the 100 MiB it takes come back at 10 MiB per second.
  machine().mutate(MachineArea::processes, [&](MachineState& s) {
    for (auto& p : s.processes)
      if (p.pid == game_) p.working_set.regrowth_bytes_per_s = 10.0 * kMiB;
  });
  const auto game = open(game_);
  const auto before = platform().memory.process_memory_info(game);
  ASSERT_TRUE(before);
  ASSERT_TRUE(platform().memory.empty_working_set(game));
  clock_.advance(4s);
  const auto after = platform().memory.process_memory_info(game);
  ASSERT_TRUE(after);
  // The trim leaves the floor of 200, and 4 seconds at 10 MiB add 40.
  EXPECT_EQ(after->working_set_size, 240 * kMiB);
  // One fault for each 4096-byte page: 40 MiB is 10240 pages. The difference is taken so that
  // faults counted before the trim don't matter.
  EXPECT_EQ(after->page_fault_count - before->page_fault_count, 40 * kMiB / 4096);
  EXPECT_EQ(after->peak_working_set_size, 300 * kMiB);
  EXPECT_EQ(after->private_usage, 250 * kMiB);
  EXPECT_EQ(lists().free, 960u) << "the pages it took back came out of free memory";
  clock_.advance(60s);
  // The missing 60 MiB need 6 seconds. Without the limit of its full size, 60 seconds would have
  // brought the set to 840 MiB.
  EXPECT_EQ(platform().memory.process_memory_info(game)->working_set_size, 300 * kMiB) << "no more than it needs";
}

TEST_F(SimMemoryTest, SystemFiguresAddUpFromTheLists) {
  const auto status = platform().memory.global_memory_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->total_phys, 4096 * kMiB);
  EXPECT_EQ(status->avail_phys, 2000 * kMiB) << "free and both standby lists";
  // In use are 4096 - 2000 = 2096 of 4096 MiB, or 51.17 percent, reported without the fraction.
  EXPECT_EQ(status->memory_load, 51u);
  EXPECT_EQ(status->total_page_file, 5120 * kMiB) << "RAM and the page file";
  const auto perf = platform().memory.performance_info();
  ASSERT_TRUE(perf);
  EXPECT_EQ(perf->page_size, 4096u);
  // These figures are counts of pages, not bytes: 2000 MiB is 512000 pages.
  EXPECT_EQ(perf->physical_available, 2000 * kMiB / 4096);
  EXPECT_EQ(perf->commit_limit, 5120 * kMiB / 4096);
  // 750 MiB, or 192000 pages. The other process was started without a private byte figure and adds
  // nothing.
  EXPECT_EQ(perf->commit_total, (500 * kMiB + 250 * kMiB) / 4096) << "the system's own and the game's private bytes";
  EXPECT_EQ(status->avail_page_file, (5120 - 750) * kMiB);
  // Only a lower bound, since the machine's own programs are counted along with the two started
  // here.
  EXPECT_GT(perf->process_count, 10u);
}

TEST_F(SimMemoryTest, WorkingSetLimitsAreChecked) {
  const auto game = open(game_);
  // A minimum above the maximum is refused.
  EXPECT_EQ(platform().memory.set_process_working_set_size(game, 200 * kMiB, 100 * kMiB, 0).error().code,
            platform::win32::kInvalidParameter);
  // The sizes are valid here; the refusal comes from asking to enable and disable the hard maximum
  // in one call.
  EXPECT_EQ(platform().memory.set_process_working_set_size(
                game, 1 * kMiB, 100 * kMiB,
                platform::kQuotaLimitsHardwsMaxEnable | platform::kQuotaLimitsHardwsMaxDisable).error().code,
            platform::win32::kInvalidParameter);
  ASSERT_TRUE(platform().memory.set_process_working_set_size(game, 1 * kMiB, 100 * kMiB,
                                                             platform::kQuotaLimitsHardwsMaxEnable));
  // The hard maximum of 100 MiB wins over the floor of 200 at which an ordinary trim stops.
  EXPECT_EQ(platform().memory.process_memory_info(game)->working_set_size, 100 * kMiB) << "a hard maximum trims";
  // A handle opened for limited queries alone doesn't carry the rights a trim needs, so the call
  // is refused for the handle and not for the process.
  const auto limited = open(game_, platform::kProcessQueryLimitedInformation);
  EXPECT_EQ(platform().memory.empty_working_set(limited).error().code, platform::win32::kAccessDenied);
}

}  // namespace
}  // namespace kova::testing
