// The voltage-offset journal over tables: what reads as a journal, which backend,
// machine and offsets it may be replayed for, the pending gate and the removal; the
// mailbox's offset decoding, processor choice and the adapter platform.
#include "tuning/intel_voltage_transaction/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/sim/machine/fault_plan.h"
#include "support/sim_test.h"
#include "tuning/intel_voltage_transaction/channel_failure.h"
#include "tuning/intel_voltage_transaction/mailbox_rules.h"

namespace kova::tuning::voltage {
namespace {

const HardwareKey kKey{"GenuineIntel",
                       "13th Gen Intel(R) Core(TM) i7-13700KF",
                       6,
                       183,
                       1,
                       "MPG Z790 EDGE WIFI (MS-7D91)",
                       "H.E0"};

// The offset of `steps` in bits 31:21 over the other bits `rest`.
std::uint32_t word(std::int32_t steps, std::uint32_t rest = 0x1234) {
  return (static_cast<std::uint32_t>(steps) << 21) | (rest & 0x1FFFFF);
}

std::string key_json(const std::string& board = "\"MPG Z790 EDGE WIFI (MS-7D91)\"") {
  return R"({"vendor":"GenuineIntel","brand":"13th Gen Intel(R) Core(TM) i7-13700KF","family":6,"model":183,)"
         R"("stepping":1,"board":)" +
         board + R"(,"bios":"H.E0"})";
}

std::string backend_json(const std::string& digest) {
  return R"({"id":"pawnio_intel_core_offset","protocol":1,"module_sha256":")" + digest + "\"}";
}

std::string journal_json(const std::string& schema_and_backend, std::int64_t original,
                         std::int64_t target, const std::string& extra = "",
                         const std::string& key = key_json()) {
  return "{" + schema_and_backend + R"(,"hardware":)" + key + R"(,"original":)" +
         std::to_string(original) + R"(,"target":)" + std::to_string(target) + R"(,"ring":4096)" +
         extra + "}";
}

// What the replay's checks say of a journal text: "" when it may be replayed.
std::string verdict(const std::string& text) {
  auto journal = read_voltage_journal(text);
  if (!journal) return journal.error().message;
  if (auto backend =
          check_voltage_backend_identity(*journal, true, current_voltage_backend_identity());
      !backend)
    return backend.error().message;
  if (auto parameters = check_voltage_journal_parameters(*journal, kKey); !parameters)
    return parameters.error().message;
  return "";
}

TEST(VoltageJournalTest, WhichJournalsMayBeReplayed) {
  const std::string current = backend_json(current_voltage_backend_identity().module_sha256);
  const std::string schema4 = R"("schema":4,"backend":)" + current;
  const auto w = [](std::int32_t steps, std::uint32_t rest = 0x1234) {
    return static_cast<std::int64_t>(word(steps, rest));
  };
  struct Case {
    const char* what;
    std::string text;
    std::string verdict;
  };
  const Case cases[] = {
      {"schema 4 with the backend, 0 to -15", journal_json(schema4, w(0), w(-15)), ""},
      {"0 to -10", journal_json(schema4, w(0), w(-10)), ""},
      {"-90 to -95", journal_json(schema4, w(-90), w(-95)), ""},
      {"schema 3 without a backend (the legacy identity is the current one)",
       journal_json(R"("schema":3)", w(0), w(-5)), ""},
      {"schema 3 with a null backend", journal_json(R"("schema":3,"backend":null)", w(0), w(-5)),
       ""},
      {"an extra key", journal_json(schema4, w(0), w(-5), R"(,"note":"x")"), ""},
      {"schema 4 without a backend", journal_json(R"("schema":4)", w(0), w(-5)), kBackendMismatch},
      {"schema 3 with a backend", journal_json(R"("schema":3,"backend":)" + current, w(0), w(-5)),
       kBackendMismatch},
      {"schema 5", journal_json(R"("schema":5,"backend":)" + current, w(0), w(-5)),
       kBackendMismatch},
      {"a lower-case digest",
       journal_json(
           R"("schema":4,"backend":)" +
               backend_json("8cbd3f7a4d6517426d8098fe52f5daae9f4f0bef7532730c3d37d621fe251a4b"),
           w(0), w(-5)),
       kBackendMismatch},
      {"another protocol",
       journal_json(
           R"("schema":4,"backend":{"id":"pawnio_intel_core_offset","protocol":2,"module_sha256":")" +
               current_voltage_backend_identity().module_sha256 + "\"}",
           w(0), w(-5)),
       kBackendMismatch},
      {"board \"\" where the machine names one",
       journal_json(schema4, w(0), w(-5), "", key_json("\"\"")), kParametersMismatch},
      {"board null where the machine names one",
       journal_json(schema4, w(0), w(-5), "", key_json("null")), kParametersMismatch},
      {"7 steps down", journal_json(schema4, w(0), w(-7)), kOffsetOutOfRange},
      {"20 steps down", journal_json(schema4, w(0), w(-20)), kOffsetOutOfRange},
      {"3 steps down", journal_json(schema4, w(0), w(-3)), kOffsetOutOfRange},
      {"-100 to -105", journal_json(schema4, w(-100), w(-105)), kOffsetOutOfRange},
      {"a positive original", journal_json(schema4, w(5), w(0)), kOffsetOutOfRange},
      {"upwards", journal_json(schema4, w(-10), w(-5)), kOffsetOutOfRange},
      {"bits 20:0 changed", journal_json(schema4, w(0, 0x1234), w(-5, 0x1235)),
       kParametersMismatch},
      {"a duplicated ring", journal_json(schema4, w(0), w(-5), R"(,"ring":4096)"),
       kJournalUnreadable},
      {"a negative original", journal_json(schema4, -1, w(-5)), kJournalUnreadable},
      {"an original past 32 bits", journal_json(schema4, 4294967296, w(-5)), kJournalUnreadable},
      {"no ring", "{" + schema4 + R"(,"hardware":)" + key_json() + R"(,"original":0,"target":0})",
       kJournalUnreadable},
      {"text after it", journal_json(schema4, w(0), w(-5)) + " x", kJournalUnreadable},
      {"white space after it", journal_json(schema4, w(0), w(-5)) + " \r\n\t", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.text), c.verdict) << c.what;
  // The transaction refuses legacy journals.
  auto legacy = read_voltage_journal(journal_json(R"("schema":3)", w(0), w(-5)));
  ASSERT_TRUE(legacy);
  EXPECT_FALSE(check_voltage_backend_identity(*legacy, false, current_voltage_backend_identity()));
}

