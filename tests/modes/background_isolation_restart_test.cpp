// A stand-in run that dies in the middle of a background isolation or of its restore
// leaves the process half-way; the snapshot written before the first change is all the
// next process needs to put it back, also when the cut fell between the two writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "games/background/background_snapshot.h"
#include "json/json.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"
#include "modes/runtime_drive_run.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using platform::sim::SimHost;

TEST(BackgroundIsolationRestartTest, ACrashAnywhereInTheIsolationOrItsRestoreIsUndoneByTheNextRestoreAll) {
  struct Cut {
    const char* name;
    bool applied_first;  // a clean isolation runs before the cut one
    std::string cut_call;
    std::string crash;
    bool mask_applied;  // where the cut leaves the mask: the applied one, else the original
  };
  const std::string restore_all = R"({"op":"background","call":"restore_all","names":[]})";
  const Cut cuts[] = {
      // The first mask read is the snapshot's, the second the read-back after the write.
      {"MaskSetNotReadBack", false, "", "crash:GetProcessAffinityMask@1", true},
      {"CpuSetsClearedMaskNotSet", false, "", "crash:SetProcessAffinityMask@0", false},
      {"RestoreMaskBackCpuSetsNot", true, restore_all, "crash:SetProcessDefaultCpuSets@0", false},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const std::string root = testing::make_scratch_folder("bir");
    std::uint32_t pid = 0;
    std::string snapshot;
    {
      auto host = SimHost::open({.root = root});
      ASSERT_TRUE(host);
      platform::sim::SimProcess helper;
      helper.exe_name = "Helper.exe";
      helper.image_path = "C:\\Tools\\Helper.exe";
      helper.creation_filetime = (*host)->platform().clock.precise_filetime();
      helper.default_cpu_sets = {257};
      pid = (*host)->machine().start_process(helper);
      snapshot = (*host)->appdata_folder() + "/Brumel/background-snapshots/" + std::to_string(pid) + "-" +
                 std::to_string(helper.creation_filetime) + ".json";
    }
    auto drive = [&](const std::string& script) { return testing::run_runtime_drive(root, script); };
    auto helper = [&] {
      for (const auto& p : testing::read_machine(root).processes)
        if (p.pid == pid) return p;
      return platform::sim::SimProcess{};
    };
    const std::string apply = R"({"op":"background","call":"apply","process":{"exe_name":"Helper.exe","pid":)" +
                              std::to_string(pid) + R"(},"cpu_set_ids":[264,265]})";
    if (cut.applied_first) {
      ASSERT_EQ(drive("[" + apply + "]").first, 0);
    }

    const auto [killed, nothing] = drive(R"([{"op":"sim","request":{"op":"fault","spec":")" + cut.crash + R"("}},)" +
                                         (cut.cut_call.empty() ? apply : cut.cut_call) + "]");
    ASSERT_EQ(killed, platform::sim::kCrashExitCode);
    auto left = json::decode_text<games::background::ProcessSnapshot>(testing::read_host_file(snapshot));
    ASSERT_TRUE(left) << left.error().message;
    ASSERT_TRUE(left->applied_affinity);
    EXPECT_EQ(helper().default_cpu_sets, std::vector<std::uint32_t>{});
    EXPECT_EQ(helper().affinity_mask.value_or(0xFFFF), cut.mask_applied ? *left->applied_affinity
                                                                        : *left->original_affinity);

    const auto [code, answers] = drive("[" + restore_all + "]");
    ASSERT_EQ(code, 0) << json::write_compact(answers);
    EXPECT_TRUE(answers.at(0)->find("error")->is_null()) << json::write_compact(answers);
    EXPECT_EQ(helper().default_cpu_sets, std::vector<std::uint32_t>{257});
    EXPECT_EQ(helper().affinity_mask.value_or(0xFFFF), left->original_affinity);  // none: the whole group
    EXPECT_FALSE(testing::host_file_exists(snapshot));
    if (!::testing::Test::HasFailure()) testing::remove_tree(root);
  }
}

}  // namespace
}  // namespace kova
