/*
 * Checks the fingerprints that tie calibration data to a machine and the two documents stored with
 * them. The topology text is hashed into the fingerprint that a profile carries, and the profile
 * reader refuses any other. The two readers treat trouble differently: a missing or damaged
 * profile is an error, while a missing or damaged history reads as empty. The status table then
 * shows how a history is judged against a topology, an environment and the current time.
 */
#include "games/cpu_intelligence/cpu_documents.h"

#include <gtest/gtest.h>

#include <string>

#include "games/cpu_intelligence/cpu_fingerprints.h"
#include "games_fixture.h"
#include "storage/json_document.h"

namespace kova::games {
namespace {

class CpuDocumentsTest : public testing::GamesTest {
 protected:
  // Takes raw text, so a test can store documents that the encoder would never produce.
  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(writer_->write_text(data_file("cpu-intelligence/" + name), text));
  }
  // A small profile the reader accepts: its schema version stays at the default, and its
  // fingerprint is that of the fixture's current topology.
  CpuIntelligenceProfile stored_profile() {
    CpuIntelligenceProfile p;
    p.topology_fingerprint = cpu_topology_fingerprint(topology_.cpu_sets);
    p.calibrated_at = 1700000000;
    p.cores.push_back({.cpu_set_id = 256, .sample_count = 72, .quality_score = 0.5});
    return p;
  }
};

TEST(CpuFingerprintTest, TopologyTextLeavesOutRunTimeFlags) {
  std::vector<CpuSetInfo> sets{{.id = 0, .efficiency_class = 1}, {.id = 1, .logical_processor_index = 1, .efficiency_class = 1}};
  // One record of seven numbers per set, closed by a semicolon. The first is the id, the third the
  // logical processor index and the last the efficiency class.
  EXPECT_EQ(cpu_topology_text(sets), "0:0:0:0:0:0:1;1:0:1:0:0:0:1;");
  const auto fingerprint = cpu_topology_fingerprint(sets);
  EXPECT_EQ(fingerprint, fnv1a_hex("0:0:0:0:0:0:1;1:0:1:0:0:0:1;"));
  EXPECT_EQ(fingerprint.size(), 16u);
  // Parking and the scheduling class can change while the machine runs. If they counted, a stored
  // profile would stop fitting without any change to the processor.
  sets[0].parked = true;
  sets[1].scheduling_class = 3;
  EXPECT_EQ(cpu_topology_fingerprint(sets), fingerprint);
  // The FNV-1a test vectors: the empty text is the offset basis, "a" a known hash.
  EXPECT_EQ(fnv1a_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a_hex("a"), "af63dc4c8601ec8c");
}

TEST_F(CpuDocumentsTest, EnvironmentTextCarriesTheProcessorAndTheActiveScheme) {
  platform().environment.set_var("PROCESSOR_IDENTIFIER", "Intel64 Family 6");
  platform().environment.set_var("NUMBER_OF_PROCESSORS", "16");
  // An unset variable keeps its name with an empty value, so the text has the same parts on every
  // machine.
  platform().environment.unset_var("PROCESSOR_ARCHITECTURE");
  const auto text = cpu_environment_text(platform());
  EXPECT_TRUE(text.starts_with("PROCESSOR_IDENTIFIER=Intel64 Family 6;NUMBER_OF_PROCESSORS=16;PROCESSOR_ARCHITECTURE=;"
                               "POWER_SCHEME="))
      << text;
  EXPECT_NE(text.find("GUID"), std::string::npos) << text;

  // The power scheme comes from a started program. If that cannot start, its part is left out
  // entirely and the rest of the text stays usable.
  faults().fail_next("CreateProcessW", platform::win32::kFileNotFound);
  EXPECT_EQ(cpu_environment_text(platform()),
            "PROCESSOR_IDENTIFIER=Intel64 Family 6;NUMBER_OF_PROCESSORS=16;PROCESSOR_ARCHITECTURE=;");
}

TEST_F(CpuDocumentsTest, ProfileReaderAcceptsOnlyAProfileOfThisTopology) {
  auto missing = load_cpu_intelligence_profile(context(), topology_.cpu_sets);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("读取本机核心校准失败，请退出游戏后重新校准: "));

  auto profile = stored_profile();
  write("profile-v7.json", json::to_pretty(profile));
  auto loaded = load_cpu_intelligence_profile(context(), topology_.cpu_sets);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, profile);

  // One set fewer changes the topology text and so the fingerprint, even though the file itself is
  // sound.
  auto other = topology_.cpu_sets;
  other.pop_back();
  EXPECT_EQ(load_cpu_intelligence_profile(context(), other).error().message, kCpuProfileNotFitting);
  // The number in the file name is not the schema version: the same file loads with the default
  // version and is refused when the document says 7.
  profile.schema_version = 7;
  write("profile-v7.json", json::to_pretty(profile));
  EXPECT_EQ(load_cpu_intelligence_profile(context(), topology_.cpu_sets).error().message, kCpuProfileNotFitting);
}

