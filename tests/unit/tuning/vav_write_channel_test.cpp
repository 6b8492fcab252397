// The Vav write channel record on a simulated machine: how a stored record is judged
// against the machine's identity and the system clock, and how a new one replaces
// the old and is read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "json/json.h"
#include "storage/atomic_writer.h"
#include "storage/data_folder.h"
#include "support/sim_test.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_vav_transaction/write_channel.h"

namespace kova::tuning::vav {
namespace {

constexpr const char* kThisMachine =
    R"({"vendor_id":"GenuineIntel","family":6,"model":183,"stepping":1,)"
    R"("bios_version":"1.20","baseboard_product":"Z790 GAMING"})";
constexpr std::uint64_t kThirtyDays = 2'592'000'000;

std::string record_text(std::uint64_t verified_at, const std::string& hardware = kThisMachine,
                        int schema = 2, bool exact = true) {
  return "{\"schema\":" + std::to_string(schema) +
         ",\"verified_at_unix_ms\":" + std::to_string(verified_at) +
         ",\"baseline_started_at_unix_ms\":17,\"hardware\":" + hardware +
         ",\"original_encoded\":10,\"applied_encoded\":11,\"restored_encoded\":10,"
         "\"exact_restore\":" + (exact ? "true" : "false") + ",\"written_by\":\"1.9\"}";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

std::string judged(const std::string& state, std::uint64_t verified_at, std::uint64_t age,
                   const std::string& detail) {
  return R"({"state":")" + state + R"(","verified":)" + (state == "verified" ? "true" : "false") +
         R"(,"verified_at_unix_ms":)" + std::to_string(verified_at) + R"(,"age_ms":)" +
         std::to_string(age) +
         R"(,"verification_schema":2,"original_encoded":10,"applied_encoded":11,)"
         R"("restored_encoded":10,"exact_restore":true,"detail":")" + detail + R"("})";
}

constexpr const char* kMissing =
    R"({"state":"missing","verified":false,"verified_at_unix_ms":null,"age_ms":null,)"
    R"("verification_schema":null,"original_encoded":null,"applied_encoded":null,)"
    R"("restored_encoded":null,"exact_restore":null,)"
    R"("detail":"Vav2 写入、精确回读与原始 64 位 MSR 恢复尚未验证"})";
constexpr const char* kVerified = "Vav2 写入、精确回读与完整原值恢复已验证";
constexpr const char* kExpired = "Vav2 通道验证已超过 30 天，需要重新验证";
constexpr const char* kChanged = "CPU、BIOS 或主板身份已变化，需要重新验证 Vav2 通道";

class VavWriteChannelTest : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // 2026-01-01: records months old still lie after 1970.
    clock_.set_wall_filetime(platform::kFiletimeUnixEpoch + 1767225600000ULL * 10'000);
  }
  std::string path() { return *hardware_tuning_file_path(platform().environment, kVavWriteChannelFile); }
  std::uint64_t now() { return unix_time_ms(platform().clock); }
  PlatformBaseline inventory() {
    auto taken = collect_platform_baseline(platform());
    EXPECT_TRUE(taken) << taken.error().message;
    return taken.value_or(PlatformBaseline{});
  }
  std::string verify() {
    return json::to_compact(verify_vav_write_channel(platform(), inventory()));
  }
  Result<void> record(const VavProbeRoundTrip& probe = {10, 11, 10, true}) {
    storage::AtomicWriter writer(platform().files, platform().directories, platform().random);
    return record_vav_write_channel(platform(), writer, probe, 1767225000000, inventory());
  }
};

TEST_F(VavWriteChannelTest, JudgesAStoredRecordByItsMachineAndAge) {
  const std::uint64_t t = now();
  const std::string no_bios = replaced(kThisMachine, R"("1.20")", "null");
  struct Case {
    const char* what;
    std::string text;  // empty: no file
    std::string answer;
  };
  const Case cases[] = {
      {"no file", "", kMissing},
      {"schema 1", record_text(t, kThisMachine, 1), kMissing},
      {"an inexact restore", record_text(t, kThisMachine, 2, false), kMissing},
      {"not JSON", "Vav2", kMissing},
      {"a required key absent", replaced(record_text(t), R"("restored_encoded":10,)", ""), kMissing},
      {"a code above 255", replaced(record_text(t), R"("applied_encoded":11)", R"("applied_encoded":256)"),
       kMissing},
      {"just made", record_text(t), judged("verified", t, 0, kVerified)},
      {"exactly 30 days old", record_text(t - kThirtyDays),
       judged("verified", t - kThirtyDays, kThirtyDays, kVerified)},
      {"one millisecond older", record_text(t - kThirtyDays - 1),
       judged("expired", t - kThirtyDays - 1, kThirtyDays + 1, kExpired)},
      {"stamped in the future", record_text(t + 60'000), judged("verified", t + 60'000, 0, kVerified)},
      {"another BIOS", record_text(t, replaced(kThisMachine, "1.20", "1.30")),
       judged("hardware_changed", t, 0, kChanged)},
      {"older than 30 days on another CPU stepping",
       record_text(t - 2 * kThirtyDays, replaced(kThisMachine, R"("stepping":1)", R"("stepping":2)")),
       judged("hardware_changed", t - 2 * kThirtyDays, 2 * kThirtyDays, kChanged)},
      {"a null BIOS while the machine reports one", record_text(t, no_bios),
       judged("hardware_changed", t, 0, kChanged)},
      {"a null board while the machine reports one",
       record_text(t, replaced(kThisMachine, R"("Z790 GAMING")", "null")),
       judged("hardware_changed", t, 0, kChanged)},
      {"the BIOS key absent", record_text(t, replaced(kThisMachine, R"(,"bios_version":"1.20")", "")),
       judged("hardware_changed", t, 0, kChanged)},
      {"another vendor string", record_text(t, replaced(kThisMachine, "GenuineIntel", "genuineintel")),
       judged("hardware_changed", t, 0, kChanged)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(host().host_file(path()));
    if (!c.text.empty()) testing::write_host_file(path(), c.text);
    EXPECT_EQ(verify(), c.answer);
    if (!c.text.empty()) {
      EXPECT_EQ(testing::read_host_file(path()), c.text);
    }
  }
}

TEST_F(VavWriteChannelTest, WithoutSmbiosAnAbsentKeyReadsAsNull) {
  machine().mutate(platform::sim::MachineArea::firmware,
                   [](platform::sim::MachineState& s) { s.firmware.reset(); });
  const std::uint64_t t = now();
  const std::string without = R"({"vendor_id":"GenuineIntel","family":6,"model":183,"stepping":1})";
  const std::string nulls =
      R"({"vendor_id":"GenuineIntel","family":6,"model":183,"stepping":1,"bios_version":null,"baseboard_product":null})";
  for (const std::string& hardware : {without, nulls}) {
    testing::write_host_file(path(), record_text(t, hardware));
    EXPECT_EQ(verify(), judged("verified", t, 0, kVerified)) << hardware;
  }
  testing::write_host_file(path(), record_text(t, kThisMachine));
  EXPECT_EQ(verify(), judged("hardware_changed", t, 0, kChanged));
}

TEST_F(VavWriteChannelTest, ARecordIsWrittenPrettyAndReadsBackVerified) {
  ASSERT_TRUE(record());
  const std::uint64_t t = now();
  EXPECT_EQ(testing::read_host_file(path()),
            "{\n  \"schema\": 2,\n  \"verified_at_unix_ms\": " + std::to_string(t) +
                ",\n  \"baseline_started_at_unix_ms\": 1767225000000,\n  \"hardware\": {\n"
                "    \"vendor_id\": \"GenuineIntel\",\n    \"family\": 6,\n    \"model\": 183,\n"
                "    \"stepping\": 1,\n    \"bios_version\": \"1.20\",\n"
                "    \"baseboard_product\": \"Z790 GAMING\"\n  },\n  \"original_encoded\": 10,\n"
                "  \"applied_encoded\": 11,\n  \"restored_encoded\": 10,\n  \"exact_restore\": true\n}");
  EXPECT_EQ(verify(), judged("verified", t, 0, kVerified));

  // An inexact round trip is recorded as it was and reads as missing.
  ASSERT_TRUE(record({10, 11, 12, false}));
  EXPECT_EQ(verify(), kMissing);
}

TEST_F(VavWriteChannelTest, AFailedReplaceKeepsTheOldRecordAndAnAlteredReadBackIsRefused) {
  ASSERT_TRUE(record());
  const std::string old = testing::read_host_file(path());
  faults().fail_next("MoveFileExW", platform::win32::kAccessDenied);
  const auto refused = record({1, 2, 1, true});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with(storage::kReplaceFailedPrefix)) << refused.error().message;
  EXPECT_EQ(testing::read_host_file(path()), old);

  // The writer's own read-back passes; the record's read-back then finds one byte changed.
  faults().alter_next_read([this](std::string text) {
    faults().alter_next_read([](std::string again) {
      again.back() = ' ';
      return again;
    });
    return text;
  });
  const auto altered = record({1, 2, 1, true});
  ASSERT_FALSE(altered);
  EXPECT_EQ(altered.error().message, kVavVerificationReadBackDiffers);

  platform().environment.unset_var("APPDATA");
  const auto no_folder = record();
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message, storage::kDataFolderUnavailable);
  EXPECT_EQ(verify(), kMissing);
}

}  // namespace
}  // namespace kova::tuning::vav