TEST(VoltageJournalTest, AJournalWritesCompactAndReadsBack) {
  const Journal journal{4, current_voltage_backend_identity(), kKey, word(0), word(-5), 4096};
  const std::string text = write_voltage_journal_text(journal);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_TRUE(
      text.starts_with(R"({"schema":4,"backend":{"id":"pawnio_intel_core_offset","protocol":1,)"));
  EXPECT_EQ(read_voltage_journal(text), journal);
  EXPECT_EQ(current_voltage_backend_identity(), legacy_voltage_backend_identity());
}

PlatformBaseline adapter_baseline() {
  PlatformBaseline adapter;
  adapter.cpu = {.vendor = CpuVendor::intel,
                 .vendor_id = "GenuineIntel",
                 .brand = "13th Gen Intel(R) Core(TM) i7-13700KF",
                 .family = 6,
                 .model = 0xB7,
                 .stepping = 1};
  adapter.firmware.baseboard_product = "MPG Z790 EDGE WIFI (MS-7D91)";
  adapter.firmware.bios_version = "H.E0";
  return adapter;
}

using BaselineChange = std::pair<const char*, std::function<void(PlatformBaseline&)>>;

// Machines that differ from the adapter platform in one item; the first two only in
// their BIOS.
std::vector<BaselineChange> adapter_near_misses() {
  return {
      {"another BIOS", [](PlatformBaseline& b) { b.firmware.bios_version = "H.E1"; }},
      {"no BIOS", [](PlatformBaseline& b) { b.firmware.bios_version.reset(); }},
      {"a brand without i7-13700KF",
       [](PlatformBaseline& b) { b.cpu.brand = "13th Gen Intel(R) Core(TM) i7-13700K"; }},
      {"a longer board text",
       [](PlatformBaseline& b) { b.firmware.baseboard_product = "MPG Z790 EDGE WIFI (MS-7D91) "; }},
      {"stepping 2", [](PlatformBaseline& b) { b.cpu.stepping = 2; }},
      {"another vendor text", [](PlatformBaseline& b) { b.cpu.vendor_id = "GenuineIntel "; }},
  };
}

