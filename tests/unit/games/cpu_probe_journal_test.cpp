// The CPU plan probe's journal: its two forms on disk, and what the recovery pass
// does with each journal and the game it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "games/probes/cpu_probe_journal.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::games::probes {
namespace {

using Ids = std::vector<std::uint32_t>;
using platform::sim::MachineState;

// Each test places games on the simulated machine and journals in the probe folder, then runs the
// recovery and looks at both sides: which files are left, and where the games stand. Paths are
// kept in their Windows form, because the recovery's messages name the journals that way.
class CpuProbeJournalTest : public testing::GamesTest {
 protected:
  // The creation time comes from the fixture's clock. Together with the pid it identifies one
  // instance, so a journal must carry both to match.
  std::uint32_t start_game(Ids ids, std::uint64_t mask) {
    platform::sim::SimProcess process;
    process.exe_name = "g1.exe";
    process.image_path = "C:\\Games\\g1\\g1.exe";
    process.creation_filetime = clock_.precise_filetime();
    process.default_cpu_sets = std::move(ids);
    process.affinity_mask = mask;
    return machine().start_process(process);
  }
  // Runs f on the process with this pid while the machine state is held. The fallback on an empty
  // SimProcess gives the lambda the same return type on both paths, and makes a missing pid read
  // as default values.
  template <class F>
  auto of(std::uint32_t pid, F f) {
    return machine().with_state([&](const MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return f(p);
      return f(platform::sim::SimProcess{});
    });
  }
  std::uint64_t created(std::uint32_t pid) { return of(pid, [](const auto& p) { return p.creation_filetime; }); }
  // The folder has to exist before the write. The returned path can be compared directly with the
  // text of a recovery error.
  std::string put(const std::string& name, const std::string& text) {
    const std::string folder = data_file(std::string(kCpuProbeFolder));
    std::filesystem::create_directories(host().host_file(folder));
    testing::write_host_file(folder + "\\" + name, text);
    return folder + "\\" + name;
  }
  // The recovery takes the held guard as an argument, so the runtime write lock is taken first and
  // kept until the call returns.
  Result<void> recover() {
    const RuntimeWriteGuard held(state_.runtime_write_lock);
    return restore_cpu_probe_journal(context(), held);
  }
};

TEST_F(CpuProbeJournalTest, TheRecordIsWrittenTaggedAndReadInBothForms) {
  // The mask 0xF0 must come out as decimal 240 in the text below.
  const CpuProbeJournal journal{1, "g1", 42, 7, CpuProbeKind::hard_affinity, {CpuProbeKind::hard_affinity, {}, 0xF0}, 9};
  // Only the field that belongs to the kind is written: an original of kind hard_affinity has a
  // mask and no ids.
  EXPECT_EQ(json::write_compact(json::encode(journal)),
            R"({"schema":1,"game_id":"g1","pid":42,"creation_time":7,"capability":"hard_affinity",)"
            R"("original":{"kind":"hard_affinity","mask":240},"saved_at":9})");
  auto path = cpu_probe_journal_path(platform().environment, "g1", 42, CpuProbeKind::cpu_sets);
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->ends_with("runtime-probe-journal\\g1-42-cpu_sets.json")) << *path;

  // In the positional form the values stand in field order, and the nested array's second element
  // is read by its kind: here a list of ids, since the kind is cpu_sets.
  auto positional = json::decode_text<CpuProbeJournal>(R"([1,"g1",42,7,"cpu_sets",["cpu_sets",[258,259]],9])");
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(positional->original.ids, (Ids{258, 259}));
  struct Refused {
    const char* text;
    // A piece the decoding error must contain, so that a refusal for another reason does not pass.
    const char* names;
  } refused[] = {
      {R"({"schema":1,"game_id":"g1","pid":1,"creation_time":1,"capability":"cpu_sets","original":{"kind":"cpu_sets","ids":[]}})",
       "saved_at"},
      {R"({"schema":1,"game_id":"g1","pid":1,"creation_time":1,"capability":"cpu_sets","original":{"kind":"affinity","mask":3},"saved_at":1})",
       "`cpu_sets` or `hard_affinity`"},
      {R"({"schema":1,"game_id":"g1","pid":1,"creation_time":1,"capability":"cpu_sets","original":{"kind":"cpu_sets"},"saved_at":1})",
       "ids"},
  };
  // The first text lacks saved_at, the second has the unknown kind "affinity", and the third is of
  // kind cpu_sets but brings no ids.
  for (const auto& r : refused) {
    auto decoded = json::decode_text<CpuProbeJournal>(r.text);
    ASSERT_FALSE(decoded) << r.text;
    EXPECT_NE(decoded.error().message.find(r.names), std::string::npos) << decoded.error().message;
  }
}

