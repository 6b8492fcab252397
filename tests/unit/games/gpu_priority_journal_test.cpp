// The GPU priority journal: its file name and content, and what the replay of the
// journal folder does with each journal an earlier run could have left, against a
// game on the simulated machine.
#include "games/gpu_priority/gpu_priority_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "games/library/game_library.h"
#include "games/runtime/journal_files.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/sim/machine/sim_control.h"

namespace kova::games::gpu_priority {
namespace {

using runtime::PriorityInstanceKey;

// Journals go straight to the simulated machine's files and are then played back, so a test can
// plant content the maintainer never writes. start_game comes first: it records the creation time
// that, with game id and pid, makes up a journal's key.
class GpuJournalTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  }
  // The pid is returned and the creation time goes to created_, since a journal has to match both:
  // the same pid with another creation time is another process.
  std::uint32_t start_game(std::int32_t gpu_class) {
    platform::sim::SimProcess process;
    process.exe_name = "g1.exe";
    process.image_path = "C:\\Games\\g1\\g1.exe";
    process.creation_filetime = clock_.precise_filetime();
    process.gpu_priority = gpu_class;
    const std::uint32_t pid = machine().start_process(process);
    created_ = process.creation_filetime;
    return pid;
  }
  // An unlisted pid gives 0xDEAD, which no expectation here uses, so a missing process shows up as
  // a mismatch and not as class 0.
  std::uint32_t gpu_class_of(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return static_cast<std::uint32_t>(p.gpu_priority);
      return 0xDEADu;
    });
  }
  std::string folder() { return data_file(std::string(kGpuJournalFolder)); }
  // Name and content both come from the journal's own key, so a row that edits the key still gets
  // a file whose name agrees with it. The returned path is what reports start with.
  std::string put_journal(const GpuPriorityJournal& journal) {
    const std::string path = folder() + "\\" + journal.key.game_id + "-" + std::to_string(journal.key.pid) + "-" +
                             std::to_string(journal.key.creation_time) + ".json";
    testing::write_host_file(path, json::to_pretty(journal));
    return path;
  }
  // The guard is taken before the replay and outlives it, so the whole pass over the folder runs
  // under the runtime write lock.
  GpuJournalReplay replay() {
    const GpuWriteGuard held(context().state.runtime_write_lock);
    return restore_gpu_priority_journal(context(), held);
  }
  std::uint64_t created_ = 0;
};

TEST_F(GpuJournalTest, TheFileIsNamedAfterTheInstanceAndHoldsItsKeysInOrder) {
  const PriorityInstanceKey key{"0b7d9c2e-4a1f-4c3e-9d55-1f2e3d4c5b6a", 4100, 133'000'000'000'000'000};
  auto path = gpu_journal_path(platform().environment, key);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, folder() + "\\0b7d9c2e-4a1f-4c3e-9d55-1f2e3d4c5b6a-4100-133000000000000000.json");
  {
    const GpuWriteGuard held(context().state.runtime_write_lock);
    ASSERT_TRUE(write_gpu_priority_journal(context(), *path, {1, key, "C:\\Games\\g1\\g1.exe", 2, 4, 1772352000}, held));
  }
  // The whole text is compared, so member order, the two-space indent, doubled backslashes and the
  // absent final newline are all part of the format. The creation time keeps its 18 digits as a
  // plain integer.
  EXPECT_EQ(testing::read_host_file(*path),
            "{\n  \"schema_version\": 1,\n  \"key\": {\n    \"game_id\": \"0b7d9c2e-4a1f-4c3e-9d55-1f2e3d4c5b6a\",\n"
            "    \"pid\": 4100,\n    \"creation_time\": 133000000000000000\n  },\n"
            "  \"exe_path\": \"C:\\\\Games\\\\g1\\\\g1.exe\",\n  \"original_priority\": 2,\n"
            "  \"target_priority\": 4,\n  \"saved_at\": 1772352000\n}");
  // The six values as an array read like the object.
  auto positional = json::decode_text<GpuPriorityJournal>(
      R"([1, {"game_id": "g1", "pid": 7, "creation_time": 9}, "C:\\g1.exe", 2, 5, 3])");
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(positional->target_priority, 5u);
}

