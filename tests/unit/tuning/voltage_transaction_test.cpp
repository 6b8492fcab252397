// The voltage transaction and its restore owner on the simulated adapter platform,
// with a sampler the test heats: what is refused before any thread or journal, how a
// hold ends, and that every path past the journal ends in the exact restore (or keeps
// the journal when the ring was changed by someone else).
#include "tuning/intel_voltage_transaction/voltage_restore_owner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "platform/sim/machine/machine_state.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_voltage_transaction/channel_failure.h"
#include "tuning/intel_voltage_transaction/replay.h"
#include "unit/platform/profile_machine_test.h"
#include "unit/tuning/voltage_test_words.h"

namespace kova::tuning::voltage {
namespace {

using namespace std::chrono_literals;
using platform::sim::MachineArea;
using platform::sim::MachineState;
using platform::sim::SimOcMailbox;

using namespace test_words;
constexpr const char* kHot = "CPU 温度达到 96.0 C，触发 95 C 安全停止";

// Reads whatever the test last set.
class FakeSampler : public SensorSampler {
 public:
  explicit FakeSampler(std::shared_ptr<std::atomic<double>> celsius)
      : celsius_(std::move(celsius)) {}
  std::optional<double> cpu_temperature_c() override { return celsius_->load(); }

 private:
  std::shared_ptr<std::atomic<double>> celsius_;
};

class VoltageTransactionTest : public testing::ProfileMachineTest {
 protected:
  void SetUp() override {
    ProfileMachineTest::SetUp();
    use_profile("voltage-adapter.json");
    writer_.emplace(platform().files, platform().directories, platform().random);
    set_words(kOriginal, kRing);
  }
  void set_words(std::uint32_t core, std::uint32_t ring) {
    machine().mutate(MachineArea::drivers, [&](MachineState& s) {
      s.pawnio->oc_mailbox->written_core = core;
      s.pawnio->oc_mailbox->ring = ring;
      // Never busy: the test moves the clock while the owner talks to the mailbox, and
      // a busy wait must not see those moves as its 50 ms passing.
      s.pawnio->oc_mailbox->busy_reads = 0;
      s.pawnio->oc_mailbox->busy_left = 0;
    });
  }
  SimOcMailbox box() {
    return machine().with_state(MachineArea::drivers,
                                [](const MachineState& s) { return *s.pawnio->oc_mailbox; });
  }
  std::uint32_t core_word() { return box().written_core.value_or(box().core); }
  PlatformBaseline baseline() { return *collect_platform_baseline(platform()); }
  HardwareKey this_machine() { return hardware_key_from_baseline(baseline()); }
  Journal journal(std::uint32_t schema = 4) {
    Journal j{schema, current_voltage_backend_identity(), this_machine(), kOriginal, kTarget,
              kRing};
    if (schema == 3) j.backend.reset();
    return j;
  }
  bool journal_exists() {
    return std::filesystem::exists(host().host_file(*voltage_journal_path(platform().environment)));
  }
  VoltageTransactionContext context() {
    VoltageTransactionContext c{platform(), *writer_};
    c.open_sampler = [this]() -> Result<std::unique_ptr<SensorSampler>> {
      ++samplers_opened_;
      return std::make_unique<FakeSampler>(celsius_);
    };
    c.yield = [this] { clock_.advance(1ms); };
    return c;
  }
  // The owner on the mailbox processor, past the write refusal of the adapter platform.
  VoltageTransactionStart start(const Journal& j, std::uint32_t hold_seconds,
                                const VoltageTransactionContext& c) {
    const auto processor = choose_mailbox_processor(baseline().cpu_topology.cpu_sets);
    return start_voltage_restore_owner(c, *processor, j, this_machine(), hold_seconds, cancel_);
  }
  VoltageTransactionStart start(const Journal& j, std::uint32_t hold_seconds) {
    return start(j, hold_seconds, context());
  }
  // Moves the machine's clock a slice at a time until the owner has put the original
  // back and removed the journal (bounded: about 20 s of machine time).
  bool hold_until_restored() {
    for (int i = 0; i < 400; ++i) {
      if (!journal_exists() && core_word() == kOriginal) return true;
      clock_.advance(50ms);
      std::this_thread::sleep_for(2ms);  // lets the owner see the move
    }
    return false;
  }

