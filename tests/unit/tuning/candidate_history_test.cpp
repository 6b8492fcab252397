/*
 * Checks how stored candidate histories are read from text, written out and loaded back. The text
 * tests build JSON with entry_text and array_of, hand it to read_candidate_history and compare the
 * reasons that survive, so an entry's reason serves as its name. The file tests run on a simulated
 * platform, where writer and loader both find the file through the environment, and a file has to
 * be in place before a load can return entries. Reading and loading both hand entries back newest
 * first, whatever order the text had.
 */
#include "tuning/power_limit/candidate_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/data_folder.h"
#include "support/sim_test.h"
#include "tuning/power_limit/paths.h"

namespace kova::tuning::power_limit {
namespace {

// The rest argument is pasted as raw JSON behind the reason, so it has to bring its own leading
// comma. The reason is not escaped and must already be valid inside a JSON string.
std::string entry_text(std::uint64_t measured_at, const std::string& reason,
                       const std::string& rest = "") {
  return R"({"schema_version":1,"measured_at_unix_ms":)" + std::to_string(measured_at) +
         R"(,"candidate_watts":95.5,"accepted":true,"score":0.25,"reason":")" + reason + "\"" +
         rest + "}";
}

std::string array_of(const std::vector<std::string>& entries) {
  std::string text = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
  return text + "]";
}

std::vector<std::string> reasons(const std::vector<IntelPowerCandidateHistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.reason);
  return out;
}

// Sorting has to be stable and come before the cut to twenty: e22 to e24 stand last in the text,
// yet two of them stay.
TEST(CandidateHistoryTest, KeepsTheTwentyNewestWithEqualTimesInFileOrder) {
  // e0..e21 at 1000..1021, then e22 beside e10, e23 beside e21 and e24 beside e0.
  std::vector<std::string> entries;
  for (int i = 0; i <= 21; ++i) entries.push_back(entry_text(1000 + i, "e" + std::to_string(i)));
  entries.push_back(entry_text(1010, "e22"));
  entries.push_back(entry_text(1021, "e23"));
  entries.push_back(entry_text(1000, "e24"));
  // 25 entries go in and the five oldest fall out: e0 and e24 at 1000, then e1, e2 and e3. e21 and
  // e23 share 1021 and stay in text order, as do e10 and e22 at 1010.
  const std::vector<std::string> newest = {"e21", "e23", "e20", "e19", "e18", "e17", "e16",
                                           "e15", "e14", "e13", "e12", "e11", "e10", "e22",
                                           "e9",  "e8",  "e7",  "e6",  "e5",  "e4"};
  EXPECT_EQ(reasons(read_candidate_history(array_of(entries))), newest);
}

// Two outcomes are kept apart here: an entry that breaks a rule goes alone, while a text that
// cannot be read as a whole costs the good entries too, as the lost ok entries show.
TEST(CandidateHistoryTest, DropsEntriesOutsideTheRulesAndEmptiesAnUnreadableDocument) {
  // 2,000 bytes in 1,000 characters: the limit counts bytes.
  std::string at_limit;
  for (int i = 0; i < 1000; ++i) at_limit += "é";
  const std::string v0 =
      R"({"schema_version":0,"measured_at_unix_ms":9,"candidate_watts":1,"accepted":true,"reason":"v0"})";
  const std::string no_score =
      R"({"schema_version":1,"measured_at_unix_ms":8,"candidate_watts":1,"accepted":false,"reason":"none"})";
  const std::string null_score =
      R"({"schema_version":1,"measured_at_unix_ms":7,"candidate_watts":1,"accepted":false,"score":null,"reason":"null"})";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"a reason of 2,000 bytes stays, one of 2,001 goes",
       array_of({entry_text(1, at_limit), entry_text(2, at_limit + "x")}),
       {at_limit}},
      {"schema 0 goes", array_of({v0, entry_text(1, "v1")}), {"v1"}},
      {"no score, or a null one, stays", array_of({no_score, null_score}), {"none", "null"}},
      {"an extra key is ignored",
       array_of({entry_text(1, "extra", R"(,"note":{"a":1})")}),
       {"extra"}},
      // The reader cannot hold 1e400: the whole document is unreadable.
      {"a watt value beyond any float",
       array_of(
           {entry_text(1, "ok"),
            R"({"schema_version":1,"measured_at_unix_ms":2,"candidate_watts":1e400,"accepted":true,"reason":"big"})"}),
       {}},
      {"an entry without its reason",
       array_of(
           {entry_text(1, "ok"),
            R"({"schema_version":1,"measured_at_unix_ms":2,"candidate_watts":1,"accepted":true})"}),
       {}},
      {"a null watt value",
       array_of(
           {R"({"schema_version":1,"measured_at_unix_ms":2,"candidate_watts":null,"accepted":true,"reason":"n"})"}),
       {}},
      {"not an array", entry_text(1, "ok"), {}},
      {"text after the array", array_of({entry_text(1, "ok")}) + " ]", {}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(reasons(read_candidate_history(c.text)), c.kept) << c.what;
  // no_score is at time 8 and the scored entry at 1, so the one without a score comes first. It
  // must read as no value, not as 0.
  const auto scores = read_candidate_history(array_of({no_score, entry_text(1, "scored")}));
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores[0].score, std::nullopt);
  EXPECT_EQ(scores[1].score, 0.25);
}

