// Hiding and showing one power setting: the journalled change of the hide bit, its
// failures, and the rollback at the next start of what a stopped process left.
#include "power_plan/hidden_attributes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/sim/machine/fault_plan.h"
#include "power_plan/power_plan_records.h"
#include "power_plan_fixture.h"
#include "storage/data_folder.h"

namespace kova::power_plan {
namespace {

using testing::guid;
using testing::kMaxState;
using testing::kProcessor;

// A setting outside any subgroup.
constexpr const char* kConsoleLock = "0e796bdb-100d-47d6-a2d5-f7d2daa51f51";

// The exact text of a journal, with two-space indentation and no newline at the end. Tests compare
// it with what the code wrote and also plant it as a leftover, so a change of layout has to be
// made here too.
std::string journal_text(const char* subgroup, const char* setting, std::uint32_t old_word, std::uint32_t new_word) {
  return std::string("{\n  \"subgroup\": \"") + subgroup + "\",\n  \"setting\": \"" + setting +
         "\",\n  \"old\": " + std::to_string(old_word) + ",\n  \"new\": " + std::to_string(new_word) + "\n}";
}

// Runs changes and replays on the simulated power functions and looks at the journal and the
// attribute word from outside, since those two are what a later start has to work from.
class HiddenAttributesTest : public testing::PowerPlanTest {
 protected:
  void SetUp() override {
    PowerPlanTest::SetUp();
    // Built after the base set-up because it takes its parts from the platform, and dropped before
    // the base teardown for the same reason.
    storage_.emplace(platform().files, platform().directories, platform().random);
  }
  void TearDown() override {
    storage_.reset();
    PowerPlanTest::TearDown();
  }
  HiddenAttributeContext context() {
    return {power(), platform().files, platform().environment, *storage_};
  }
  Result<void> set_visibility(std::string_view subgroup, std::string_view setting, bool hidden) {
    // The fixture's one lock goes with each change. The replay takes none.
    return set_setting_visibility(context(), lock_, subgroup, setting, hidden);
  }
  Result<void> replay() { return restore_hidden_attributes_at_startup(context()); }

  // Dereferences the path without a check, so it needs a usable APPDATA. Tests that spoil the
  // variable do not ask for the journal afterwards.
  std::string journal_path() { return *attributes_pending_path(platform().environment); }
  bool journal_exists() { return testing::host_file_exists(journal_path()); }
  std::string journal() { return testing::read_host_file(journal_path()); }
  void leave_journal(const std::string& text) { testing::write_host_file(journal_path(), text); }

  // The attribute word as Windows holds it; null subgroup for the settings outside one.
  std::uint32_t word(const char* subgroup, const char* setting) {
    const auto group = subgroup ? std::optional(guid(subgroup)) : std::nullopt;
    const auto item = guid(setting);
    // The read returns the word itself and no status, so a failed read cannot be told from a word
    // of 0 here.
    return power().read_setting_attributes(group ? &*group : nullptr, &item);
  }
  // Goes through the same power function as the code under test, so it adds to writes() and uses
  // up any hook or fault armed before it. Set the word first, then take counts and arm.
  void set_word(const char* subgroup, const char* setting, std::uint32_t value) {
    const auto group = subgroup ? std::optional(guid(subgroup)) : std::nullopt;
    const auto item = guid(setting);
    // This ends the helper alone; the calling test goes on, marked as failed.
    ASSERT_EQ(power().write_setting_attributes(group ? &*group : nullptr, &item, value), 0u);
  }
  std::uint64_t writes() { return sim_power().calls("PowerWriteSettingAttributes"); }

