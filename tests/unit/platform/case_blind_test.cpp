// The machine's other spellings in a folder of many entries, which the lookup keeps
// instead of reading the folder for every new name: what another program made, renamed
// or removed in the folder since it was read is found under any spelling, also when
// the folder's change time did not move (a change within one step of the system's
// coarse clock, or a time set back).
#include "platform/sim/files/case_blind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

namespace fs = std::filesystem;

TEST(CaseBlindNames, AKeptFolderStillFindsWhatChangedInIt) {
  const std::string root = testing::make_scratch_folder("case-blind");
  const std::string folder = root + "/Docs";
  fs::create_directories(folder);
  for (std::size_t i = 0; i < CaseBlindNames::kKeptFrom; ++i) std::ofstream(folder + "/doc-" + std::to_string(i) + ".json");
  const auto make = [&](const std::string& name) { std::ofstream(folder + "/" + name) << "x"; };
  // The folder's change time as it was, so that only what the lookup keeps can tell.
  const auto keep_time = [&](const std::function<void()>& change) {
    const auto before = fs::last_write_time(folder);
    change();
    fs::last_write_time(folder, before);
  };
  const struct {
    const char* what;
    std::function<void()> change;
    const char* asked;
    const char* found;
  } cases[] = {
      {"looked up as new, then made in that spelling within the same step",
       [&] { keep_time([&] { make("Plan.txt"); }); }, "PLAN.TXT", "Plan.txt"},
      {"made by another program, the change time moved",
       [&] {
         make("Report.JSON");
         fs::last_write_time(folder, fs::last_write_time(folder) + std::chrono::seconds(5));
       },
       "report.json", "Report.JSON"},
      {"a kept spelling gone and another made within the same step",
       [&] {
         keep_time([&] {
           fs::remove(folder + "/Report.JSON");
           make("REPORT.json");
         });
       },
       "report.JSON", "REPORT.json"},
  };
  CaseBlindNames names;
  // Read once, and "Plan.txt" answered as new: its writer makes it next.
  EXPECT_EQ(names.resolve(root, folder + "/Plan.txt"), folder + "/Plan.txt");
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(names.resolve(root, folder + "/" + c.asked), folder + "/" + c.found) << c.what;
  }
  EXPECT_EQ(names.resolve(root, folder + "/DOC-7.JSON"), folder + "/doc-7.json");
  EXPECT_EQ(names.resolve(root, folder + "/missing.json"), folder + "/missing.json");
  testing::remove_tree(root);
}

}  // namespace
}  // namespace kova::platform::sim