// These ids would climb out of the folder, name nothing, hold a space or hold a drive colon. A
// good id goes into the file name unchanged, so a bad one is refused outright, with the same
// message each time.
TEST_F(GpuJournalTest, AnIdThatIsNotAFileNameGetsNoPath) {
  for (const char* id : {"..\\x", "../x", "", "a b", "C:x"}) {
    auto path = gpu_journal_path(platform().environment, {id, 1, 2});
    ASSERT_FALSE(path) << id;
    EXPECT_EQ(path.error().message, kGpuGameIdRefused) << id;
  }
}

// One journal of the running game g1 (at High since the earlier run wrote it), and
// what the replay makes of it.
struct ReplayCase {
  const char* name;
  // Runs on the otherwise valid journal before it is written, so an edited key changes the file
  // name too.
  std::function<void(GpuPriorityJournal&)> edit;
  // Unless edited, the journal names 4 as the class that was written; another value here means
  // somebody changed it since.
  std::int32_t class_at_replay;
  const char* fault;            // armed before the replay, or nullptr
  const char* report;           // after "<path>: "; nullptr for none; a trailing "*" matches a prefix
  bool blocking;
  bool kept;
  std::uint32_t class_after;
};

// A game is written to only when key, path and class still match: found at the journal's target 4,
// it goes back to the original 2, while one found at 3 stays at 3. A settled journal is deleted
// even when nothing was written, as with a reused pid. Blocking reports concern a running game
// whose restore is undecided; a journal rejected for its version or values is kept without
// blocking.
TEST_F(GpuJournalTest, TheReplaySettlesOrKeepsEachJournal) {
  const auto same = [](GpuPriorityJournal&) {};
  // The verbatim prefix stands twice in its row, so taking off one would not make the paths equal.
  // In the row with target 2 and original 0 the class found is 2, so only the check of the
  // recorded values keeps the game from being set to 0.
  const ReplayCase cases[] = {
      {"restored", same, 4, nullptr, nullptr, false, false, 2},
      {"pid reused by another process", [](GpuPriorityJournal& j) { j.key.creation_time += 1; }, 4, nullptr, nullptr,
       false, false, 4},
      {"another class since, left as found", same, 3, nullptr, nullptr, false, false, 3},
      {"another program at that pid's path", [](GpuPriorityJournal& j) { j.exe_path = "C:\\Other\\g1.exe"; }, 4,
       nullptr, "恢复目标路径与事务日志不一致，保留日志", true, true, 4},
      {"ASCII case differs", [](GpuPriorityJournal& j) { j.exe_path = "c:\\GAMES\\G1\\g1.EXE"; }, 4, nullptr, nullptr,
       false, false, 2},
      {"slashes", [](GpuPriorityJournal& j) { j.exe_path = "C:/Games/g1/g1.exe"; }, 4, nullptr, nullptr, false, false,
       2},
      {"verbatim prefix", [](GpuPriorityJournal& j) { j.exe_path = "\\\\?\\\\\\?\\C:\\Games\\g1\\g1.exe"; }, 4,
       nullptr, nullptr, false, false, 2},
      {"schema 2", [](GpuPriorityJournal& j) { j.schema_version = 2; }, 4, nullptr, "GPU 优先级事务日志版本不受支持",
       false, true, 4},
      {"values the maintainer never writes", [](GpuPriorityJournal& j) { j.target_priority = 2; j.original_priority = 0; },
       2, nullptr, "事务日志记录的原值无效，保留日志", false, true, 2},
      {"no process snapshot", same, 4, "CreateToolhelp32Snapshot=5",
       "无法读取进程列表，不能确认恢复目标是否已退出: *", true, true, 4},
      {"the set call fails", same, 4, "D3DKMTSetProcessSchedulingPriorityClass=0xC0000022",
       "恢复游戏 GPU 优先级失败: 0xC0000022", true, true, 4},
      {"the class cannot be read", same, 4, "D3DKMTGetProcessSchedulingPriorityClass=0xC0000008",
       "D3DKMTGetProcessSchedulingPriorityClass: 0xC0000008", true, true, 4},
  };
  for (const ReplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t pid = start_game(c.class_at_replay);
    GpuPriorityJournal journal{1, {"g1", pid, created_}, "C:\\Games\\g1\\g1.exe", 2, 4, 1772352000};
    c.edit(journal);
    const std::string path = put_journal(journal);
    if (c.fault) faults().arm_from_text(c.fault);
    const GpuJournalReplay result = replay();
    // A fault the replay did not use would otherwise strike in the next row.
    faults().clear();
    if (c.report == nullptr) {
      EXPECT_FALSE(result.report) << *result.report;
    } else {
      ASSERT_TRUE(result.report);
      std::string expected = path + ": " + c.report;
      if (expected.ends_with("*")) {
        expected.pop_back();
        EXPECT_TRUE(result.report->starts_with(expected)) << *result.report;
      } else {
        EXPECT_EQ(*result.report, expected);
      }
    }
    EXPECT_EQ(result.blocking.has_value(), c.blocking);
    if (c.blocking && result.blocking) {
      EXPECT_EQ(result.blocking, result.report);
    }
    EXPECT_EQ(testing::host_file_exists(path), c.kept);
    EXPECT_EQ(gpu_class_of(pid), c.class_after);
    machine().exit_process(pid);
    // A kept journal would be played back again in the next row and add to its report; removing a
    // file that is already gone is no error.
    std::filesystem::remove(host().host_file(path));
  }
}