TEST(VoltageMailboxRulesTest, OffsetsProcessorsAndTheAdapterPlatform) {
  EXPECT_EQ(offset_steps(0xFF400000), -6);
  EXPECT_EQ(offset_millivolts(0xFF400000), -5.859375);
  EXPECT_EQ(offset_millivolts(0), 0.0);
  EXPECT_EQ(offset_steps(0xF3400000), -102);
  EXPECT_EQ(offset_millivolts(0xF3400000), -99.609375);

  std::vector<games::CpuSetInfo> sets(3);
  for (std::uint8_t i = 0; i < 3; ++i) sets[i].logical_processor_index = i;
  sets[0].efficiency_class = 1;
  sets[1].efficiency_class = 1;
  EXPECT_EQ(choose_mailbox_processor(sets)->logical_processor_index, 1);
  EXPECT_FALSE(choose_mailbox_processor({}));

  const PlatformBaseline adapter = adapter_baseline();
  EXPECT_TRUE(is_voltage_adapter_platform(adapter));

  for (const auto& [what, change] : adapter_near_misses()) {
    PlatformBaseline b = adapter;
    change(b);
    EXPECT_FALSE(is_voltage_adapter_platform(b)) << what;
  }
  EXPECT_EQ(hardware_key_from_baseline(adapter),
            (HardwareKey{"GenuineIntel", "13th Gen Intel(R) Core(TM) i7-13700KF", 6, 183, 1,
                         "MPG Z790 EDGE WIFI (MS-7D91)", "H.E0"}));
}

class VoltageJournalFileTest : public testing::SimTest {};

// New writes are refused on the adapter's CPU and board whatever BIOS it runs; any
// other machine is refused only by an honoured failure record (none here).
TEST_F(VoltageJournalFileTest, NewWritesAreRefusedOnTheAdapterHardwareWhateverItsBios) {
  EXPECT_TRUE(voltage_set_refused(platform(), adapter_baseline()));
  for (const auto& [what, change] : adapter_near_misses()) {
    PlatformBaseline b = adapter_baseline();
    change(b);
    const bool bios_only = b.firmware.bios_version != adapter_baseline().firmware.bios_version;
    EXPECT_EQ(voltage_set_refused(platform(), b), bios_only) << what;
  }
}

TEST_F(VoltageJournalFileTest, PendingFailsClosedAndRemovalNeedsTheFile) {
  auto& env = platform().environment;
  auto& files = platform().files;
  EXPECT_FALSE(voltage_journal_pending(env, files));  // not even the folder
  EXPECT_EQ(remove_voltage_journal(env, files).error().message,
            "系统找不到指定的文件。 (os error 2)");
  const std::string path = *voltage_journal_path(env);
  EXPECT_TRUE(path.ends_with("\\Brumel\\hardware-tuning\\intel-voltage-offset-probe.json")) << path;
  testing::write_host_file(path, "{}");
  EXPECT_TRUE(voltage_journal_pending(env, files));
  faults().fail_next("GetFileAttributesExW", platform::win32::kAccessDenied);
  EXPECT_TRUE(voltage_journal_pending(env, files));
  ASSERT_TRUE(remove_voltage_journal(env, files));
  EXPECT_FALSE(testing::host_file_exists(path));
  EXPECT_FALSE(voltage_journal_pending(env, files));
}

TEST_F(VoltageJournalFileTest, AJournalIsWrittenNewAndReadBack) {
  auto& env = platform().environment;
  auto& files = platform().files;
  storage::AtomicWriter folders(files, platform().directories, platform().random);
  const Journal journal{4, current_voltage_backend_identity(), kKey, word(0), word(-5), 4096};
  ASSERT_TRUE(write_voltage_journal(env, files, folders, journal));
  EXPECT_EQ(testing::read_host_file(*voltage_journal_path(env)),
            write_voltage_journal_text(journal));
  EXPECT_TRUE(voltage_journal_pending(env, files));
  // An existing journal is never overwritten.
  const auto again = write_voltage_journal(env, files, folders, journal);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "电压恢复日志创建失败: 文件存在。 (os error 80)");
  // A read-back that differs refuses.
  ASSERT_TRUE(remove_voltage_journal(env, files));
  faults().alter_next_read([](std::string text) { return text + " "; });
  EXPECT_EQ(write_voltage_journal(env, files, folders, journal).error().message,
            kJournalReadBackMismatch);
}

// A start finds the journal as the crash left it: none, or the whole journal, never a
// torn one (an empty journal would hold every later start's hardware writes closed).
TEST_F(VoltageJournalFileTest, ACrashAnywhereInTheWriteLeavesNoJournalOrTheWholeOne) {
  auto& env = platform().environment;
  auto& files = platform().files;
  const Journal journal{4, current_voltage_backend_identity(), kKey, word(0), word(-5), 4096};
  const std::string path = *voltage_journal_path(env);
  struct Case {
    const char* operation;
    bool whole_journal;
  };
  for (const Case& c : {Case{"CreateFileW", false}, Case{"WriteFile", false}, Case{"FlushFileBuffers", false},
                        Case{"CloseHandle", false}, Case{"MoveFileExW", false}, Case{"ReadFile", true}}) {
    SCOPED_TRACE(c.operation);
    std::filesystem::remove(path);
    EXPECT_EXIT(
        {
          storage::AtomicWriter writer(files, platform().directories, platform().random);
          faults().crash_at(c.operation);
          (void)write_voltage_journal(env, files, writer, journal);
        },
        ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
    ASSERT_EQ(testing::host_file_exists(path), c.whole_journal);
    if (c.whole_journal) {
      EXPECT_EQ(testing::read_host_file(path), write_voltage_journal_text(journal));
    }
  }
}

}  // namespace
}  // namespace kova::tuning::voltage

