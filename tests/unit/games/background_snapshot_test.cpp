// The background isolation snapshot: where it lies, how a process name compares, how
// a document reads, and the state of a running process against it.
#include <gtest/gtest.h>

#include "games/background/background_snapshot.h"
#include "json/json.h"
#include "support/sim_test.h"

namespace kova::games::background {
namespace {

TEST(BackgroundSnapshotTest, ClassificationAgainstTheSnapshot) {
  const ProcessSnapshot hard{1, 2, "a.exe", {3, 4}, {7, 8}, 0xFF, 0x30, 0};
  const ProcessSnapshot sets_only{1, 2, "a.exe", {3, 4}, {7, 8}, std::nullopt, std::nullopt, 0};
  const ProcessSnapshot coincide{1, 2, "a.exe", {}, {7, 8}, 0x30, 0x30, 0};
  struct Case {
    const char* name;
    const ProcessSnapshot* snapshot;
    std::vector<std::uint32_t> ids;
    std::uint64_t mask;
    std::optional<BackgroundState> state;  // nullopt: changed by another program
    std::string_view refusal;
  };
  const Case cases[] = {
      {"Original", &hard, {3, 4}, 0xFF, BackgroundState::original, {}},
      {"OriginalIdsOtherMask", &hard, {3, 4}, 0x0F, std::nullopt, kChangedWithMask},
      {"Applied", &hard, {}, 0x30, BackgroundState::applied, {}},
      {"AppliedMaskWithSetsBack", &hard, {7, 8}, 0x30, std::nullopt, kChangedWithMask},
      // Our own two steps cut off: CPU Sets cleared before the mask is set, or the mask
      // put back before the CPU Sets. The reverse order is none of ours.
      {"HalfOfAnIsolationOrOfARestore", &hard, {}, 0xFF, BackgroundState::between, {}},
      {"OriginalSetsWithAppliedMask", &hard, {3, 4}, 0x30, std::nullopt, kChangedWithMask},
      {"SetsOnlyClearedIsNoHalfStep", &sets_only, {}, 0x1, std::nullopt, kChangedCpuSetsOnly},
      {"OutsideMask", &hard, {}, 0x03, std::nullopt, kChangedWithMask},
      {"StoredOrderIsCompared", &sets_only, {8, 7}, 0, std::nullopt, kChangedCpuSetsOnly},
      {"SetsOnlyApplied", &sets_only, {7, 8}, 0x1, BackgroundState::applied, {}},
      {"SetsOnlyOriginalAnyMask", &sets_only, {3, 4}, 0x1, BackgroundState::original, {}},
      {"BothStatesCoincideReadAsOriginal", &coincide, {}, 0x30, BackgroundState::original, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = classify_background_state(c.ids, c.mask, *c.snapshot);
    if (c.state) {
      ASSERT_TRUE(state) << state.error().message;
      EXPECT_EQ(*state, *c.state);
    } else {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().message, c.refusal);
    }
  }
}

TEST(BackgroundSnapshotTest, NamesCompareTrimmedWithAsciiLowered) {
  EXPECT_EQ(normalize_process_name("\u3000 Steam.EXE\t"), "steam.exe");
  EXPECT_EQ(normalize_process_name("ÄPP.exe"), "Äpp.exe");
}

TEST(BackgroundSnapshotTest, DocumentsReadInEitherForm) {
  auto object = json::decode_text<ProcessSnapshot>(
      R"({"saved_at":9,"pid":1,"creation_time":2,"process_name":"a.exe","original_cpu_set_ids":[],)"
      R"("applied_cpu_set_ids":[5],"original_affinity":null,"extra":true})");
  ASSERT_TRUE(object) << object.error().message;
  EXPECT_EQ(object->applied_affinity, std::nullopt);
  auto array = json::decode_text<ProcessSnapshot>(R"([1,2,"a.exe",[3],[5],15,12,9])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->applied_affinity, 12u);
  for (const char* bad : {R"({"pid":1})", R"([4294967296,2,"a.exe",[],[],null,null,0])", R"([1,2,"a.exe",[],[],null,null,0] x)",
                          R"({"pid":1,"pid":1,"creation_time":2,"process_name":"a","original_cpu_set_ids":[],"applied_cpu_set_ids":[],"saved_at":0})"}) {
    EXPECT_FALSE(json::decode_text<ProcessSnapshot>(bad)) << bad;
  }
  EXPECT_EQ(json::to_pretty(ProcessSnapshot{1, 2, "a.exe", {}, {5}, std::nullopt, 12, 9}),
            "{\n  \"pid\": 1,\n  \"creation_time\": 2,\n  \"process_name\": \"a.exe\",\n  \"original_cpu_set_ids\": [],\n"
            "  \"applied_cpu_set_ids\": [\n    5\n  ],\n  \"original_affinity\": null,\n  \"applied_affinity\": 12,\n"
            "  \"saved_at\": 9\n}");
}

class BackgroundSnapshotFolderTest : public testing::SimTest {};

TEST_F(BackgroundSnapshotFolderTest, WithoutAppdataTheFolderIsBelowTheWorkingDirectory) {
  auto& environment = platform().environment;
  const std::string with = background_snapshot_path(environment, {18446744073709551615ULL, 42});
  EXPECT_EQ(with, "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\background-snapshots\\42-18446744073709551615.json");
  EXPECT_EQ(host().host_file(with), host().appdata_folder() + "/Brumel/background-snapshots/42-18446744073709551615.json");
  environment.unset_var("APPDATA");
  EXPECT_EQ(background_snapshot_dir(environment), ".\\Brumel\\background-snapshots");
}

}  // namespace
}  // namespace kova::games::background