  std::optional<storage::AtomicWriter> writer_;
  std::shared_ptr<std::atomic<double>> celsius_ = std::make_shared<std::atomic<double>>(60.0);
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
  int samplers_opened_ = 0;
};

TEST_F(VoltageTransactionTest, RefusedBeforeAnyThreadOrJournal) {
  ProfileMachineTest::use_profile("");  // the default PC for the rows that need it
  const PlatformBaseline default_pc = baseline();
  use_profile("voltage-adapter.json");
  writer_.emplace(platform().files, platform().directories, platform().random);
  set_words(kOriginal, kRing);
  const PlatformBaseline adapter = baseline();

  struct Case {
    const char* what;
    bool on_adapter;
    std::function<Journal(Journal)> change;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"the adapter platform itself", true, {}, {}, kSetProtocolRefuted},
      {"a schema 3 journal, which the replay would take",
       true,
       [](Journal j) {
         j.schema = 3;
         j.backend.reset();
         return j;
       },
       {},
       kBackendMismatch},
      {"seven steps down",
       true,
       [](Journal j) {
         j.target = 0xFF201234;
         return j;
       },
       {},
       kOffsetOutOfRange},
      {"another machine", false, {}, {}, kPlatformOrHoldUnsupported},
      {"another machine with an honoured failure record",
       false,
       {},
       [&, this] {
         const ChannelFailure failure{
             1, 1, hardware_key_from_baseline(default_pc), kOriginal, kTarget, "失败", true, 0};
         testing::write_host_file(host().host_file(*hardware_tuning_file_path(
                                      platform().environment, kChannelFailureFile)),
                                  serialize_channel_failure(failure));
       },
       kSetProtocolRefuted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.arrange) {
      std::filesystem::create_directories(
          std::filesystem::path(host().host_file(*hardware_tuning_file_path(platform().environment,
                                                                            kChannelFailureFile)))
              .parent_path());
      c.arrange();
    }
    const PlatformBaseline& b = c.on_adapter ? adapter : default_pc;
    Journal j{
        4,    current_voltage_backend_identity(), hardware_key_from_baseline(b), kOriginal, kTarget,
        kRing};
    if (c.change) j = c.change(j);
    const std::size_t opened = host().device_io().handles_opened();
    auto started = run_voltage_transaction(context(), b, j, 3, cancel_);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, c.error);
    EXPECT_EQ(host().device_io().handles_opened(), opened);  // no owner ever ran
    EXPECT_EQ(samplers_opened_, 0);
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(core_word(), kOriginal);
    EXPECT_FALSE(cancel_->load());
  }
}