namespace kova::tuning::voltage {
namespace {

TEST(VoltageChannelFailureTest, WhichRecordsAreHonoured) {
  std::string chinese;
  for (int i = 0; i < 700; ++i) chinese += "压";  // 2,100 bytes
  const ChannelFailure base{1, 1, kKey, 0x1234, 0xFF601234, chinese, true, 1'000};
  const std::string written = serialize_channel_failure(base);
  auto read_back = json::decode_text<ChannelFailure>(written);
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->reason.size(), 1998u);  // cut before a character
  EXPECT_TRUE(channel_failure_honoured(written, kKey, 1'000));

  struct Case {
    const char* what;
    std::function<void(ChannelFailure&)> change;
    std::uint64_t now;
    bool honoured;
  };
  const Case cases[] = {
      {"a stamp in the future", {}, 999, false},
      {"another machine", [](ChannelFailure& f) { f.hardware.bios = "H.E1"; }, 2'000, false},
      {"no exact restore", [](ChannelFailure& f) { f.exact_restore = false; }, 2'000, false},
      {"schema 2", [](ChannelFailure& f) { f.schema = 2; }, 2'000, false},
      {"protocol 2", [](ChannelFailure& f) { f.protocol = 2; }, 2'000, false},
      {"a reason of 2,001 bytes", [](ChannelFailure& f) { f.reason = std::string(2001, 'x'); },
       2'000, false},
      {"a reason of 2,000 bytes", [](ChannelFailure& f) { f.reason = std::string(2000, 'x'); },
       2'000, true},
  };
  for (const Case& c : cases) {
    ChannelFailure f = base;
    f.reason = "失败";
    if (c.change) c.change(f);
    EXPECT_EQ(channel_failure_honoured(json::to_pretty(f), kKey, c.now), c.honoured) << c.what;
  }
  EXPECT_FALSE(
      channel_failure_honoured(written + std::string(8192, ' '), kKey, 1'000));  // over 8,192 bytes
  EXPECT_FALSE(channel_failure_honoured("{}", kKey, 1'000));
}

}  // namespace
}  // namespace kova::tuning::voltage

#include "tuning/intel_voltage_transaction/channel_status.h"

namespace kova::tuning::voltage {
namespace {

TEST(VoltageChannelStatusTest, AKeyWithoutBoardAndBiosReadsAsBothNull) {
  auto key = json::decode_text<HardwareKey>(
      R"({"vendor":"GenuineIntel","brand":"x","family":6,"model":183,"stepping":1})");
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->board);
  EXPECT_FALSE(key->bios);
  HardwareKey empty_board = *key;
  empty_board.board = "";
  EXPECT_FALSE(hardware_key_equals(*key, empty_board));
  EXPECT_EQ(json::to_compact(*key),
            R"({"vendor":"GenuineIntel","brand":"x","family":6,"model":183,"stepping":1,)"
            R"("board":null,"bios":null})");
}

TEST(VoltageChannelStatusTest, TheDiscoveryEntryWithAndWithoutAReadback) {
  VoltageOffsetChannelStatus status{VoltageChannelState::hardware_changed,
                                    VoltageWriteState::declared_unverified,
                                    false,
                                    false,
                                    kVoltageBackendId,
                                    "硬件已变化",
                                    std::nullopt};
  EXPECT_EQ(serialize_voltage_channel_status(status),
            R"({"state":"hardware_changed","write_state":"declared_unverified","verified":false,)"
            R"("probe_available":false,"backend":"pawnio_intel_core_offset","detail":"硬件已变化",)"
            R"("readback":null})");
  status.state = VoltageChannelState::verified;
  status.write_state = VoltageWriteState::firmware_ignored;
  status.readback = VoltageOffsetRead{{0xFF400000, -5.859375}, {0, 0.0}, false};
  const std::string text = serialize_voltage_channel_status(status);
  EXPECT_TRUE(text.ends_with(
      R"("readback":{"core":{"raw_response":4282384384,"offset_mv":-5.859375},)"
      R"("ring":{"raw_response":0,"offset_mv":0.0},"voltage_offset_supported":false}})"))
      << text;
  EXPECT_EQ(json::decode_text<VoltageOffsetChannelStatus>(text), status);
}

}  // namespace
}  // namespace kova::tuning::voltage
