// Background hard isolation through the governor stand-in's background calls: what
// an isolation writes to a process and into its snapshot, what the check and the
// restores then find, and which snapshot files are left, against processes on the
// simulated machine and outside programs that move them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "games/background/background_isolation.h"
#include "games/background/background_snapshot.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "support/runtime_drive/drive_script.h"

namespace kova::games::background {
namespace {

using Ids = std::vector<std::uint32_t>;
using platform::sim::MachineState;

constexpr std::uint64_t kAll = 0xFFFF;      // every processor of the default machine
// Id 256 + n is logical processor n on this machine, so 264 and 265 are bits 8 and 9: 0x100 |
// 0x200 = 0x300.
constexpr std::uint64_t kTarget = 0x300;    // CPU Sets 264 and 265
// Descending on purpose: the snapshot keeps the applied ids in this order but sorts the original
// ones, and an ascending pair would not show the difference.
const Ids kBackground = {265, 264};         // in the caller's order
constexpr const char* kOutside = "后台调度已被其他程序修改，停止覆盖并保留快照";
constexpr const char* kAccessDenied = "拒绝访问。 (0x80070005)";

json::Value id_list(const Ids& ids) {
  json::Value list = json::Value::array();
  for (auto id : ids) list.push_back(id);
  return list;
}

// Starts and moves processes on the simulated machine and sends the background calls as scripts of
// one step. An instance is named by pid and creation time together, both in the key a call takes
// and in the snapshot's file name, so the helpers look the creation time up on the machine.
class BackgroundIsolationTest : public testing::GamesTest {
 public:  // the stories reach the helpers too
  // The clock moves on a second after the creation time is taken, so the next process gets a
  // different one even under the same pid; the reuse test rests on that. With pid 0 the machine
  // picks the pid.
  std::uint32_t start(const std::string& name, Ids ids = {}, std::uint64_t mask = kAll, std::uint32_t pid = 0) {
    platform::sim::SimProcess process;
    process.exe_name = name;
    process.image_path = "C:\\Tools\\" + name;
    process.creation_filetime = clock_.precise_filetime();
    process.default_cpu_sets = std::move(ids);
    process.affinity_mask = mask;
    clock_.advance(std::chrono::seconds(1));
    return pid == 0 ? machine().start_process(process) : machine().start_process_with_pid(pid, process);
  }
  // Passes f the running instance of the pid and skips ended ones. If none runs, the test is
  // marked failed and f gets a default process, so that there is still a value to return.
  template <class F>
  auto with_process(std::uint32_t pid, F f) {
    return machine().with_state([&](const MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid && p.exit_filetime == 0) return f(p);
      ADD_FAILURE() << "no process " << pid;
      return f(platform::sim::SimProcess{});
    });
  }
  std::uint64_t created(std::uint32_t pid) {
    return with_process(pid, [](const auto& p) { return p.creation_filetime; });
  }
  Ids ids_of(std::uint32_t pid) {
    return with_process(pid, [](const auto& p) { return p.default_cpu_sets; });
  }
  // A process without a mask of its own counts as allowed on every processor.
  std::uint64_t mask_of(std::uint32_t pid) {
    return with_process(pid, [](const auto& p) { return p.affinity_mask.value_or(kAll); });
  }
  // Plays the other program: both values go straight into the machine's state, past the calls
  // under test, and no snapshot learns of it.
  void move(std::uint32_t pid, Ids ids, std::uint64_t mask) {
    machine().mutate([&](MachineState& s) {
      for (auto& p : s.processes) {
        if (p.pid == pid && p.exit_filetime == 0) {
          p.default_cpu_sets = ids;
          p.affinity_mask = mask;
        }
      }
    });
  }
  std::string folder() { return data_file("background-snapshots"); }
  // Lists the folder on the host's disk, so faults armed for the simulated calls are not met here.
  // A folder not yet created counts as empty, and the names are sorted because directory_iterator
  // promises no order.
  std::vector<std::string> snapshots() {
    std::vector<std::string> found;
    if (!testing::host_file_exists(folder())) return found;
    for (const auto& e : std::filesystem::directory_iterator(host().host_file(folder()))) found.push_back(e.path().filename().string());
    std::ranges::sort(found);
    return found;
  }
  // Works only while the process runs, since the creation time in the file name comes from the
  // machine.
  ProcessSnapshot snapshot_of(std::uint32_t pid) {
    auto read = json::decode_text<ProcessSnapshot>(
        testing::read_host_file(folder() + "\\" + std::to_string(pid) + "-" + std::to_string(created(pid)) + ".json"));
    EXPECT_TRUE(read) << read.error().message;
    return read ? *read : ProcessSnapshot{};
  }