TEST_F(VoltageTransactionTest, WhatTheOwnerRefusesBeforeItWrites) {
  struct Case {
    const char* what;
    std::function<void(Journal&, VoltageTransactionContext&)> arrange;
    std::string error;
    bool journal_left = false;  // a file stands where the journal goes
  };
  const Case cases[] = {
      {"a schema 3 journal",
       [](Journal& j, auto&) {
         j.schema = 3;
         j.backend.reset();
       },
       kBackendMismatch},
      {"a cancel before the write", [this](Journal&, auto&) { cancel_->store(true); },
       kCancelledBeforeWrite},
      {"the PawnIO sampler on a machine that gives no TjMax",
       [](Journal&, VoltageTransactionContext& c) { c.open_sampler = {}; }, kSamplerSourceUnavailable},
      {"a sampler that opened as nothing",
       [](Journal&, VoltageTransactionContext& c) {
         c.open_sampler = [] { return Result<std::unique_ptr<SensorSampler>>(nullptr); };
       },
       kSamplerMissing},
      {"already hot", [this](Journal&, auto&) { celsius_->store(96.0); }, kHot},
      {"no reading", [this](Journal&, auto&) { celsius_->store(std::nan("")); },
       kTemperatureInvalid},
      {"a protected game",
       [this](Journal&, auto&) {
         machine().start_process(
             platform::sim::SimProcess{.exe_name = "cs2.exe", .image_path = "C:\\Games\\cs2.exe"});
       },
       kProtectedSessionDuringTest},
      {"the core word changed since it was read",
       [this](Journal&, auto&) { set_words(0xFFC01234, kRing); }, kChangedBeforeWrite},
      {"the ring word changed since it was read",
       [this](Journal&, auto&) { set_words(kOriginal, 7); }, kChangedBeforeWrite},
      // The journal comes first: when it cannot be written, the register stays as it was.
      {"a journal already there",
       [this](Journal&, auto&) {
         const std::string at = host().host_file(*voltage_journal_path(platform().environment));
         std::filesystem::create_directories(std::filesystem::path(at).parent_path());
         testing::write_host_file(at, "{}");
       },
       std::string(kJournalCreateFailed) + platform::os_error_text(platform::sys_error(platform::win32::kFileExists)),
       true},
      // The writer's message names the journal; its temporary goes, and no torn journal
      // is left to hold later starts.
      {"the journal cannot be flushed",
       [this](Journal&, auto&) { faults().fail_next("FlushFileBuffers", platform::win32::kDiskFull); },
       platform::os_error_text(platform::sys_error(platform::win32::kDiskFull)) + "（" +
           *voltage_journal_path(platform().environment) + "）",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_profile("voltage-adapter.json");
    writer_.emplace(platform().files, platform().directories, platform().random);
    set_words(kOriginal, kRing);
    celsius_->store(60.0);
    cancel_->store(false);
    Journal j = journal();
    VoltageTransactionContext ctx = context();
    c.arrange(j, ctx);
    const std::uint32_t core_before = core_word();
    auto started = start(j, 3, ctx);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, c.error);
    EXPECT_EQ(journal_exists(), c.journal_left);
    EXPECT_EQ(core_word(), core_before);  // nothing written
    EXPECT_EQ(box().written_core, core_before);
    EXPECT_EQ(host().device_io().open_handle_count(), 0u);
  }
}

// The owner's own sampler reads the package temperature as TjMax less the digital
// readout: below the stop the transaction runs, at it nothing is written.
TEST_F(VoltageTransactionTest, ThePawnIoSamplerReadsThePackageBelowTjMax) {
  struct Case {
    const char* what;
    std::uint64_t readout;  // degrees below TjMax 100
    std::string error;      // "" when the write goes ahead
  };
  const Case cases[] = {
      {"60 C", 40, ""},
      {"96 C", 4, kHot},
      {"a readout above TjMax", 101, kTemperatureInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_profile("voltage-adapter.json");
    writer_.emplace(platform().files, platform().directories, platform().random);
    set_words(kOriginal, kRing);
    machine().mutate(MachineArea::drivers, [&](MachineState& s) {
      s.pawnio->msrs.push_back({kTemperatureTargetMsr, std::uint64_t{100} << 16, "package"});
      s.pawnio->msrs.push_back({kPackageThermStatusMsr, (c.readout << 16) | 0x8000'0000u, "package"});
    });
    VoltageTransactionContext ctx = context();
    ctx.open_sampler = {};
    auto started = start(journal(), 3, ctx);
    if (!c.error.empty()) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().message, c.error);
      EXPECT_EQ(core_word(), kOriginal);
      EXPECT_FALSE(journal_exists());
      continue;
    }
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(core_word(), kTarget);
    auto finished = finish_voltage_transaction(std::move(*started));
    ASSERT_TRUE(finished) << finished.error().message;
    EXPECT_EQ(core_word(), kOriginal);
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(host().device_io().open_handle_count(), 0u);
  }
}

TEST_F(VoltageTransactionTest, AStopOneSecondIntoAThreeSecondHoldRestores) {
  const std::uint64_t started_ns = platform().clock.monotonic_ns();
  auto owner = start(journal(), 3);
  ASSERT_TRUE(owner) << owner.error().message;
  EXPECT_GE(owner->restore_deadline_ns(), started_ns + 3'000'000'000ULL);
  EXPECT_EQ(core_word(), kTarget);
  EXPECT_TRUE(journal_exists());
  EXPECT_EQ(box().last_processor, 15u);  // the owner runs on the mailbox processor
  clock_.advance(1s);
  auto finished = finish_voltage_transaction(std::move(*owner));
  ASSERT_TRUE(finished) << finished.error().message;
  EXPECT_FALSE(*finished);  // stopped before the hold ran out
  EXPECT_EQ(core_word(), kOriginal);
  EXPECT_EQ(box().ring, kRing);
  EXPECT_FALSE(journal_exists());
  EXPECT_FALSE(cancel_->load());
  EXPECT_EQ(host().device_io().open_handle_count(), 0u);
}

TEST_F(VoltageTransactionTest, AHoldThatRunsOutIsCompleted) {
  auto owner = start(journal(), 3);
  ASSERT_TRUE(owner) << owner.error().message;
  ASSERT_TRUE(hold_until_restored());
  auto finished = finish_voltage_transaction(std::move(*owner));
  ASSERT_TRUE(finished) << finished.error().message;
  EXPECT_TRUE(*finished);
  EXPECT_FALSE(cancel_->load());
}

TEST_F(VoltageTransactionTest, AHotSamplerInTheHoldRestoresAndCancels) {
  auto owner = start(journal(), 600);
  ASSERT_TRUE(owner) << owner.error().message;
  celsius_->store(96.0);
  ASSERT_TRUE(hold_until_restored());
  auto finished = finish_voltage_transaction(std::move(*owner));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message, std::string(kHot) + kRestoredExactly);
  EXPECT_TRUE(cancel_->load());
}

TEST_F(VoltageTransactionTest, ACancelDuringTheHoldRestores) {
  auto owner = start(journal(), 600);
  ASSERT_TRUE(owner) << owner.error().message;
  cancel_->store(true);
  ASSERT_TRUE(hold_until_restored());
  auto finished = finish_voltage_transaction(std::move(*owner));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message, std::string(kCancelledRestoring) + kRestoredExactly);
}