TEST_F(GpuJournalTest, AJournalOfAnEndedProcessGoesWithoutAnyWrite) {
  const std::uint32_t pid = start_game(4);
  const std::string path = put_journal({1, {"g1", pid, created_}, "C:\\Games\\g1\\g1.exe", 2, 4, 1});
  machine().exit_process(pid);
  // Any class write would fail loudly: none is attempted.
  faults().arm_from_text("D3DKMTSetProcessSchedulingPriorityClass=0xC0000022");
  EXPECT_FALSE(replay().report);
  EXPECT_FALSE(testing::host_file_exists(path));
  EXPECT_TRUE(faults().check("D3DKMTSetProcessSchedulingPriorityClass")) << "the armed failure is still unused";
}

TEST_F(GpuJournalTest, OnlyJsonFilesAreReplayedAndTheirFailuresAreJoined) {
  EXPECT_FALSE(replay().report) << "no folder at all is nothing to restore";
  const std::uint32_t pid = start_game(4);
  const std::string leftover = folder() + "\\g1-" + std::to_string(pid) + "-" + std::to_string(created_) + ".json.tmp";
  // Name and content are valid apart from the extension: played back, this would set the game from
  // 4 to 2.
  testing::write_host_file(leftover, json::to_pretty(GpuPriorityJournal{1, {"g1", pid, created_}, "C:\\Games\\g1\\g1.exe", 2, 4, 1}));
  EXPECT_FALSE(replay().report);
  EXPECT_TRUE(testing::host_file_exists(leftover));
  EXPECT_EQ(gpu_class_of(pid), 4u) << "a temporary file is never played back";

  const std::string broken = folder() + "\\g1-1-1.json";
  testing::write_host_file(broken, "{ not json");
  const std::string elsewhere = put_journal({1, {"g1", pid, created_}, "D:\\g1.exe", 2, 4, 1});
  const GpuJournalReplay result = replay();
  ASSERT_TRUE(result.report);
  const std::string mismatch = elsewhere + ": 恢复目标路径与事务日志不一致，保留日志";
  const auto split = result.report->find("; " + elsewhere);
  const auto first = result.report->find(mismatch);
  ASSERT_NE(first, std::string::npos) << *result.report;
  // The two reports may come in either order, so the other one is what stands before "; " and the
  // mismatch, or what follows the mismatch and its two-character separator.
  const std::string other = split != std::string::npos ? result.report->substr(0, split)
                                                       : result.report->substr(mismatch.size() + 2);
  EXPECT_TRUE(other.starts_with(broken + ": ")) << *result.report;
  EXPECT_EQ(result.blocking, mismatch) << "an unreadable journal is reported, never blocking";
  EXPECT_TRUE(testing::host_file_exists(broken));
  EXPECT_TRUE(testing::host_file_exists(elsewhere));
}

}  // namespace
}  // namespace kova::games::gpu_priority
