// The OC mailbox and the start-up replay of a voltage journal on the simulated adapter
// platform: each state the core and ring words can be found in, the mailbox's busy
// and status answers, and the journals that stay.
#include "tuning/intel_voltage_transaction/replay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "platform/sim/drivers/driver_state_json.h"
#include "platform/sim/machine/machine_state.h"
#include "tuning/intel_pawnio/channel.h"
#include "tuning/intel_voltage_transaction/mailbox.h"
#include "tuning/intel_voltage_transaction/mailbox_rules.h"
#include "unit/platform/profile_machine_test.h"
#include "unit/tuning/voltage_test_words.h"

namespace kova::tuning::voltage {
namespace {

using platform::sim::MachineArea;
using platform::sim::MachineState;
using platform::sim::SimOcMailbox;

using namespace test_words;

class VoltageReplayTest : public testing::ProfileMachineTest {
 protected:
  void SetUp() override {
    ProfileMachineTest::SetUp();
    use_profile("voltage-adapter.json");
  }
  // The machine's mailbox words now and the journal as written for this machine.
  // With `at_boot` the core word is the one the machine booted with, none written since.
  void mailbox(std::optional<std::uint32_t> core, std::uint32_t ring = kRing, bool at_boot = false) {
    machine().mutate(MachineArea::drivers, [&](MachineState& s) {
      s.pawnio->oc_mailbox->ring = ring;
      if (at_boot) s.pawnio->oc_mailbox->core = core.value_or(0);
      s.pawnio->oc_mailbox->written_core = at_boot ? std::nullopt : core;
      s.pawnio->oc_mailbox->busy_left = 0;  // a mailbox stuck busy stays so until this
    });
  }
  SimOcMailbox box() {
    return machine().with_state(MachineArea::drivers,
                                [](const MachineState& s) { return *s.pawnio->oc_mailbox; });
  }
  std::string journal_path() { return *voltage_journal_path(platform().environment); }
  // The journal's host file on the machine the profile made.
  void write_journal(const std::string& text) {
    const std::string host_path = host().host_file(journal_path());
    std::filesystem::create_directories(std::filesystem::path(host_path).parent_path());
    testing::write_host_file(host_path, text);
  }
  bool journal_exists() { return std::filesystem::exists(host().host_file(journal_path())); }
  void leave_journal(const HardwareKey& key) {
    const Journal journal{4, current_voltage_backend_identity(), key, kOriginal, kTarget, kRing};
    write_journal( write_voltage_journal_text(journal));
  }
  HardwareKey this_machine() {
    return hardware_key_from_baseline(*collect_platform_baseline(platform()));
  }
  Result<void> recover() { return recover_voltage_journal(platform(), lock_, yield_); }

  HardwareWriteLock lock_;
  // A yield passes a millisecond of the machine's clock.
  YieldThread yield_ = [this] { clock_.advance(std::chrono::milliseconds(1)); };
};

TEST_F(VoltageReplayTest, TheOffsetsReadOnTheMailboxProcessor) {
  mailbox(0xFF400000, 0xF3400000);
  const auto before = platform().cpu_sets.current_thread_group_affinity();
  auto read = read_voltage_offsets(
      platform(), collect_platform_baseline(platform())->cpu_topology.cpu_sets, yield_);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(
      json::to_compact(*read),
      R"({"core":{"raw_response":4282384384,"offset_mv":-5.859375},)"
      R"("ring":{"raw_response":4081057792,"offset_mv":-99.609375},"voltage_offset_supported":false})");
  EXPECT_EQ(box().last_processor, 15u);  // the last P-core thread, class 1
  EXPECT_EQ(platform().cpu_sets.current_thread_group_affinity(), before);  // unpinned again
  EXPECT_EQ(host().device_io().open_handle_count(), 0u);
}

TEST_F(VoltageReplayTest, EachStateOfTheWordsAndWhatBecomesOfTheJournal) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> core;
    std::uint32_t ring;
    std::function<void()> arm;
    std::string error;  // "" for success
    std::uint32_t core_after;
    bool at_boot = false;  // the core word is the boot value: a write would show
  };
  const Case cases[] = {
      {"the target in force: restored", kTarget, kRing, {}, "", kOriginal},
      {"the original in force: nothing written", kOriginal, kRing, {}, "", kOriginal, true},
      {"a third value", 0xFF001234, kRing, {}, kCoreUnknown, 0xFF001234},
      {"the ring changed", kTarget, 7, {}, kRingChanged, kTarget},
      {"the restore write ignored", kTarget, kRing,
       [this] { faults().fail_next("PawnIoWriteIgnored", 1); },
       std::string(kRestoreNotExact) + "Ok(())", kTarget},
      {"the mailbox busy for ever", kTarget, kRing,
       [this] { faults().fail_next("OcMailboxBusy", 1); }, kMailboxBusyTimeout,
       kTarget},
      {"a status byte", kTarget, kRing,
       [this] { faults().fail_next("OcMailboxStatus", 0x1F); },
       "OC Mailbox 返回状态 0x1F", kTarget},
      {"the pin refused", kTarget, kRing,
       [this] {
         faults().fail_next("SetThreadGroupAffinity", platform::win32::kAccessDenied);
       },
       kMailboxPinRefused, kTarget},
      {"the journal cannot be removed", kTarget, kRing,
       [this] { faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied); },
       "拒绝访问。 (os error 5)", kOriginal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mailbox(c.core, c.ring, c.at_boot);
    leave_journal(this_machine());
    if (c.arm) c.arm();
    const auto done = recover();
    EXPECT_EQ(done ? "" : done.error().message, c.error);
    EXPECT_EQ(journal_exists(), !c.error.empty());
    if (c.at_boot)
      EXPECT_EQ(box().written_core, std::nullopt);
    else
      EXPECT_EQ(box().written_core.value_or(0), c.core_after);
    if (c.error.empty()) {
      EXPECT_EQ(box().last_processor, 15u);  // on the mailbox processor
    }
    EXPECT_EQ(host().device_io().open_handle_count(), 0u);
    faults().clear();
  }
  std::filesystem::remove(host().host_file(journal_path()));
  EXPECT_TRUE(recover());  // no journal: nothing to do
}