TEST_F(CpuProbeJournalTest, TheRecoveryPutsThePlanBackOrKeepsTheJournalWithItsReason) {
  const auto sets = start_game({256, 257}, 0xFFFF);
  const auto hard = start_game({}, 0x3);
  const auto reused = start_game({256, 257}, 0xFFFF);
  // The capability is cpu_sets even when the original is a mask, so the result for the masked game
  // shows that the original's own kind decides what is written back.
  auto journal = [&](std::uint32_t pid, std::uint64_t creation, const std::string& original, std::uint32_t schema = 1) {
    return R"({"schema":)" + std::to_string(schema) + R"(,"game_id":"g1","pid":)" + std::to_string(pid) +
           R"(,"creation_time":)" + std::to_string(creation) + R"(,"capability":"cpu_sets","original":)" + original +
           R"(,"saved_at":1})";
  };
  const std::string cleared = put("g1-1-cpu_sets.json", journal(sets, created(sets), R"({"kind":"cpu_sets","ids":[]})"));
  const std::string masked =
      put("g1-2-hard_affinity.json", journal(hard, created(hard), R"({"kind":"hard_affinity","mask":240})"));
  // One tick off the real creation time means the pid has passed to another process. The id 260
  // would show up in the game if the recovery wrote it anyway.
  const std::string other =
      put("g1-3-cpu_sets.json", journal(reused, created(reused) + 1, R"({"kind":"cpu_sets","ids":[260]})"));
  const std::string versioned =
      put("g1-4-cpu_sets.json", journal(sets, created(sets), R"({"kind":"cpu_sets","ids":[]})", 2));
  // 65536 is 0x10000, bit 16, just above the sixteen processors of 0xFFFF.
  const std::string invalid =
      put("g1-5-hard_affinity.json", journal(hard, created(hard), R"({"kind":"hard_affinity","mask":65536})"));
  auto recovered = recover();
  // One unusable journal does not stop the pass: the others are still settled, and the reasons are
  // joined into a single error.
  ASSERT_FALSE(recovered);
  const std::string& items = recovered.error().message;
  EXPECT_NE(items.find(versioned + ": 恢复日志版本不受支持"), std::string::npos) << items;
  EXPECT_NE(items.find(invalid + ": 恢复日志记录的原值无效，保留日志"), std::string::npos) << items;
  EXPECT_NE(items.find("; "), std::string::npos);
  for (const auto& gone : {cleared, masked, other}) EXPECT_FALSE(testing::host_file_exists(gone)) << gone;
  EXPECT_TRUE(testing::host_file_exists(versioned));
  EXPECT_TRUE(testing::host_file_exists(invalid));
  EXPECT_EQ(of(sets, [](const auto& p) { return p.default_cpu_sets; }), Ids{});
  EXPECT_EQ(of(hard, [](const auto& p) { return p.affinity_mask; }), std::optional<std::uint64_t>(0xF0));
  // The journal is gone, yet the ids are the ones the process started with: a stale journal is
  // dropped without a write.
  EXPECT_EQ(of(reused, [](const auto& p) { return p.default_cpu_sets; }), (Ids{256, 257})) << "another process";

  // A write that does not read back keeps the journal.
  std::filesystem::remove(host().host_file(versioned));
  // Both kept journals have to go, or their reasons would appear again in the next error, which
  // must start with the failing one.
  std::filesystem::remove(host().host_file(invalid));
  const std::string failing =
      put("g1-2-hard_affinity.json", journal(hard, created(hard), R"({"kind":"hard_affinity","mask":3})"));
  // The fault hits one call only, so the recovery after it succeeds with the same journal and
  // removes it.
  faults().fail_next("SetProcessAffinityMask", platform::win32::kAccessDenied);
  recovered = recover();
  ASSERT_FALSE(recovered);
  EXPECT_TRUE(recovered.error().message.starts_with(failing + ": 恢复日志中的硬亲和性失败: "))
      << recovered.error().message;
  EXPECT_TRUE(recover());
  EXPECT_FALSE(testing::host_file_exists(failing));

  // The opened game's creation time cannot be read: the journal stays, said once.
  const std::string unread = put("g1-1-cpu_sets.json", journal(sets, created(sets), R"({"kind":"cpu_sets","ids":[]})"));
  faults().fail_next("GetProcessTimes", platform::win32::kAccessDenied, 1);  // the first is the listed check
  recovered = recover();
  ASSERT_FALSE(recovered);
  // The whole message is compared. 0x80070005 is Win32 error 5, access denied, in its HRESULT
  // form.
  EXPECT_EQ(recovered.error().message, unread + ": 读取游戏进程创建时间失败: 拒绝访问。 (0x80070005)");
  EXPECT_TRUE(testing::host_file_exists(unread));
}

}  // namespace
}  // namespace kova::games::probes
