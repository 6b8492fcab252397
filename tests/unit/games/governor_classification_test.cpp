// Classification of observed background processes over a scripted listing and
// image-path source: which instances the governor may pick, and one image read per
// instance while it stays observed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "games/governor/inventory_classification.h"

namespace kova::games::governor {
namespace {

class Classification : public ::testing::Test {
 protected:
  InventoryClassification classify(const std::vector<ObservedProcess>& observed) {
    return classify_process_inventory(cache_, {failed_, listing_, observed, excluded_, games_}, sources());
  }
  ClassificationSources sources() {
    return {[this](std::uint32_t pid) -> Result<std::string> {
              ++reads_[pid];
              const auto it = images_.find(pid);
              if (it == images_.end()) return fail("PID " + std::to_string(pid) + " 无法读取完整路径: 拒绝访问。");
              return it->second;
            },
            [this] { return windir_; }};
  }
  void run(std::uint32_t pid, const std::string& name, const std::string& image) {
    listing_.push_back({name, pid});
    images_[pid] = image;
  }
  static std::vector<std::uint32_t> pids(const InventoryClassification& c) {
    std::vector<std::uint32_t> out;
    for (const auto& p : c.candidates) out.push_back(p.pid);
    return out;
  }

  EligibilityCache cache_;
  InstanceKeySet failed_;
  std::vector<storage::ProcessListEntry> listing_;
  NameSet excluded_, games_;
  std::map<std::uint32_t, std::string> images_;
  std::map<std::uint32_t, int> reads_;
  std::optional<std::string> windir_ = "C:\\Windows";
};

TEST_F(Classification, EdgeCasesOfEligibility) {
  struct Case {
    const char* label;
    const char* name;
    const char* image;  // nullptr: unreadable
    bool eligible;
  };
  const Case cases[] = {
      {"ordinary tool", "Tool.exe", "C:\\Tools\\tool.exe", true},
      {"inside the Windows folder", "notepad.exe", "C:\\WINDOWS\\System32\\notepad.exe", false},
      {"folder that only begins like it", "helper.exe", "C:\\WindowsApps\\helper.exe", true},
      {"Windows folder with forward slashes", "calc.exe", "c:/windows/calc.exe", false},
      {"anti-cheat folder in any case", "svc.exe", "D:\\Games\\EASYANTICHEAT\\svc.exe", false},
      {"copy under another name", "renamed.exe", "C:\\Tools\\original.exe", false},
      {"protected by name", "Discord.exe", "C:\\Apps\\Discord.exe", false},
      {"unreadable image", "locked.exe", nullptr, false},
      {"long-path prefix", "deep.exe", "\\\\?\\E:\\Deep\\deep.exe", true},
  };
  std::vector<ObservedProcess> observed;
  std::uint32_t pid = 100;
  for (const auto& c : cases) {
    listing_.push_back({c.name, pid});
    if (c.image) images_[pid] = c.image;
    observed.push_back({c.name, 1000 + pid, pid});
    pid += 4;
  }
  const InventoryClassification result = classify(observed);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const bool picked = std::ranges::count(pids(result), observed[i].pid) == 1;
    EXPECT_EQ(picked, cases[i].eligible) << cases[i].label;
  }
  EXPECT_EQ(result.ineligible_count + result.candidates.size(), std::size(cases));
  EXPECT_EQ(result.candidates[0].name, "tool.exe") << "candidates carry the normalised name";
}

TEST_F(Classification, VerdictsAreCachedPerInstanceWhileObserved) {
  run(8, "tool.exe", "C:\\Tools\\tool.exe");
  run(12, "locked.exe", "C:\\Tools\\locked.exe");
  images_.erase(12);
  const std::vector<ObservedProcess> both{{"tool.exe", 1, 8}, {"tool.exe", 2, 8}, {"locked.exe", 3, 12}};
  EXPECT_EQ(pids(classify(both)), (std::vector<std::uint32_t>{8, 8})) << "same pid, two creation times";
  images_[12] = "C:\\Tools\\locked.exe";
  images_[8] = "C:\\Windows\\tool.exe";
  const InventoryClassification again = classify(both);
  EXPECT_EQ(pids(again), (std::vector<std::uint32_t>{8, 8})) << "a verdict stands while its instance is observed";
  EXPECT_EQ(again.ineligible_count, 1u);
  EXPECT_EQ(reads_[8], 2);
  EXPECT_EQ(reads_[12], 1);
  EXPECT_EQ(cache_.size(), 3u);

  EXPECT_EQ(classify({{"tool.exe", 2, 8}}).candidates.size(), 1u);
  EXPECT_EQ(cache_.size(), 1u) << "instances no longer observed leave the cache";
  const InventoryClassification none = classify({});
  EXPECT_TRUE(none.candidates.empty());
  EXPECT_TRUE(cache_.empty());
}

TEST_F(Classification, RulesBeforeTheListingAndFailedFirst) {
  run(8, "tool.exe", "C:\\Tools\\tool.exe");
  run(12, "game.exe", "C:\\Games\\game.exe");
  run(16, "skip.exe", "C:\\Tools\\skip.exe");
  run(20, "other.exe", "C:\\Tools\\other.exe");
  games_ = {"game.exe"};
  excluded_ = {"skip.exe"};
  failed_ = {{5, 16}, {6, 12}};
  const InventoryClassification result = classify({{"Skip.exe", 5, 16},   // failed wins over excluded
                                                   {"game.exe", 6, 12},   // and over a game
                                                   {"game.exe", 7, 12},   // a game
                                                   {"skip.exe", 8, 16},   // excluded
                                                   {"tool.exe", 9, 24},   // pid gone
                                                   {"tool.exe", 10, 20},  // pid listed under another name
                                                   {"tool.exe", 11, 8}});
  EXPECT_EQ(result.failed_count, 2u);
  EXPECT_EQ(result.ineligible_count, 4u);
  EXPECT_EQ(pids(result), (std::vector<std::uint32_t>{8}));
  EXPECT_EQ(cache_.size(), 1u) << "records dropped before the image test are not cached";
  EXPECT_EQ(reads_.size(), 1u);

  listing_.clear();
  EXPECT_EQ(classify({{"tool.exe", 11, 8}}).ineligible_count, 1u) << "a cached instance still needs its listing";
}

TEST_F(Classification, UnsetWindowsFolderSkipsOnlyThatRule) {
  windir_.reset();
  run(8, "notepad.exe", "C:\\Windows\\notepad.exe");
  run(12, "ac.exe", "C:\\Vanguard\\ac.exe");
  EXPECT_EQ(pids(classify({{"notepad.exe", 1, 8}, {"ac.exe", 1, 12}})), (std::vector<std::uint32_t>{8}));
}

}  // namespace
}  // namespace kova::games::governor