TEST_F(VoltageReplayTest, TheBusyWaitEndsWithinFiftyMilliseconds) {
  const auto cpu_sets = collect_platform_baseline(platform())->cpu_topology.cpu_sets;
  for (const auto& [busy_reads, error] :
       {std::pair<std::uint32_t, std::string>{40, ""}, {60, kMailboxBusyTimeout}}) {
    SCOPED_TRACE(busy_reads);
    mailbox(0xFF400000);
    machine().mutate(MachineArea::drivers,
                     [&](MachineState& s) { s.pawnio->oc_mailbox->busy_reads = busy_reads; });
    const auto read = read_voltage_offsets(platform(), cpu_sets, yield_);
    EXPECT_EQ(read ? "" : read.error().message, error);
    if (read) {
      EXPECT_EQ(read->core.raw_response, 0xFF400000u);
    }
  }
}

// The clock of a waiting thread that loses its processor for 60 ms right after the
// read that took the mailbox's last busy answer: its next look finds the time up.
class LateLookClock final : public platform::Clock {
 public:
  explicit LateLookClock(std::function<std::uint32_t()> busy_left) : busy_left_(std::move(busy_left)) {}
  std::uint64_t precise_filetime() override { return 0; }
  std::uint64_t monotonic_ns() override {
    if (busy_left_() > 0) busy_seen_ = true;
    else if (std::exchange(busy_seen_, false)) now_ += 60'000'000;
    return now_;
  }
  void sleep_for(std::chrono::nanoseconds) override {}

 private:
  std::function<std::uint32_t()> busy_left_;
  bool busy_seen_ = false;
  std::uint64_t now_ = 0;
};

TEST_F(VoltageReplayTest, AMailboxThatAnsweredWhileTheWaiterWasAwayIsReadOnceMore) {
  mailbox(0xFF400000);
  machine().mutate(MachineArea::drivers, [](MachineState& s) { s.pawnio->oc_mailbox->busy_reads = 1; });
  auto msr = open_pawnio_msr_session(platform().device_io);
  ASSERT_TRUE(msr) << msr.error().message;
  LateLookClock clock([this] { return box().busy_left; });
  MailboxLink link{*msr, clock, [] {}};
  const auto core = oc_mailbox_command(link, kReadCoreCommand);
  ASSERT_TRUE(core) << core.error().message;
  EXPECT_EQ(static_cast<std::uint32_t>(*core), 0xFF400000u);
}

TEST_F(VoltageReplayTest, AnIndexOfSixtyFourIsRefusedBeforeAnyAffinityCall) {
  games::CpuSetInfo processor;
  processor.logical_processor_index = 64;
  faults().fail_next("SetThreadGroupAffinity", platform::win32::kAccessDenied);
  EXPECT_EQ(pin_thread_to(platform().cpu_sets, processor).error().message,
            kMailboxIndexOutOfRange);
  processor.logical_processor_index = 15;  // the armed refusal is still there for this one
  EXPECT_EQ(pin_thread_to(platform().cpu_sets, processor).error().message, kMailboxPinRefused);
}

TEST_F(VoltageReplayTest, JournalsThatStay) {
  HardwareKey other = this_machine();
  other.bios = "H.E1";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"another BIOS", [&, this] { leave_journal(other); }, kParametersMismatch},
      {"not a journal",
       [this] { write_journal( "{\"schema\":4"); },
       kJournalUnreadable},
      {"a protected game runs",
       [this] {
         leave_journal(this_machine());
         machine().start_process(platform::sim::SimProcess{
             .exe_name = "VALORANT.EXE", .image_path = "C:\\Riot\\VALORANT.EXE"});
       },
       kProtectedSessionKeepsJournal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mailbox(kTarget);
    c.arrange();
    const auto done = recover();
    EXPECT_EQ(done ? "" : done.error().message, c.error);
    EXPECT_TRUE(journal_exists());
    EXPECT_EQ(box().written_core, kTarget);
  }
}

// The journal is whole on disk before the first mailbox write, so an empty one was
// never followed by a write: it goes, and the core word stays whatever it is.
TEST_F(VoltageReplayTest, AnEmptyJournalGoesWithoutTouchingTheMailbox) {
  mailbox(kTarget);
  write_journal("");
  const std::size_t opened = host().device_io().handles_opened();
  const auto done = recover();
  EXPECT_TRUE(done) << done.error().message;
  EXPECT_FALSE(journal_exists());
  EXPECT_EQ(box().written_core, kTarget);
  EXPECT_EQ(host().device_io().handles_opened(), opened);
}

TEST_F(VoltageReplayTest, TheDefaultPcIsNoAdapterPlatform) {
  use_profile("");
  leave_journal(this_machine());
  const auto done = recover();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, kNotAdapterPlatform);
  EXPECT_TRUE(journal_exists());
}

}  // namespace
}  // namespace kova::tuning::voltage