class CandidateHistoryFileTest : public testing::SimTest {
 protected:
  // The lookup has to succeed for the dereference, so call this before a test unsets APPDATA.
  std::string path(const char* file) {
    return *hardware_tuning_file_path(platform().environment, file);
  }
};

TEST_F(CandidateHistoryFileTest, EachHistoryIsWrittenPrettyAndLoadedFromItsOwnFile) {
  storage::AtomicWriter writer(platform().files, platform().directories, platform().random);
  const std::vector<IntelPowerCandidateHistoryEntry> pl1 = {
      {1, 5, 95.5, true, std::nullopt, "通过"}};
  const std::vector<IntelPl2CandidateHistoryEntry> pl2 = {{1, 6, 120, false, 0.5, "超温"},
                                                          {1, 7, 110, true, 1.5, "通过"}};
  ASSERT_TRUE(write_pl1_candidate_history(writer, platform().environment, pl1));
  ASSERT_TRUE(write_pl2_candidate_history(writer, platform().environment, pl2));
  // Compares the complete file: two-space indent, a missing score written as null, Chinese text
  // left unescaped and no newline after the closing bracket.
  EXPECT_EQ(testing::read_host_file(path(kPl1CandidateHistoryFile)),
            "[\n"
            "  {\n"
            "    \"schema_version\": 1,\n"
            "    \"measured_at_unix_ms\": 5,\n"
            "    \"candidate_watts\": 95.5,\n"
            "    \"accepted\": true,\n"
            "    \"score\": null,\n"
            "    \"reason\": \"通过\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(load_pl1_candidate_history(platform().environment, platform().files), pl1);
  const std::vector<IntelPl2CandidateHistoryEntry> newest_first = {pl2[1], pl2[0]};
  EXPECT_EQ(load_pl2_candidate_history(platform().environment, platform().files), newest_first);
}

TEST_F(CandidateHistoryFileTest, AMissingFileOrAnUnknownDataFolderIsAnEmptyHistory) {
  EXPECT_TRUE(load_pl1_candidate_history(platform().environment, platform().files).empty());
  testing::write_host_file(path(kPl1CandidateHistoryFile), array_of({entry_text(1, "ok")}));
  // Shows that the file is readable before APPDATA goes, so the empty result afterwards comes from
  // the unknown folder and not from a missing file.
  EXPECT_EQ(load_pl1_candidate_history(platform().environment, platform().files).size(), 1u);
  platform().environment.unset_var("APPDATA");
  EXPECT_TRUE(load_pl1_candidate_history(platform().environment, platform().files).empty());
  storage::AtomicWriter writer(platform().files, platform().directories, platform().random);
  // Loading turns an unknown folder into an empty history, but writing reports it, even with no
  // entries to write.
  const auto refused = write_pl1_candidate_history(writer, platform().environment, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, storage::kDataFolderUnavailable);
}

}  // namespace
}  // namespace kova::tuning::power_limit
