// A library game's GPU scheduling priority as the desktop keeps it: the policy saved
// through the commands, the governor started as the desktop starts it, its passes,
// and what "resident_status" and the journal folder show.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "games/governor/desktop_governor.h"
#include "games/gpu_priority/gpu_priority_journal.h"
#include "games/resident/resident_state.h"
#include "json/json.h"
#include "support/command_fixture.h"

namespace kova::testing {
namespace {

constexpr const char* kGameId = "5d0c8a52-7c61-4f0e-9a3b-2e4d6f8a1c3b";

class ResidentGpuPriorityTest : public CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    write_host_file(data_file("game-library.json"),
                    std::string(R"({"schema_version": 1, "games": [{"id": ")") + kGameId +
                        R"(", "name": "One", "exe_path": "C:\\Games\\one\\one.exe", "process_name": "one",
                           "enable_prelaunch": false}]})");
    platform::sim::SimProcess game;
    game.exe_name = "one.exe";
    game.image_path = "C:\\Games\\one\\one.exe";
    game.creation_filetime = clock_.precise_filetime();
    game.session_id = machine().self_entry()->session_id;
    pid_ = machine().start_process(game);
    created_ = game.creation_filetime;
  }
  std::string data_file(const std::string& name) { return host().appdata_folder() + "/Brumel/" + name; }
  std::string journal_folder() { return data_file(std::string(games::gpu_priority::kGpuJournalFolder)); }
  std::string journal() {
    return journal_folder() + "/" + kGameId + "-" + std::to_string(pid_) + "-" + std::to_string(created_) + ".json";
  }
  std::int32_t gpu_class() {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid_) return p.gpu_priority;
      return -1;
    });
  }
  void save_gpu_priority(const std::string& word) {
    const auto got = invoke("game_policy_get", std::string(R"({"gameId": ")") + kGameId + "\"}");
    ASSERT_TRUE(got.ok) << got.json;
    auto policy = *json::parse(got.json);
    policy.insert("gpu_priority", word);
    const auto saved = invoke("game_policy_save", R"({"policy": )" + json::write_compact(policy) + "}");
    ASSERT_TRUE(saved.ok) << saved.json;
  }
  // The desktop's start of the governor; its thread body runs when the test says, one
  // pass after each of `before_passes`, which run on the loop's thread.
  void start_governor() {
    resident_ = std::make_shared<games::resident::ResidentState>();
    states_.manage(resident_, "kova::games::resident::ResidentState");
    auto started = games::governor::start_runtime_governor(
        {.resident = resident_,
         .context = games::games_context(platform(), services_->writer, services_->games_state),
         .keep_alive = nullptr,
         .start_thread = [this](const std::string&, std::function<void()> body) -> platform::SysResult<void> {
           loop_ = std::move(body);
           return {};
         },
         .on_tick = {},
         .keep_running =
             [this] {
               if (before_passes_.empty()) return false;
               auto step = std::move(before_passes_.front());
               before_passes_.erase(before_passes_.begin());
               step();
               return true;
             },
         .error_line = [](std::string_view) {},
         .background_steps = games::governor::idle_background_steps()});
    ASSERT_TRUE(started) << started.error().message;
  }
  // The game's row of "resident_status".
  json::Value game_row() {
    const auto status = invoke("resident_status");
    EXPECT_TRUE(status.ok) << status.json;
    auto value = json::parse(status.json);
    const json::Value* game = value ? value->find("running_games")->at(0) : nullptr;
    return game ? *game : json::Value();
  }
  // What the first pass left: the game at High under its journal.
  void after_high();
  static std::string text(const json::Value& row, const char* key) {
    const json::Value* v = row.find(key);
    return v && v->as_string() ? *v->as_string() : "null";
  }

  std::uint32_t pid_ = 0;
  std::uint64_t created_ = 0;
  std::shared_ptr<games::resident::ResidentState> resident_;
  std::function<void()> loop_;
  std::vector<std::function<void()>> before_passes_;
};

TEST_F(ResidentGpuPriorityTest, APolicyOfHighIsAppliedUnderItsJournalAndNormalGivesItBack) {
  // Left by an earlier run for a process that has ended since.
  const std::string stale = journal_folder() + "/" + kGameId + "-77-123.json";
  write_host_file(stale, json::to_pretty(games::gpu_priority::GpuPriorityJournal{
                             1, {kGameId, 77, 123}, "C:\\Games\\one\\one.exe", 2, 4, 1}));
  save_gpu_priority("high");
  start_governor();
  EXPECT_FALSE(host_file_exists(stale)) << "the start's replay settled it";

  before_passes_.push_back([] {});
  before_passes_.push_back([this] {
    after_high();
    save_gpu_priority("normal");
  });
  loop_();
  const json::Value disabled = game_row();
  EXPECT_EQ(text(disabled, "gpu_priority_phase"), "disabled");
  EXPECT_FALSE(host_file_exists(journal()));
  EXPECT_EQ(gpu_class(), 2);
}

void ResidentGpuPriorityTest::after_high() {
  const json::Value applied = game_row();
  EXPECT_EQ(text(applied, "gpu_priority_phase"), "applied");
  EXPECT_EQ(text(applied, "gpu_priority_target"), "High");
  EXPECT_EQ(text(applied, "gpu_priority_current"), "High");
  EXPECT_EQ(text(applied, "gpu_priority_error"), "null");
  EXPECT_EQ(gpu_class(), 4);
  ASSERT_TRUE(host_file_exists(journal()));
  auto document = json::parse(read_host_file(journal()));
  ASSERT_TRUE(document);
  std::vector<std::string> keys;
  for (const auto& m : *document->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "key", "exe_path", "original_priority",
                                            "target_priority", "saved_at"}));
  EXPECT_EQ(json::write_compact(*document->find("key")), std::string(R"({"game_id":")") + kGameId + R"(","pid":)" +
                                                             std::to_string(pid_) + R"(,"creation_time":)" +
                                                             std::to_string(created_) + "}");
  EXPECT_EQ(document->find("original_priority")->as_u64(), 2u);
}

}  // namespace
}  // namespace kova::testing
