// The Vav candidate history on a simulated machine: which entries of the document
// count for this machine, how an append keeps the newest twenty, and that a document
// which cannot be read is kept rather than replaced.
#include "tuning/vav_candidate_history/candidate_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "storage/atomic_writer.h"
#include "support/sim_test.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/vav_rounds/vav_hardware_key.h"

namespace kova::tuning::vav {
namespace {

class VavCandidateHistoryTest : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    writer_ = std::make_unique<storage::AtomicWriter>(platform().files, platform().directories,
                                                      platform().random);
    inventory_ = *collect_platform_baseline(platform());
    path_ = *hardware_tuning_file_path(platform().environment, kVavCandidateHistoryFile);
  }
  IntelVavCandidateHistoryEntry entry(std::uint64_t measured_at, std::string reason = "r") {
    IntelVavCandidateHistoryEntry e;
    e.measured_at_unix_ms = measured_at;
    e.hardware_key = vav_hardware_key(inventory_);
    e.candidate_encoded = 0x2A;
    e.candidate_seconds = 1.25;
    e.reason = std::move(reason);
    return e;
  }
  void store(const std::vector<IntelVavCandidateHistoryEntry>& entries) {
    testing::write_host_file(path_, json::to_pretty(entries));
  }
  std::vector<std::uint64_t> times_on_disk() {
    auto entries = json::decode_text<std::vector<IntelVavCandidateHistoryEntry>>(
        testing::read_host_file(path_));
    EXPECT_TRUE(entries) << entries.error().message;
    std::vector<std::uint64_t> times;
    for (const auto& e : entries.value_or(std::vector<IntelVavCandidateHistoryEntry>{}))
      times.push_back(e.measured_at_unix_ms);
    return times;
  }
  Result<void> append(const IntelVavCandidateHistoryEntry& e) {
    return append_vav_candidate_history(platform(), *writer_, e, inventory_);
  }

  std::unique_ptr<storage::AtomicWriter> writer_;
  PlatformBaseline inventory_;
  std::string path_;
};

TEST_F(VavCandidateHistoryTest, AnAppendToTwentyKeepsTheNewEntryAndTheNineteenNewest) {
  std::vector<IntelVavCandidateHistoryEntry> twenty;
  for (std::uint64_t t = 1; t <= 20; ++t) twenty.push_back(entry(t * 10));
  store(twenty);
  ASSERT_TRUE(append(entry(5)));
  std::vector<std::uint64_t> expected{5};
  for (std::uint64_t t = 20; t >= 2; --t) expected.push_back(t * 10);
  EXPECT_EQ(times_on_disk(), expected);
  const std::string text = testing::read_host_file(path_);
  EXPECT_EQ(text.rfind("[\n  {\n    \"schema_version\": 6,", 0), 0u) << text;
  EXPECT_NE(text.find("\"diagnostics\": null"), std::string::npos);
}

TEST_F(VavCandidateHistoryTest, EntriesOutsideTheRulesAreDroppedAndTheRestKeptInOrder) {
  auto schema7 = entry(100);
  schema7.schema_version = 7;
  auto other_machine = entry(101);
  other_machine.hardware_key = "AuthenticAMD:25:33:0:1.0:B550";
  auto without_smbios = entry(102);
  without_smbios.hardware_key = inventory_.cpu.vendor_id + ":" +
                                std::to_string(inventory_.cpu.family) + ":" +
                                std::to_string(inventory_.cpu.model) + ":" +
                                std::to_string(inventory_.cpu.stepping) + "::";
  auto long_reason = entry(103, std::string(2001, 'x'));
  auto five_rounds = entry(104);
  five_rounds.diagnostics.emplace().rounds.resize(5);
  auto four_rounds = entry(105);
  four_rounds.diagnostics.emplace().rounds.resize(4);
  auto exact_reason = entry(106, std::string(2000, 'x'));
  auto same_time_first = entry(50, "first");
  auto same_time_second = entry(50, "second");
  store({same_time_first, schema7, other_machine, without_smbios, long_reason, five_rounds,
         four_rounds, same_time_second, exact_reason});
  ASSERT_NE(without_smbios.hardware_key, vav_hardware_key(inventory_));

  const auto loaded = load_vav_candidate_history(platform(), inventory_);
  std::vector<std::string> reasons;
  for (const auto& e : loaded) reasons.push_back(e.reason.size() > 10 ? "2000" : e.reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{"2000", "r", "first", "second"}));
  ASSERT_TRUE(append(entry(200)));
  EXPECT_EQ(times_on_disk(), (std::vector<std::uint64_t>{200, 106, 105, 50, 50}));
}

TEST_F(VavCandidateHistoryTest, DiagnosticsWithoutLoadNormalizedReadAsFalse) {
  auto e = entry(10);
  e.diagnostics.emplace().load_normalized = true;
  json::Value document = json::Value::array();
  document.as_array()->push_back(json::encode(e));
  json::Members& diagnostics = *(*document.as_array())[0].find("diagnostics")->as_object();
  std::erase_if(diagnostics, [](const json::Member& m) { return m.key == "load_normalized"; });
  testing::write_host_file(path_, json::write_pretty(document));
  const auto loaded = load_vav_candidate_history(platform(), inventory_);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_FALSE(loaded[0].diagnostics->load_normalized);
}

TEST_F(VavCandidateHistoryTest, ADocumentThatCannotBeReadIsKeptAndTheAppendFails) {
  auto e = entry(10);
  e.diagnostics.emplace();
  std::string without_rounds = json::to_compact(std::vector{e});
  without_rounds.replace(without_rounds.find(",\"rounds\":[]"), 12, "");
  const std::string cases[] = {
      R"([{"schema_version":6,"measured_at_unix_ms":1,"hardware_key":"k",)"
      R"("candidate_encoded":300,"candidate_seconds":1.0,"accepted":false,"reason":"r"}])",
      without_rounds,
      "[{",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    testing::write_host_file(path_, text);
    EXPECT_TRUE(load_vav_candidate_history(platform(), inventory_).empty());
    auto appended = append(entry(20));
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().message.rfind(kVavCandidateHistoryUnreadable, 0), 0u)
        << appended.error().message;
    EXPECT_GT(appended.error().message.size(), std::string(kVavCandidateHistoryUnreadable).size());
    EXPECT_EQ(testing::read_host_file(path_), text);
  }
}

TEST_F(VavCandidateHistoryTest, AMissingDocumentStartsAndAWriteFaultKeepsTheOldOne) {
  ASSERT_TRUE(append(entry(10)));
  EXPECT_EQ(times_on_disk(), std::vector<std::uint64_t>{10});
  const std::string before = testing::read_host_file(path_);
  faults().fail_next("MoveFileExW", 5);
  auto appended = append(entry(20));
  ASSERT_FALSE(appended);
  EXPECT_EQ(testing::read_host_file(path_), before);
}

TEST(VavCandidateReasonCut, CutsWholeCharactersOnly) {
  const std::string chinese = "中文";  // two characters of three bytes
  EXPECT_EQ(cut_at_character_boundary(chinese, 6), chinese);
  EXPECT_EQ(cut_at_character_boundary(chinese, 5), "中");
  EXPECT_EQ(cut_at_character_boundary(chinese, 3), "中");
  EXPECT_EQ(cut_at_character_boundary(chinese, 2), "");
  EXPECT_EQ(cut_at_character_boundary("abc", 2), "ab");
}

}  // namespace
}  // namespace kova::tuning::vav