  // One background call through the stand-in; its answer.
  json::Value call(json::Value step) {
    step.push("op", "background");
    // The control gets the fixture's faults, and the script holds this single step, so its answer
    // is the one at index 0.
    platform::sim::SimControl control(machine(), &faults());
    json::Value script = json::Value::array();
    script.push_back(std::move(step));
    auto answers = testing::run_drive_script(
        context(), [&control](const std::string& r) { return control.handle(r); }, script);
    EXPECT_TRUE(answers) << answers.error().message;
    return answers ? *answers->at(0) : json::Value();
  }
  static json::Value process(const std::string& name, std::uint32_t pid) {
    return json::Value::object({{"exe_name", name}, {"pid", pid}});
  }
  // Reads the creation time of whatever runs under the pid now. A test that needs the key of an
  // ended or replaced instance has to take it beforehand.
  json::Value key(std::uint32_t pid) {
    return json::Value::object({{"creation_time", created(pid)}, {"pid", pid}});
  }
  // Sends no expected creation time; the one test that needs it builds its call by hand.
  json::Value apply(const std::string& name, std::uint32_t pid, const Ids& ids = kBackground) {
    return call(json::Value::object({{"call", "apply"}, {"process", process(name, pid)}, {"cpu_set_ids", id_list(ids)}}));
  }
  json::Value check(const std::string& name, std::uint32_t pid, json::Value at) {
    return call(json::Value::object({{"call", "check"}, {"process", process(name, pid)}, {"key", std::move(at)}}));
  }
  json::Value restore(const std::string& name, json::Value at) {
    return call(json::Value::object({{"call", "restore"}, {"key", std::move(at)}, {"process_name", name}}));
  }
  json::Value restore_all(std::vector<std::string> names) {
    json::Value list = json::Value::array();
    for (auto& n : names) list.push_back(n);
    return call(json::Value::object({{"call", "restore_all"}, {"names", std::move(list)}}));
  }
  // "-" for success.
  static std::string error_of(const json::Value& answer) {
    const json::Value* error = answer.find("error");
    return error != nullptr && error->as_string() ? *error->as_string() : "-";
  }
};

// One process instance: where it starts, what the caller asks, what another program
// does after the isolation, and what the snapshot, the check, the restore and the
// disk then show.
struct IsolationStory {
  const char* name;
  Ids start_ids;
  std::uint64_t start_mask;
  Ids background;
  const char* fault;  // armed before the isolation
  std::string apply_error;
  bool changed;
  std::function<void(BackgroundIsolationTest&, std::uint32_t)> outside;
  // The check and the restore run only if the isolation succeeded, so stories with an apply error
  // leave these two texts empty and they are not compared.
  std::string check_error;
  std::string restore_error;
  std::size_t files_left;
  // Ids in the order the restore writes them, which is ascending: a start of {258, 257} ends as
  // {257, 258}.
  Ids final_ids;
  std::uint64_t final_mask;
};

// The rows show the order of an isolation: the snapshot is written, the CPU Sets are cleared, then
// the mask is set. If clearing is refused, the snapshot is already on disk and the process is as
// it was. If the mask is refused, the CPU Sets are put back and the snapshot is deleted; if that
// fails as well, the process is left without CPU Sets and the snapshot stays as the only record of
// 257 and 258.
TEST_F(BackgroundIsolationTest, IsolateCheckAndRestoreOneProcess) {
  auto none = [](BackgroundIsolationTest&, std::uint32_t) {};
  auto outside_mask = [](BackgroundIsolationTest& t, std::uint32_t pid) { t.move(pid, {}, 0x3); };
  // NoWriteNeeded starts without CPU Sets and at mask 0x300, which is already the goal, so changed
  // is false, yet a snapshot is still written and later removed by the restore. In
  // FewerThanTwoExpressible id 999 belongs to no processor, which leaves 264 alone, one short of
  // the two required.
  const IsolationStory stories[] = {
      {"NoWriteNeeded", {}, kTarget, kBackground, nullptr, "-", false, none, "-", "-", 0, {}, kTarget},
      {"OutsideCpuSetsGoAndComeBack", {258, 257}, 0xFF, kBackground, nullptr, "-", true, none, "-", "-", 0,
       {257, 258}, 0xFF},
      {"FewerThanTwoExpressible", {}, kAll, {264, 999}, nullptr,
       "后台硬隔离不可用: 硬亲和性验证至少需要 2 个可表达的逻辑处理器", false, none, "", "", 0, {}, kAll},
      {"OutsideMask", {}, kAll, kBackground, nullptr, "-", true, outside_mask,
       "后台硬亲和性已被其他程序修改，停止覆盖并保留快照", kOutside, 1, {}, 0x3},
      {"MaskWriteFailsAndCpuSetsComeBackAtOnce", {257, 258}, kAll, kBackground, "SetProcessAffinityMask=5",
       std::string("设置后台进程硬亲和性失败: ") + kAccessDenied, false, none, "", "", 0, {257, 258}, kAll},
      {"FailedWriteBackKeepsTheSnapshot", {257, 258}, kAll, kBackground,
       "SetProcessAffinityMask=5,SetProcessDefaultCpuSets=5@1",
       std::string("设置后台进程硬亲和性失败: ") + kAccessDenied + "; 设置进程 CPU Sets 失败", false, none, "", "", 1,
       {}, kAll},
      {"ClearingRefusedKeepsTheSnapshotUntouchedProcess", {257}, kAll, kBackground, "SetProcessDefaultCpuSets=5",
       "设置进程 CPU Sets 失败", false, none, "", "", 1, {257}, kAll},
  };
  for (const auto& s : stories) {
    SCOPED_TRACE(s.name);
    // Emptied for each story, so that files_left counts this story's snapshot alone.
    testing::remove_tree(host().host_file(folder()));
    const std::uint32_t pid = start("Helper.EXE", s.start_ids, s.start_mask);
    if (s.fault != nullptr) faults().arm_from_text(s.fault);
    // The name varies in letter case and by a leading space across the three calls. The snapshot
    // holds it trimmed and in lower case, and the calls must still match it.
    const json::Value applied = apply(" Helper.EXE", pid, s.background);
    // Faults hold for the isolation only; the check and the restore below meet a machine that
    // works.
    faults().clear();
    EXPECT_EQ(error_of(applied), s.apply_error);
    if (s.apply_error == "-") {
      EXPECT_EQ(*applied.find("changed")->as_bool(), s.changed);
      EXPECT_EQ(json::write_compact(*applied.find("key")), json::write_compact(key(pid)));
      const ProcessSnapshot snapshot = snapshot_of(pid);
      Ids ascending = s.start_ids;
      std::ranges::sort(ascending);
      EXPECT_EQ(snapshot.process_name, "helper.exe");
      EXPECT_EQ(snapshot.original_cpu_set_ids, ascending);
      EXPECT_EQ(snapshot.applied_cpu_set_ids, s.background);
      EXPECT_EQ(snapshot.original_affinity, s.start_mask);
      EXPECT_EQ(snapshot.applied_affinity, kTarget);
      // The mask alone confines the process. Its CPU Sets are cleared, and the background ids are
      // merely recorded in the snapshot.
      EXPECT_EQ(ids_of(pid), Ids{});
      EXPECT_EQ(mask_of(pid), kTarget);
      s.outside(*this, pid);
      EXPECT_EQ(error_of(check("helper.exe", pid, key(pid))), s.check_error);
      EXPECT_EQ(error_of(restore("HELPER.exe", key(pid))), s.restore_error);
    }
    EXPECT_EQ(snapshots().size(), s.files_left);
    EXPECT_EQ(ids_of(pid), s.final_ids);
    EXPECT_EQ(mask_of(pid), s.final_mask);
    machine().exit_process(pid);
  }
}

// Where a crash or a refused write can leave an isolated process, and what the restore
// then does: both of our own half steps are finished, anything else is another
// program's choice and stays, with its snapshot.
TEST_F(BackgroundIsolationTest, ARestoreFinishesOurOwnHalfStepsAndLeavesOutsideChanges) {
  const Ids original = {257, 258};
  struct Placement {
    const char* name;
    Ids ids;
    std::uint64_t mask;
    std::string restore_error;
  };
  // A half step has no CPU Sets and the original mask, because an isolation clears the CPU Sets
  // before it sets the mask and a restore puts the mask back before the CPU Sets. Original CPU
  // Sets under the applied mask therefore arise from neither order and count as an outside change.
  const Placement placements[] = {
      {"Applied", {}, kTarget, "-"},
      {"CpuSetsClearedMaskNotYetSet", {}, kAll, "-"},  // also: the restore's mask back, CPU Sets not yet
      {"Original", original, kAll, "-"},
      {"CpuSetsBackUnderTheAppliedMask", original, kTarget, kOutside},
      {"OutsideMask", {}, 0x3, kOutside},
  };
  for (const auto& placement : placements) {
    SCOPED_TRACE(placement.name);
    const std::uint32_t pid = start("a.exe", original);
    ASSERT_EQ(error_of(apply("a.exe", pid)), "-");
    move(pid, placement.ids, placement.mask);
    EXPECT_EQ(error_of(restore("a.exe", key(pid))), placement.restore_error);
    const bool restored = placement.restore_error == "-";
    EXPECT_EQ(snapshots().size(), restored ? 0u : 1u);
    EXPECT_EQ(ids_of(pid), restored ? original : placement.ids);
    EXPECT_EQ(mask_of(pid), restored ? kAll : placement.mask);
    machine().exit_process(pid);
    testing::remove_tree(host().host_file(folder()));
  }
  // Isolating again over a half step finishes it first and takes the true original.
  const std::uint32_t pid = start("a.exe", original);
  ASSERT_EQ(error_of(apply("a.exe", pid)), "-");
  move(pid, {}, kAll);
  ASSERT_EQ(error_of(apply("a.exe", pid)), "-");
  // Had the half step been taken for the original, no ids would be recorded here and 257 and 258
  // would be lost for good.
  EXPECT_EQ(snapshot_of(pid).original_cpu_set_ids, original);
  EXPECT_EQ(mask_of(pid), kTarget);
}

// A snapshot folder or file that cannot be read — refused, or held for a moment by a
// scanner — may hold the only record of a confined process: the call fails and changes
// nothing. Only what is not there is absent.
TEST_F(BackgroundIsolationTest, ASnapshotThatCannotBeReadIsNeverTakenForNone) {
  using platform::win32::kFileNotFound;
  using platform::win32::kPathNotFound;
  using platform::win32::kSharingViolation;
  constexpr std::uint32_t kDenied = platform::win32::kAccessDenied;
  struct Case {
    const char* name;
    const char* operation;
    std::uint32_t code;
    bool isolate_again;  // else restore all
    std::string error;   // "-" for success, else how it starts or what it holds
  };
  const Case cases[] = {
      {"ListingNoFolder", "FindFirstFileW", kPathNotFound, false, "-"},
      {"ListingRefused", "FindFirstFileW", kDenied, false, "读取后台快照目录失败: "},
      {"ListingHeld", "FindFirstFileW", kSharingViolation, false, "读取后台快照目录失败: "},
      {"FileGoneSinceTheListing", "ReadFile", kFileNotFound, false, "-"},
      {"FileRefused", "ReadFile", kDenied, false, ".json 读取失败: "},
      {"FileHeld", "ReadFile", kSharingViolation, false, ".json 读取失败: "},
      {"QueryRefused", "GetFileAttributesExW", kDenied, true, "读取后台快照失败: "},
      {"QueryHeld", "GetFileAttributesExW", kSharingViolation, true, "读取后台快照失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t pid = start("a.exe", {257});
    ASSERT_EQ(error_of(apply("a.exe", pid)), "-");
    const std::string path = folder() + "\\" + std::to_string(pid) + "-" + std::to_string(created(pid)) + ".json";
    // Kept to show below that the file was neither rewritten nor replaced.
    const std::string before = testing::read_host_file(path);
    faults().fail_next(c.operation, c.code);
    // Taking the unread snapshot for absent would do harm in both calls: a second isolation would
    // record the confined state, no ids and 0x300, as the original, and a restore of all would
    // report success with the process still confined.
    const std::string error = error_of(c.isolate_again ? apply("a.exe", pid, {266, 267}) : restore_all({}));
    faults().clear();
    if (c.error == "-") {
      EXPECT_EQ(error, "-");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_NE(error.find("(os error " + std::to_string(c.code) + ")"), std::string::npos) << error;
    }
    // Holds for the rows that succeed too: a folder or file reported as not found leaves the
    // restore nothing to do, so the process stays as isolated and the file on the host stays as
    // written.
    EXPECT_EQ(testing::read_host_file(path), before);
    EXPECT_EQ(ids_of(pid), Ids{});
    EXPECT_EQ(mask_of(pid), kTarget);
    if (!c.isolate_again) {
      // The exit asks the same folder whether isolation may still be in force.
      faults().fail_next(c.operation, c.code);
      // What cannot be read counts as kept. Only the two not-found codes let the answer be false.
      EXPECT_EQ(background_snapshots_kept(context()), c.error != "-");
      faults().clear();
    }
    machine().exit_process(pid);
    testing::remove_tree(host().host_file(folder()));
  }
}

TEST_F(BackgroundIsolationTest, ARefusedIsolationWritesNothing) {
  const std::uint32_t pid = start("a.exe", {257});
  // One unit past the real creation time is enough to make this another instance than the caller
  // meant.
  auto changed_time = call(json::Value::object({{"call", "apply"}, {"process", process("a.exe", pid)},
                                                {"cpu_set_ids", id_list(kBackground)},
                                                {"expected_creation_time", created(pid) + 1}}));
  EXPECT_EQ(error_of(changed_time), "PID 创建时间已变化");
  // One processor in a second group is enough for the refusal, since an affinity mask names
  // processors of a single group.
  machine().mutate([](MachineState& s) {
    s.cpu_sets.back().group = 1;
    s.cpu_sets.back().logical_index = 0;
  });
  EXPECT_EQ(error_of(apply("a.exe", pid)), "后台硬隔离不可用: 多处理器组系统不能由单个硬亲和性掩码完整表达");
  // Both refusals come before the first write, so there is neither a file nor a change to the
  // process.
  EXPECT_TRUE(snapshots().empty());
  EXPECT_EQ(ids_of(pid), Ids{257});
  EXPECT_EQ(mask_of(pid), kAll);
}

TEST_F(BackgroundIsolationTest, IsolatingAgainGoesThroughAFullRestoreOrIsRefused) {
  const std::uint32_t pid = start("a.exe", {257});
  ASSERT_EQ(error_of(apply("a.exe", pid)), "-");
  // A minute passes so that saved_at tells the renewed snapshot from the first one.
  clock_.advance(std::chrono::seconds(60));
  // Applied: the old snapshot is restored, a new one taken from the restored values.
  const json::Value again = apply("a.exe", pid, {266, 267});
  ASSERT_EQ(error_of(again), "-");
  EXPECT_TRUE(*again.find("changed")->as_bool());
  // The originals must be 257 and all processors, not the empty ids and 0x300 the first isolation
  // left behind. Ids 266 and 267 are processors 10 and 11, so the new mask is 0x400 | 0x800 =
  // 0xC00.
  const ProcessSnapshot renewed = snapshot_of(pid);
  EXPECT_EQ(renewed.original_cpu_set_ids, Ids{257});
  EXPECT_EQ(renewed.original_affinity, kAll);
  EXPECT_EQ(renewed.applied_affinity, 0xC00u);
  EXPECT_EQ(renewed.saved_at, unix_seconds(platform().clock));
  EXPECT_EQ(mask_of(pid), 0xC00u);

  // Original state under a snapshot (the first isolation needed no write): refused,
  // and a restore settles it without writing.
  const std::uint32_t idle = start("b.exe", {}, kTarget);
  // This one starts at the target mask, so its original and applied values are the same. The call
  // reports no change but leaves a snapshot, and that is what the next call runs into.
  ASSERT_FALSE(*apply("b.exe", idle).find("changed")->as_bool());
  EXPECT_EQ(error_of(apply("b.exe", idle)), "后台调度快照仍由其他状态占用，停止覆盖");
  EXPECT_EQ(snapshots().size(), 2u);
  EXPECT_EQ(error_of(restore("b.exe", key(idle))), "-");
  EXPECT_EQ(snapshots().size(), 1u);
  EXPECT_EQ(mask_of(idle), kTarget);
}

TEST_F(BackgroundIsolationTest, AReusedPidIsReportedAndItsSnapshotDroppedWithoutTouchingTheNewcomer) {
  const std::uint32_t pid = start("a.exe", {257});
  ASSERT_EQ(error_of(apply("a.exe", pid)), "-");
  // Taken while the first instance runs; after the reuse key(pid) would give the newcomer's
  // creation time.
  const json::Value old_key = key(pid);
  // Same pid and same name, so only the creation time can tell the two apart.
  ASSERT_EQ(start("a.exe", {258}, 0xF0, pid), pid);
  EXPECT_EQ(error_of(check("a.exe", pid, old_key)), "PID 已复用");
  // The instance the key names is gone, so there is nothing to write back: the restore succeeds
  // and just deletes the file.
  EXPECT_EQ(error_of(restore("a.exe", old_key)), "-");
  EXPECT_TRUE(snapshots().empty());
  EXPECT_EQ(ids_of(pid), Ids{258});
  EXPECT_EQ(mask_of(pid), 0xF0u);
}

TEST_F(BackgroundIsolationTest, RestoringOneWhoseProcessEndedDeletesItsSnapshot) {
  const std::uint32_t pid = start("a.exe");
  ASSERT_EQ(error_of(apply("a.exe", pid)), "-");
  // Read before the exit, because the lookup finds running processes only.
  const json::Value at = key(pid);
  machine().exit_process(pid);
  EXPECT_EQ(error_of(restore("a.exe", at)), "-");
  EXPECT_TRUE(snapshots().empty());
  // No snapshot means nothing to restore, which is a success, so a restore may be repeated.
  EXPECT_EQ(error_of(restore("a.exe", at)), "-");  // already gone
}

TEST_F(BackgroundIsolationTest, RestoringAllByNameSetAndJoiningFailures) {
  const std::uint32_t a = start("a.exe", {257});
  const std::uint32_t b = start("b.exe");
  const std::uint32_t gone = start("c.exe");
  for (auto [name, pid] : {std::pair{"a.exe", a}, {"b.exe", b}, {"c.exe", gone}}) {
    ASSERT_EQ(error_of(apply(name, pid)), "-");
  }
  machine().exit_process(gone);
  // A file that does not parse stays in the folder through every restore below, and its presence
  // does not keep the others from being restored.
  testing::write_host_file(folder() + "\\junk.json", "{");
  EXPECT_EQ(error_of(restore_all({"A.exe"})), "-");  // letter case differs: no match
  // The snapshots of a, b and c, and the junk file.
  EXPECT_EQ(snapshots().size(), 4u);
  // A snapshot is taken whatever its file name; its twin then finds "a" original.
  testing::write_host_file(folder() + "\\renamed",
                           testing::read_host_file(folder() + "\\" + std::to_string(a) + "-" +
                                                   std::to_string(created(a)) + ".json"));
  // Two files now describe process a, and both must go, whichever is met first. The snapshot of
  // c.exe goes without a write, since its process has ended.
  EXPECT_EQ(error_of(restore_all({"a.exe", "c.exe"})), "-");
  EXPECT_EQ(ids_of(a), Ids{257});
  EXPECT_EQ(mask_of(a), kAll);
  // b.exe was not among the names, so its snapshot is left alone.
  EXPECT_EQ(snapshots(), (std::vector<std::string>{std::to_string(b) + "-" + std::to_string(created(b)) + ".json",
                                                   "junk.json"}));

  const std::uint32_t d = start("d.exe");
  ASSERT_EQ(error_of(apply("d.exe", d)), "-");
  move(b, {}, 0x3);
  move(d, {}, 0x5);
  // An empty list takes every snapshot. The failure of one does not stop the next, and the
  // messages are joined in the order the folder is listed, which is not fixed, so both orders
  // pass.
  const std::string joined = error_of(restore_all({}));
  EXPECT_TRUE(joined == std::string("b.exe: ") + kOutside + "; d.exe: " + kOutside ||
              joined == std::string("d.exe: ") + kOutside + "; b.exe: " + kOutside)
      << joined;
  EXPECT_EQ(snapshots().size(), 3u);

  // Without a process list nothing can be told gone: every snapshot stays.
  move(b, {}, kTarget);
  faults().fail_next("CreateToolhelp32Snapshot", 5);
  // b.exe is back at its applied mask, so a restore that went ahead would lift it; 0x300 below
  // shows that none was tried. rfind from position 0 tests for the prefix, as the system's error
  // text follows it.
  EXPECT_EQ(error_of(restore_all({})).rfind("无法读取进程列表，不能确认恢复目标是否已退出: ", 0), 0u);
  EXPECT_EQ(snapshots().size(), 3u);
  EXPECT_EQ(mask_of(b), kTarget);
}

TEST_F(BackgroundIsolationTest, WithoutAppdataTheSnapshotsLieBelowTheWorkingDirectory) {
  platform().environment.unset_var("APPDATA");
  const std::uint32_t pid = start("a.exe", {257});
  ASSERT_EQ(error_of(apply("a.exe", pid)), "-");
  EXPECT_EQ(error_of(check("a.exe", pid, key(pid))), "-");
  // The usual folder stays empty while the check and the restore still find the snapshot, so all
  // three calls agree on the other place.
  EXPECT_TRUE(snapshots().empty());
  EXPECT_EQ(error_of(restore_all({})), "-");
  EXPECT_EQ(ids_of(pid), Ids{257});
  EXPECT_EQ(mask_of(pid), kAll);
}

TEST_F(BackgroundIsolationTest, SnapshotValuesAreCheckedBeforeTheyAreWrittenBack) {
  const std::uint32_t pid = start("a.exe");
  const std::string path = folder() + "\\" + std::to_string(pid) + "-" + std::to_string(created(pid)) + ".json";
  struct Case {
    const char* name;
    std::optional<std::uint64_t> original_affinity;
    Ids original_ids;
  };
  // With 16 processors the highest bit is 15, so 0x1'0000 is the first one outside. In the last
  // row 257 is valid and 9 is not: one unknown id spoils the whole list.
  const Case cases[] = {{"ZeroMask", 0, {}}, {"MaskOutsideTheSystem", 0x1'0000, {}}, {"UnknownId", kAll, {257, 9}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The process has to stand at the applied values, or the restore would stop at an outside
    // change before it looked at the original ones.
    move(pid, {}, kTarget);
    const ProcessSnapshot forged{pid, created(pid), "a.exe", c.original_ids, kBackground, c.original_affinity,
                                 kTarget, 0};
    // No isolation ran here; the snapshot is put under the very name that the restore derives from
    // the key.
    testing::write_host_file(path, json::to_pretty(forged));
    EXPECT_EQ(error_of(restore("a.exe", key(pid))), "事务日志记录的原值无效，保留日志");
    EXPECT_EQ(mask_of(pid), kTarget);
    EXPECT_EQ(snapshots().size(), 1u);
  }
  // By CPU Sets alone: only the ids go back, and the check refuses such a snapshot.
  move(pid, {264, 265}, 0xF);
  testing::write_host_file(path, json::to_pretty(ProcessSnapshot{pid, created(pid), "a.exe", {257}, {264, 265},
                                                                 std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(error_of(check("a.exe", pid, key(pid))), "后台快照缺少硬亲和性目标，请先恢复旧快照");
  EXPECT_EQ(error_of(restore("a.exe", key(pid))), "-");
  EXPECT_EQ(ids_of(pid), Ids{257});
  EXPECT_EQ(mask_of(pid), 0xFu);
  EXPECT_TRUE(snapshots().empty());
}

}  // namespace
}  // namespace kova::games::background