TEST_F(CpuDocumentsTest, ProfileReaderTable) {
  auto value = json::encode(stored_profile());
  // Copies the valid document before changing it, so the rows do not affect each other and a
  // failure comes from that row's change.
  auto profile_with = [&](auto change) {
    auto v = value;
    change(v);
    return json::write_pretty(v);
  };
  auto core = [](json::Value& v) -> json::Value& { return *v.find("cores")->as_array()->begin(); };
  struct Case {
    std::string name;
    std::string text;
    std::string expected;  // "" reads fine
  };
  // 65536 and 256 are one past what 16 and 8 bits hold. They have to be refused, because a plain
  // conversion would wrap both to 0 and name another processor. The positional rows write a struct
  // as an array, which must have its full number of elements.
  const Case cases[] = {
      {"defaults", profile_with([&](json::Value& v) {
         // Drops the last member, the list of risky sets, which the loop below expects to read as
         // empty. This has to come before the push, which makes the unknown member the last one.
         v.as_object()->erase(v.as_object()->end() - 1);
         auto& members = *core(v).as_object();
         std::erase_if(members, [](const json::Member& m) { return m.key == "repeat_variation_pct"; });
         v.push("unknown", json::Value("skipped"));
       }),
       ""},
      {"no warnings", profile_with([](json::Value& v) {
         std::erase_if(*v.as_object(), [](const json::Member& m) { return m.key == "warnings"; });
       }),
       "missing field `warnings`"},
      {"group 65536", profile_with([&](json::Value& v) { core(v).insert("group", json::Value(65536)); }), "65536"},
      {"lp 256", profile_with([&](json::Value& v) { core(v).insert("logical_processor_index", json::Value(256)); }),
       "256"},
      {"null score", profile_with([&](json::Value& v) { core(v).insert("quality_score", json::Value()); }), "null"},
      {"twice", R"({"schema_version": 8, "schema_version": 8})", "duplicate field `schema_version`"},
      {"short positional", R"([8, "x", 1])", "struct CpuIntelligenceProfile with 9 elements"},
      {"short positional core", R"({"schema_version":8,"topology_fingerprint":"x","calibrated_at":0,"duration_ms":0,"cores":[[1,2]],"candidates":[],"recommended_candidate_id":"","warnings":[]})",
       "struct CpuQuality with 20 elements"},
  };
  for (const auto& c : cases) {
    write("profile-v7.json", c.text);
    auto read = load_cpu_intelligence_profile(context(), topology_.cpu_sets);
    if (c.expected.empty()) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().message;
      // Both members were removed from the document, so these values are the defaults the reader
      // filled in.
      EXPECT_TRUE(read->historical_risk_cpu_set_ids.empty());
      EXPECT_EQ(read->cores.front().repeat_variation_pct, 0);
      continue;
    }
    ASSERT_FALSE(read) << c.name;
    const auto& message = read.error().message;
    EXPECT_TRUE(message.starts_with("本机核心校准损坏: ")) << c.name << ": " << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
    // The position in the text is part of the message for decoding failures, including those where
    // the JSON is well formed but a value does not fit.
    EXPECT_NE(message.find(" line "), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find(" column "), std::string::npos) << c.name << ": " << message;
  }
}

TEST_F(CpuDocumentsTest, AMissingDamagedOrOtherVersionHistoryIsEmpty) {
  // Nothing has been written yet, so this is the case of the missing file.
  EXPECT_EQ(*load_cpu_history(context()), CpuHistoryStore{});
  CpuHistoryStore store;
  store.rounds.push_back({5, "t", "e", {{.cpu_set_id = 1, .severe = true}}});
  write("history-v1.json", json::to_pretty(store));
  EXPECT_EQ(*load_cpu_history(context()), store);
  // The file is there and valid at this point; just the read fails, so an empty answer would hide
  // rounds that exist.
  faults().fail_next("ReadFile", platform::win32::kAccessDenied);
  auto refused = load_cpu_history(context());
  ASSERT_FALSE(refused) << "a file that refuses its read is not an empty history";
  EXPECT_EQ(refused.error().message, std::string(kCpuHistoryReadFailed) +
                                         platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied)));
  // Another schema version, broken JSON and a missing rounds member.
  for (const char* text : {R"({"schema_version": 2, "rounds": []})", "{broken", R"({"schema_version":1})"}) {
    write("history-v1.json", text);
    EXPECT_EQ(*load_cpu_history(context()), CpuHistoryStore{}) << text;
  }
}

TEST(CpuHistoryStatusTest, Table) {
  constexpr std::uint64_t now = 10'000'000;
  auto store_of = [](std::vector<CpuHistoryRound> rounds) { return CpuHistoryStore{1, std::move(rounds)}; };
  struct Case {
    std::string name;
    CpuHistoryStore store;
    CpuHistoryStatus expected;
  };
  // The expected fields are, in order, the rounds stored, the matching rounds counted up to 3,
  // whether one matches, whether the environment changed, and whether the history is too old. A
  // round of another topology does not count as a changed environment, as the third row shows. Age
  // is taken from the last round in the list, so the old times 1 to 4 in the second row do no
  // harm. The limit is 30 * 86400 = 2592000 seconds, inclusive.
  const Case cases[] = {
      {"empty", store_of({}), {}},
      {"five matching", store_of({{1, "t", "e", {}}, {2, "t", "e", {}}, {3, "t", "e", {}}, {4, "t", "e", {}},
                                  {now, "t", "e", {}}}),
       {5, 3, true, false, false}},
      {"other topology", store_of({{now, "x", "f", {}}}), {1, 0, false, false, false}},
      {"environment changed", store_of({{now, "x", "f", {}}, {now, "t", "f", {}}}), {2, 1, true, true, false}},
      {"exactly 30 days", store_of({{now - 2'592'000, "t", "e", {}}}), {1, 1, true, false, false}},
      {"a second older", store_of({{now - 2'592'001, "t", "e", {}}}), {1, 1, true, false, true}},
      {"newest of another topology decides", store_of({{now, "t", "e", {}}, {1, "x", "e", {}}}),
       {2, 1, true, false, true}},
      {"future", store_of({{now + 99, "t", "e", {}}}), {1, 1, true, false, false}},
  };
  // A round stamped after now must count as fresh. The times are unsigned, so a plain now - (now +
  // 99) would wrap to an enormous age.
  for (const auto& c : cases) EXPECT_EQ(cpu_history_status(c.store, "t", "e", now), c.expected) << c.name;
}

}  // namespace
}  // namespace kova::games