TEST_F(VoltageTransactionTest, ARingChangedByAnotherToolKeepsTheJournal) {
  auto owner = start(journal(), 3);
  ASSERT_TRUE(owner) << owner.error().message;
  set_words(kTarget, 7);
  auto finished = finish_voltage_transaction(std::move(*owner));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message, std::string(kTestEnded) + kRestoreSeparator + kRingChanged);
  EXPECT_TRUE(journal_exists());
  EXPECT_EQ(core_word(), kTarget);  // nothing overwritten
  EXPECT_TRUE(cancel_->load());
}

TEST_F(VoltageTransactionTest, AnIgnoredWriteEndsBeforeTheAcknowledgementAndRestores) {
  faults().fail_next("PawnIoWriteIgnored", 1);
  auto started = start(journal(), 3);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, std::string(kWriteIgnored) + kRestoredExactly);
  EXPECT_FALSE(journal_exists());
  EXPECT_EQ(core_word(), kOriginal);
  EXPECT_TRUE(cancel_->load());
}

TEST_F(VoltageTransactionTest, ADroppedHandleEndsTheHoldAndRestores) {
  {
    auto owner = start(journal(), 600);
    ASSERT_TRUE(owner) << owner.error().message;
    EXPECT_EQ(core_word(), kTarget);
  }
  EXPECT_EQ(core_word(), kOriginal);
  EXPECT_FALSE(journal_exists());
  EXPECT_EQ(host().device_io().open_handle_count(), 0u);
}

TEST(VoltageSensorGuardTest, TheThermalStopAndInvalidReadings) {
  auto celsius = std::make_shared<std::atomic<double>>(94.9);
  FakeSampler sampler(celsius);
  EXPECT_TRUE(read_cpu_temperature_guarded(sampler));
  celsius->store(95.0);
  EXPECT_EQ(read_cpu_temperature_guarded(sampler).error().message,
            "CPU 温度达到 95.0 C，触发 95 C 安全停止");
  celsius->store(std::numeric_limits<double>::infinity());
  EXPECT_EQ(read_cpu_temperature_guarded(sampler).error().message, kTemperatureInvalid);
}

}  // namespace
}  // namespace kova::tuning::voltage