  std::optional<storage::AtomicWriter> storage_;
  HiddenAttributeLock lock_;
};

TEST_F(HiddenAttributesTest, HidingAndShowingFlipOnlyTheHideBitThroughAJournal) {
  // 2 has another bit set and the hide bit clear. Hiding must give 3 and showing must give 2
  // again; writing plain 1 and 0 would lose the other bit.
  set_word(kProcessor, kMaxState, 2);
  std::string during = "(no write)";
  // Captures the journal just before the word changes, to show that it is complete on disk by
  // then. The placeholder text survives if no write happens, which makes that failure easy to
  // recognise.
  sim_power().before_call("PowerWriteSettingAttributes", 0, [&] { during = journal(); });
  ASSERT_TRUE(set_visibility(kProcessor, kMaxState, true));
  EXPECT_EQ(during, journal_text(kProcessor, kMaxState, 2, 3));
  EXPECT_EQ(word(kProcessor, kMaxState), 3u);
  EXPECT_FALSE(journal_exists());

  ASSERT_TRUE(set_visibility(kProcessor, kMaxState, false));
  EXPECT_EQ(word(kProcessor, kMaxState), 2u);
  EXPECT_FALSE(journal_exists());
}

TEST_F(HiddenAttributesTest, AStateAlreadyInPlaceWritesNeitherJournalNorWord) {
  // The hide bit is already set in 3, so there is nothing to change. Not even the folder for the
  // journal may be created.
  set_word(kProcessor, kMaxState, 3);
  const auto before = writes();
  ASSERT_TRUE(set_visibility(kProcessor, kMaxState, true));
  EXPECT_EQ(writes(), before);
  EXPECT_FALSE(journal_exists());
  EXPECT_FALSE(testing::host_file_exists(*power_plan_dir(platform().environment)));
}

// How the request names the setting, and how the journal records it.
struct TargetCase {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  const char* subgroup;
  const char* setting;
  const char* machine_subgroup;  // null: the call names no subgroup
  const char* machine_setting;
  // The subgroup in the one spelling the journal uses, whatever the request looked like. The
  // replay reads it back from there.
  const char* recorded_subgroup;
};

class HiddenAttributeTargets : public HiddenAttributesTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(HiddenAttributeTargets, AreCalledAndRecordedInTheirCanonicalForm) {
  const TargetCase& c = GetParam();
  set_word(c.machine_subgroup, c.machine_setting, 0);
  std::string during;
  // Armed after the word is set, or the hook would fire on the fixture's own write, when there is
  // no journal yet.
  sim_power().before_call("PowerWriteSettingAttributes", 0, [&] { during = journal(); });
  ASSERT_TRUE(set_visibility(c.subgroup, c.setting, true));
  EXPECT_EQ(during, journal_text(c.recorded_subgroup, c.machine_setting, 0, 1));
  EXPECT_EQ(word(c.machine_subgroup, c.machine_setting), 1u);
}

// Four spellings mean "no subgroup": the word in any case with blanks around it, the zero GUID and
// the dedicated GUID. They reach the machine as a null subgroup and are recorded as one text. The
// other rows show braces, upper case and missing hyphens being brought to the usual GUID form.
INSTANTIATE_TEST_SUITE_P(
    Forms, HiddenAttributeTargets,
    ::testing::Values(
        TargetCase{"none", "none", kConsoleLock, nullptr, kConsoleLock, kNoSubgroupText},
        TargetCase{"none_upper_padded", "  NoNe \t", kConsoleLock, nullptr, kConsoleLock, kNoSubgroupText},
        TargetCase{"zero_guid", "00000000-0000-0000-0000-000000000000", kConsoleLock, nullptr, kConsoleLock,
                   kNoSubgroupText},
        TargetCase{"no_subgroup_guid", "FEA3413E-7E05-4911-9A71-700331F1C294", kConsoleLock, nullptr, kConsoleLock,
                   kNoSubgroupText},
        TargetCase{"braced_upper", "{54533251-82BE-4824-96C1-47B60B740D00}", "{BC5038F7-23E0-4960-96DA-33ABAF5935EC}",
                   kProcessor, kMaxState, kProcessor},
        TargetCase{"no_hyphens", "5453325182be482496c147b60b740d00", "bc5038f723e0496096da33abaf5935ec", kProcessor,
                   kMaxState, kProcessor}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HiddenAttributesTest, RefusalsTouchNeitherTheWordNorTheJournal) {
  struct Case {
    const char* name;
    const char* journal;  // left before the request; null for none
    const char* subgroup;
    const char* setting;
    std::string message;
  };
  // Has to outlive the table, because a row keeps a pointer into this string.
  const std::string other = journal_text(kNoSubgroupText, kConsoleLock, 0, 1);
  // With both names bad the subgroup is reported, so it is checked first, and a bad text is quoted
  // with its leading blank. The columns point at where reading stopped: 4294967296 is one more
  // than 32 bits can hold and its last digit is character 19. The list form is read as a journal
  // too, so those rows fail on their content and not on their shape.
  const Case cases[] = {
      {"empty_subgroup", nullptr, "", kMaxState, "无效电源方案 GUID: "},
      {"bad_setting", nullptr, kProcessor, " not-a-guid", "无效电源方案 GUID:  not-a-guid"},
      {"bad_subgroup_first", nullptr, "x", "y", "无效电源方案 GUID: x"},
      {"journal_of_another_setting", other.c_str(), kProcessor, kMaxState, kAttributeTransactionPending},
      {"journal_without_new", R"({"subgroup":"none","setting":"x","old":1})", kProcessor, kMaxState,
       "读取电源计划记录失败: missing field `new` at line 1 column 41"},
      {"journal_word_too_large", R"(["a","b",4294967296,0])", kProcessor, kMaxState,
       "读取电源计划记录失败: invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {"journal_trailing_text", R"(["a","b",0,0] x)", kProcessor, kMaxState,
       "读取电源计划记录失败: trailing characters at line 1 column 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_word(kProcessor, kMaxState, 0);
    if (c.journal) leave_journal(c.journal);
    // Taken after the word is reset, since that reset is itself a counted write.
    const auto before = writes();
    auto result = set_visibility(c.subgroup, c.setting, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(writes(), before);
    EXPECT_EQ(word(kProcessor, kMaxState), 0u);
    if (c.journal) {
      // A journal that cannot be used is left exactly as found, so the record of the earlier
      // change is not lost.
      EXPECT_EQ(journal(), c.journal);
      // Cleared by hand, or the next row would be refused over this journal and not for its own
      // reason.
      std::filesystem::remove(journal_path());
    } else {
      EXPECT_FALSE(journal_exists());
    }
  }
}

TEST_F(HiddenAttributesTest, AnUnusableDataFolderIsRefusedNotReplacedByTheWorkingFolder) {
  const std::uint32_t before = word(kProcessor, kMaxState);
  platform().environment.unset_var("APPDATA");
  EXPECT_EQ(set_visibility(kProcessor, kMaxState, true).error().message, storage::kDataFolderUnavailable);
  // The replay must not take a missing folder for a missing journal. Success here would hide a
  // change that still waits to be rolled back.
  EXPECT_EQ(replay().error().message, storage::kDataFolderUnavailable);
  // A relative path would depend on the working folder, so it is refused just like an unset
  // variable.
  platform().environment.set_var("APPDATA", "relative\\folder");
  EXPECT_EQ(set_visibility(kProcessor, kMaxState, true).error().message, storage::kDataFolderUnavailable);
  EXPECT_EQ(word(kProcessor, kMaxState), before);
}

// What a failure case arms on the machine before the request.
struct Arming {
  // References to the fixture's own objects, so whatever a row arms takes effect in the request
  // that follows.
  platform::sim::FaultPlan& faults;
  platform::sim::SimPowerSchemes& power;
  // Another program sets the word just before the transaction's read number `skip`
  // (counted from the last one armed).
  std::function<void(int skip, std::uint32_t value)> outside_word_before_read;
};

// Each failing step of the transaction: its message, the word and the journal after it.
struct StepFailure {
  const char* name;
  std::function<void(Arming&)> arm;
  std::string message;
  bool message_names_journal;  // the document writer's messages end with the path
  std::uint32_t word_after;
  bool journal_kept;
  friend void PrintTo(const StepFailure& f, std::ostream* os) { *os << f.name; }
};

class HiddenAttributeFailures : public HiddenAttributesTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(HiddenAttributeFailures, LeaveTheWordAndJournalAsTheNextStartNeedsThem) {
  const StepFailure& f = GetParam();
  // 4 has the hide bit clear and another bit set, so the request aims at 5. Both this write and
  // the arming below must come before the request, in this order, or the fault would hit the
  // set-up.
  set_word(kProcessor, kMaxState, 4);
  Arming arming{faults(), sim_power(), [this](int skip, std::uint32_t value) {
                  // The outside change is made with set_word, so it counts as a call of the write
                  // function. Rows that fail a later write have to include it when they count.
                  sim_power().before_call("PowerReadSettingAttributes", skip,
                                          [this, value] { set_word(kProcessor, kMaxState, value); });
                }};
  f.arm(arming);
  auto result = set_visibility(kProcessor, kMaxState, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, f.message_names_journal ? f.message + "（" + journal_path() + "）" : f.message);
  EXPECT_EQ(word(kProcessor, kMaxState), f.word_after);
  EXPECT_EQ(journal_exists(), f.journal_kept);
  if (f.journal_kept) {
    // A kept journal must still hold 4 and 5, because the next start needs the old word to undo
    // the change.
    EXPECT_EQ(journal(), journal_text(kProcessor, kMaxState, 4, 5));
  }
}

// Before the word is changed, a failure leaves 4 and no journal. Codes are printed as unsigned
// decimals, so 0x80070005 appears as 2147942405. After the change, a different value on reading
// back makes the transaction write 4 again, whereas a journal that cannot be removed leaves 5 in
// place with the journal kept.
INSTANTIATE_TEST_SUITE_P(
    Steps, HiddenAttributeFailures,
    ::testing::Values(
        StepFailure{"journal_write", [](Arming& a) { a.faults.fail_next("WriteFile", 112); },
                    "磁盘空间不足。 (os error 112)", true, 4, false},
        StepFailure{"attribute_write", [](Arming& a) { a.faults.fail_next("PowerWriteSettingAttributes", 5); },
                    "隐藏属性写入失败: 5", false, 4, false},
        StepFailure{"attribute_write_large_code",
                    [](Arming& a) { a.faults.fail_next("PowerWriteSettingAttributes", 0x80070005); },
                    "隐藏属性写入失败: 2147942405", false, 4, false},
        // The old word is written back and reads back: nothing is left to roll back.
        StepFailure{"read_back_restored", [](Arming& a) { a.outside_word_before_read(1, 7); },
                    "隐藏属性回读不一致，已尝试恢复", false, 4, false},
        // The old word goes back unchecked and the journal goes with it: kept, it would
        // fail every later start over a word another program holds.
        StepFailure{"read_back_restore_unchecked",
                    [](Arming& a) {
                      // The transaction's first read fetches the old word and its second checks
                      // the change, so a skip of 1 puts 7 in place just before the check.
                      a.outside_word_before_read(1, 7);
                      // Counts on from the hook above, so 9 is set just before the next read after
                      // the check, whoever makes it. The expected word is therefore 9 and not the
                      // restored 4.
                      a.outside_word_before_read(0, 9);
                    },
                    "隐藏属性回读不一致，已尝试恢复", false, 9, false},
        StepFailure{"read_back_restore_write_fails",
                    [](Arming& a) {
                      // Counted from the arming, write 0 is the change to 5, write 1 is the
                      // outside 7 and write 2 is the attempt to put 4 back. That last one fails,
                      // so 7 stays.
                      a.outside_word_before_read(1, 7);
                      // After the change and the outside program's own write.
                      a.faults.fail_next("PowerWriteSettingAttributes", 5, 2);
                    },
                    "隐藏属性回读不一致，已尝试恢复", false, 7, false},
        // The change is in place but its journal could not go: the next start undoes it.
        StepFailure{"journal_removal", [](Arming& a) { a.faults.fail_next("SetFileInformationByHandle", 5); },
                    "拒绝访问。 (os error 5)", false, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The replay of a journal found at start-up, by what the word holds then.
struct HiddenReplayCase {
  const char* name;
  std::string journal;
  std::uint32_t word_before;
  std::function<void(platform::sim::FaultPlan&)> arm;
  std::string message;  // empty: success
  std::uint32_t word_after;
  bool journal_kept;
  friend void PrintTo(const HiddenReplayCase& c, std::ostream* os) { *os << c.name; }
};

class HiddenAttributeReplay : public HiddenAttributesTest, public ::testing::WithParamInterface<HiddenReplayCase> {};

// Plants a word and a journal as a stopped process could leave them, runs the replay once and
// checks the word, the message and whether the journal remains.
TEST_P(HiddenAttributeReplay, RollsBackOrKeepsTheJournal) {
  const HiddenReplayCase& c = GetParam();
  set_word(kProcessor, kMaxState, c.word_before);
  leave_journal(c.journal);
  if (c.arm) c.arm(faults());
  const auto writes_before = writes();
  auto result = replay();
  // Without this a fault the replay did not use up would hit the reads below: the one armed for a
  // second read would make word() answer 0.
  faults().clear();  // armed for the replay alone
  if (c.message.empty()) {
    EXPECT_TRUE(result) << result.error().message;
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
  }
  EXPECT_EQ(word(kProcessor, kMaxState), c.word_after);
  EXPECT_EQ(journal_exists(), c.journal_kept);
  if (c.journal_kept) {
    // A journal that stays must be unchanged byte for byte, so that a later start can judge it
    // again.
    EXPECT_EQ(journal(), c.journal);
  }
  // A word already at "old" is never written again.
  if (c.word_before == 2) {
    EXPECT_EQ(writes(), writes_before);
  }
}

// The usual leftover, a change from 2 to 3. The word found at start decides: 2 means the change
// did not happen, 3 means it did and is undone, and any other value belongs to someone else and is
// left alone.
const std::string kHidMax = journal_text(kProcessor, kMaxState, 2, 3);

// The reader accepts the list form and ignores unknown keys, but a repeated key is refused,
// reported at character 28 where the second "subgroup" ends. An unreadable journal keeps both word
// and file. A failed removal is an error even when the word is already right, and leaves the
// journal for another attempt. A file of no bytes is dropped, while a single blank is a parse
// error and is kept.
INSTANTIATE_TEST_SUITE_P(
    Words, HiddenAttributeReplay,
    ::testing::Values(
        HiddenReplayCase{"never_took_effect", kHidMax, 2, nullptr, "", 2, false},
        HiddenReplayCase{"took_effect", kHidMax, 3, nullptr, "", 2, false},
        HiddenReplayCase{"changed_outside", kHidMax, 7, nullptr, kAttributeChangedOutside, 7, true},
        // The restore write is not read back: a word that reads otherwise after it (here
        // a read that fails and answers 0) is no reason to keep the journal.
        HiddenReplayCase{"restore_not_read_back", kHidMax, 3,
                   [](platform::sim::FaultPlan& f) { f.fail_next("PowerReadSettingAttributes", 5, 1); }, "", 2,
                   false},
        HiddenReplayCase{"restore_write_fails", kHidMax, 3,
                   [](platform::sim::FaultPlan& f) { f.fail_next("PowerWriteSettingAttributes", 5); },
                   "隐藏属性恢复失败: 5", 3, true},
        HiddenReplayCase{"removal_fails", kHidMax, 2, [](platform::sim::FaultPlan& f) { f.fail_next("SetFileInformationByHandle", 5); },
                   "拒绝访问。 (os error 5)", 2, true},
        HiddenReplayCase{"array_form",
                   std::string("[\"") + kProcessor + "\", \"" + kMaxState + "\", 2, 3]\n", 3, nullptr, "", 2, false},
        HiddenReplayCase{"extra_key", std::string("{\"note\": 1, \"subgroup\": \"") + kProcessor + "\", \"setting\": \"" +
                                    kMaxState + "\", \"old\": 2, \"new\": 3}",
                   3, nullptr, "", 2, false},
        HiddenReplayCase{"setting_not_a_guid", journal_text(kProcessor, "zz", 2, 3), 3, nullptr, "无效电源方案 GUID: zz", 3,
                   true},
        HiddenReplayCase{"duplicate_key",
                   std::string("{\"subgroup\": \"a\", \"subgroup\": \"b\", \"setting\": \"c\", \"old\": 2, \"new\": 3}"),
                   3, nullptr, "读取电源计划记录失败: duplicate field `subgroup` at line 1 column 28", 3, true},
        HiddenReplayCase{"not_utf8", "{\"subgroup\": \"\xff\"}", 3, nullptr, kNotUtf8, 3, true},
        // Written whole before the word changes: an empty journal had no write after it,
        // so it goes and the word stays as it is.
        HiddenReplayCase{"empty", "", 3, nullptr, "", 3, false},
        HiddenReplayCase{"one_blank", " ", 3, nullptr,
                   "读取电源计划记录失败: EOF while parsing a value at line 1 column 1", 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HiddenAttributesTest, ReplayOfANoSubgroupJournalCallsWithoutASubgroup) {
  // Set through a null subgroup, so the replay reaches this word only if it turns the journal's
  // text back into null and not into a GUID.
  set_word(nullptr, kConsoleLock, 1);
  leave_journal(journal_text(kNoSubgroupText, kConsoleLock, 0, 1));
  ASSERT_TRUE(replay());
  EXPECT_EQ(word(nullptr, kConsoleLock), 0u);
  EXPECT_FALSE(journal_exists());
}

TEST_F(HiddenAttributesTest, ReplayWithoutAJournalTouchesNoPowerFunction) {
  // Counts calls of all the simulated power functions, reads included: without a journal there is
  // no setting to ask about.
  const auto before = sim_power().all_calls();
  EXPECT_TRUE(replay());
  EXPECT_EQ(sim_power().all_calls(), before);
}

TEST_F(HiddenAttributesTest, AProcessStoppedInsideTheTransactionIsRolledBackAtTheNextStart) {
  struct Crash {
    const char* name;
    const char* operation;
    int skip;
    // Both points leave the same journal but different words: 2 when the process dies at the
    // write, 3 when it dies at the read that checks it.
    std::uint32_t word_left;
  };
  // Before the word is written, and after it was written but before the journal goes.
  for (const Crash& c : {Crash{"before_write", "PowerWriteSettingAttributes", 0, 2},
                         Crash{"before_removal", "PowerReadSettingAttributes", 1, 3}}) {
    SCOPED_TRACE(c.name);
    set_word(kProcessor, kMaxState, 2);
    // The crash is armed inside the child process, so the test's own process is not stopped by it.
    // What the child did to the word and the journal is examined after the restart.
    EXPECT_EXIT(
        {
          faults().crash_at(c.operation, c.skip);
          (void)set_visibility(kProcessor, kMaxState, true);
        },
        ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
    // The writer was built on the platform that the restart replaces, so it is dropped first and
    // built again from the new one.
    storage_.reset();
    restart();
    storage_.emplace(platform().files, platform().directories, platform().random);
    EXPECT_EQ(word(kProcessor, kMaxState), c.word_left);
    EXPECT_EQ(journal(), journal_text(kProcessor, kMaxState, 2, 3));
    // Until the start-up replay has run, no new change may begin.
    EXPECT_EQ(set_visibility(kNoSubgroupText, kConsoleLock, true).error().message, kAttributeTransactionPending);
    // Ends with 2 from either crash point: in one case the word is already right and the journal
    // just goes, in the other 3 is written back to 2 first.
    ASSERT_TRUE(replay());
    EXPECT_EQ(word(kProcessor, kMaxState), 2u);
    EXPECT_FALSE(journal_exists());
  }
}

}  // namespace
}  // namespace kova::power_plan
