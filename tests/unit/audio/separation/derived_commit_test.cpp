// The commit of derived files on the simulated disk: temporaries over targets as one
// transaction, backups only while it runs, a crashed commit's backup settled by the
// next one, and every failure leaving the previous targets in place.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "separation/derived_files.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace commit_test {

using testing::shown;

constexpr const char* kBase = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
const std::string kFolder = std::string(kBase) + "\\derived\\" + std::string(64, 'c');

class DerivedCommitTest : public testing::AudioSimTest {
 protected:
  void SetUp() override {
    AudioSimTest::SetUp();
    make_folders(kFolder);
  }
  std::string at(const std::string& name) { return kFolder + "\\" + name; }
  void put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(platform().files.write_whole(at(name), text));
  }
  std::optional<std::string> content(const std::string& name) {
    auto read = platform().files.read_file(at(name));
    return read ? std::optional<std::string>(*read) : std::nullopt;
  }
  std::vector<CheckedPath> paths(const std::vector<std::string>& names) {
    std::vector<CheckedPath> out;
    for (const auto& name : names) {
      auto checked = check_safe_path(platform().files, at(name));
      EXPECT_TRUE(checked);
      if (checked) out.push_back(*checked);
    }
    return out;
  }
  EngineResult<void> commit(const std::vector<std::string>& temporaries, const std::vector<std::string>& targets) {
    return write_derived_stems(platform().files, paths(temporaries), paths(targets));
  }
};

TEST_F(DerivedCommitTest, ReplacesOrCreatesTargetsAndLeavesNoCompanion) {
  put("a.wav", "old a");
  put("a.wav.partial", "new a");
  put("b.wav.partial", "new b");
  ASSERT_TRUE(commit({"a.wav.partial", "b.wav.partial"}, {"a.wav", "b.wav"}));
  EXPECT_EQ(content("a.wav"), "new a");
  EXPECT_EQ(content("b.wav"), "new b");
  for (const char* gone : {"a.wav.partial", "b.wav.partial", "a.wav.previous", "b.wav.previous"})
    EXPECT_EQ(content(gone), std::nullopt) << gone;
  EXPECT_TRUE(commit({}, {}));
}

TEST_F(DerivedCommitTest, ListsOfUnequalLengthTouchNothing) {
  put("a.wav", "old a");
  put("a.wav.partial", "new a");
  auto refused = commit({"a.wav.partial"}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(shown(refused.error()), "derived_write: 临时声轨与目标声轨数量不一致");
  EXPECT_EQ(content("a.wav"), "old a");
  EXPECT_EQ(content("a.wav.partial"), "new a");
}

// Renames in a two-pair commit: both backups first, then both commits.
TEST_F(DerivedCommitTest, AFailedRenameAtAnyStepPutsEveryTargetBack) {
  for (int skip : {0, 1, 2, 3}) {
    SCOPED_TRACE(skip);
    put("a.wav", "old a");
    put("b.wav", "old b");
    put("a.wav.partial", "new a");
    put("b.wav.partial", "new b");
    faults().fail_next("SetFileInformationByHandle", 5, skip);
    auto failed = commit({"a.wav.partial", "b.wav.partial"}, {"a.wav", "b.wav"});
    faults().clear();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "io_error");
    EXPECT_EQ(content("a.wav"), "old a");
    EXPECT_EQ(content("b.wav"), "old b");
    for (const char* gone : {"a.wav.partial", "b.wav.partial", "a.wav.previous", "b.wav.previous"})
      EXPECT_EQ(content(gone), std::nullopt) << gone;
  }
}

TEST_F(DerivedCommitTest, ATargetHeldByAPlayerKeepsItsContent) {
  put("a.wav", "old a");
  put("a.wav.partial", "new a");
  auto player = platform().files.open_read_shared(at("a.wav"));
  ASSERT_TRUE(player);
  auto failed = commit({"a.wav.partial"}, {"a.wav"});
  ASSERT_TRUE(platform().files.close(*player));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "io_error");
  EXPECT_EQ(content("a.wav"), "old a");
  EXPECT_EQ(content("a.wav.partial"), std::nullopt);
  EXPECT_EQ(content("a.wav.previous"), std::nullopt);
}

TEST_F(DerivedCommitTest, ACrashedCommitsBackupIsSettledAndTheNextCommitSucceeds) {
  struct Case {
    const char* name;
    std::optional<std::string> target;  // beside the leftover backup
    std::string settled;                // the target after the refused commit
  };
  for (const Case& c : {Case{"target present", "newer a", "newer a"}, Case{"target absent", std::nullopt, "backup a"}}) {
    SCOPED_TRACE(c.name);
    (void)platform().files.delete_file(at("a.wav"));
    if (c.target) put("a.wav", *c.target);
    put("a.wav.previous", "backup a");
    put("a.wav.partial", "new a");
    auto refused = commit({"a.wav.partial"}, {"a.wav"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(shown(refused.error()), "derived_write: 上次事务备份仍存在，拒绝覆盖：" + at("a.wav.previous"));
    EXPECT_EQ(content("a.wav"), c.settled);
    EXPECT_EQ(content("a.wav.previous"), std::nullopt);
    EXPECT_EQ(content("a.wav.partial"), "new a");  // its writer deletes it
    ASSERT_TRUE(commit({"a.wav.partial"}, {"a.wav"}));
    EXPECT_EQ(content("a.wav"), "new a");
    EXPECT_EQ(content("a.wav.previous"), std::nullopt);
  }
}

TEST_F(DerivedCommitTest, AnUnsafeKeyMakesNoFolder) {
  for (const char* key : {"..", "a\\b", "", "c:"}) {
    SCOPED_TRACE(key);
    auto refused = derived_file_path(platform().files, "C:\\Data", key, "preview.wav");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "unsafe_path");
    EXPECT_FALSE(platform().files.metadata("C:\\Data\\derived"));
  }
}

TEST_F(DerivedCommitTest, CompanionsReplaceTheExtension) {
  struct Case {
    std::string target, extension, companion;
  };
  for (const Case& c : {Case{"C:\\d\\x.wav", "wav.partial", "C:\\d\\x.wav.partial"},
                        Case{"C:\\d\\x.wav", "wav.previous", "C:\\d\\x.wav.previous"},
                        Case{"C:\\d.e\\x", "wav.partial", "C:\\d.e\\x.wav.partial"}}) {
    auto target = check_safe_path(platform().files, c.target);
    ASSERT_TRUE(target);
    auto companion = derived_companion_path(platform().files, *target, c.extension);
    ASSERT_TRUE(companion);
    EXPECT_EQ(companion->text(), c.companion);
  }
}

}  // namespace commit_test
}  // namespace kova::audio
