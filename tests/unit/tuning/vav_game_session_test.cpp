// The Vav game validation session with a round injected into its state (no command
// starts one in this build), on a simulated machine with PawnIO and a game library:
// the game and exit checks, the B round's restore of MSR 0x610 and its journal, the
// rounds document, and reset.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "games/games_context.h"
#include "games/library/game_library.h"
#include "json/json.h"
#include "storage/atomic_writer.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_vav_game_session/benefit_verdict.h"
#include "tuning/intel_vav_game_session/original_restore.h"
#include "tuning/intel_vav_game_session/round_closing.h"
#include "tuning/intel_vav_game_session/rounds_document.h"
#include "tuning/intel_vav_game_session/session_status.h"
#include "tuning/intel_vav_game_session/validation_game.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/power_limit/register_journal_replay.h"
#include "unit/tuning/pawnio_register_test.h"
#include "unit/tuning/vav_game_round_fixture.h"

namespace kova::tuning::vav {
namespace {

using games::GameEntry;

constexpr std::uint64_t kRoundOriginal = 0x000187E800DD83E8;
constexpr std::uint64_t kRoundTarget = kRoundOriginal | (std::uint64_t{0x33} << 49);
constexpr const char* kValorantExe = "C:\\Riot Games\\VALORANT\\live\\VALORANT.exe";

GameEntry valorant() { return {"valorant", "VALORANT", kValorantExe, "VALORANT", false}; }

ActiveGameRound round_of(GameVariant variant, bool write_applied, bool captured = true) {
  ActiveGameRound round;
  round.variant = variant;
  round.original_value = kRoundOriginal;
  round.write_applied = write_applied;
  round.target_value = kRoundTarget;
  round.game_id = "valorant";
  if (captured) round.capture = testing::game_capture();
  round.candidate_encoded = 0x33;
  return round;
}

class VavGameSessionTest : public testing::PawnIoRegisterTest {
 protected:
  void SetUp() override {
    PawnIoRegisterTest::SetUp();
    writer_ = std::make_unique<storage::AtomicWriter>(platform().files, platform().directories,
                                                      platform().random);
    games_ = std::make_unique<games::GamesContext>(
        games::games_context(platform(), *writer_, games_state_));
    save_library({valorant()});
    testing::write_host_file(kValorantExe, "MZ");
    set_register(kRoundOriginal);
  }
  VavGameContext context() { return {platform(), *writer_, lock_, *games_}; }
  void save_library(const std::vector<GameEntry>& entries) {
    ASSERT_TRUE(games::save_game_library(*games_, entries));
  }
  std::string rounds_path() {
    return vav_game_validation_paths(platform().environment)->rounds;
  }
  std::string journal_path() {
    return vav_game_validation_paths(platform().environment)->recovery_journal;
  }
  void write_journal() {
    testing::write_host_file(journal_path(),
                             "{\"schema\":1,\"original_value\":" + std::to_string(kRoundOriginal) +
                                 ",\"target_value\":" + std::to_string(kRoundTarget) +
                                 ",\"saved_at_unix_ms\":1767225600000}");
  }
  // A state holding `round` over `rounds` already completed.
  std::unique_ptr<IntelVavGameValidationState> state_with(
      std::optional<ActiveGameRound> round, std::vector<GameRoundRecord> rounds = {}) {
    auto state = std::make_unique<IntelVavGameValidationState>();
    auto session = state->hold();
    session->active_round = std::move(round);
    session->rounds = std::move(rounds);
    return state;
  }
  // Finish or abort, without the reply.
  Result<void> close(bool finishing, IntelVavGameValidationState& state) {
    if (finishing) {
      auto finished = finish_vav_game_round(context(), state);
      if (!finished) return std::unexpected(finished.error());
      return {};
    }
    auto aborted = abort_vav_game_round(context(), state);
    if (!aborted) return std::unexpected(aborted.error());
    return {};
  }
  static bool active(IntelVavGameValidationState& state) {
    return state.hold()->active_round.has_value();
  }
  std::vector<GameRoundRecord> stored_rounds() {
    auto stored = json::decode_text<StoredRounds>(testing::read_host_file(rounds_path()));
    EXPECT_TRUE(stored) << stored.error().message;
    return stored ? stored->rounds : std::vector<GameRoundRecord>{};
  }

  games::GamesProcessState games_state_;
  std::unique_ptr<storage::AtomicWriter> writer_;
  std::unique_ptr<games::GamesContext> games_;
  HardwareWriteLock lock_;
};

TEST_F(VavGameSessionTest, TheGameAndExitChecksRefuseAndKeepTheRound) {
  std::vector<std::uint32_t> started;
  const auto start = [&](const char* exe, const char* image) {
    started.push_back(machine().start_process({.exe_name = exe, .image_path = image}));
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    // Empty: the round closes.
    std::string failure;
  };
  const Case cases[] = {
      {"the saved Valorant entry", nullptr, ""},
      {"the name alone, in capitals",
       [&] {
         save_library({{"valorant", "VALORANT", "C:\\Games\\x\\shooter.exe", "shooter", false}});
         testing::write_host_file("C:\\Games\\x\\shooter.exe", "MZ");
       },
       ""},
      {"the word only in the process name",
       [&] {
         save_library({{"valorant", "Riot Shooter", "C:\\Games\\rs\\game.exe", "ValorantClient", false}});
         testing::write_host_file("C:\\Games\\rs\\game.exe", "MZ");
       },
       ""},
      {"the word only in the executable path",
       [&] { save_library({{"valorant", "Riot Shooter", kValorantExe, "live-client", false}}); }, ""},
      {"a missing executable",
       [&] {
         save_library({{"valorant", "VALORANT", "C:\\Riot Games\\gone\\VALORANT.exe", "VALORANT", false}});
       },
       kValorantMissing},
      {"an executable path that is a folder",
       [&] {
         save_library({{"valorant", "VALORANT", "C:\\Riot Games\\VALORANT.exe", "VALORANT", false}});
         testing::write_host_file("C:\\Riot Games\\VALORANT.exe\\inside.txt", "");
       },
       kValorantMissing},
      // The library's own look at its document comes first.
      {"an executable that cannot be looked at",
       [&] { faults().fail_next("GetFileAttributesExW", platform::win32::kSharingViolation, 1); },
       "读取 Valorant 可执行文件失败，拒绝启动: 另一个程序正在使用此文件，进程无法访问。 (os error 32)"},
      {"another game",
       [&] { save_library({{"valorant", "Apex Legends", "C:\\Games\\apex\\r5apex.exe", "r5apex", false}}); },
       kOnlyValorant},
      {"an unknown id", [&] { save_library({{"other", "VALORANT", kValorantExe, "VALORANT", false}}); },
       kGameNotFound},
      {"the entry's process running",
       [&] {
         save_library({{"valorant", "VALORANT", kValorantExe, "ValorantClient", false}});
         start("valorantclient.EXE", "C:\\x\\valorantclient.EXE");
       },
       kGameStillRunning},
      {"VALORANT.EXE running beside another process name",
       [&] {
         save_library({{"valorant", "VALORANT", kValorantExe, "ValorantClient", false}});
         start("VALORANT.EXE", kValorantExe);
       },
       kGameStillRunning},
      {"an anti-cheat service running",
       [&] { start("EasyAntiCheat.exe", "C:\\eac\\EasyAntiCheat.exe"); }, kGameStillRunning},
      // A snapshot that fails proves no exit.
      {"a process list that cannot be taken",
       [&] { faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied); },
       "读取进程列表失败: 拒绝访问。 (0x80070005)"},
  };
  for (const bool finishing : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(finishing ? "finish: " : "abort: ") + c.what);
      save_library({valorant()});
      if (c.arrange) c.arrange();
      auto state = state_with(round_of(GameVariant::A, false));
      const Result<void> closed = close(finishing, *state);
      if (c.failure.empty()) {
        EXPECT_TRUE(closed) << closed.error().message;
        EXPECT_FALSE(active(*state));
      } else {
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().message, c.failure);
        EXPECT_TRUE(active(*state));
        EXPECT_FALSE(testing::host_file_exists(rounds_path()));
      }
      for (const std::uint32_t pid : started) machine().exit_process(pid);
      started.clear();
      std::filesystem::remove(host().host_file(rounds_path()));
    }
  }
}

TEST_F(VavGameSessionTest, ABRoundIsClosedOnlyOnceTheOriginalReadsBack) {
  const std::string write_failed = std::string(power_limit::kRestoreWriteFailed);
  const std::uint64_t third = kRoundOriginal ^ 0x8000;
  struct Case {
    const char* what;
    ActiveGameRound round;
    std::uint64_t register_value;
    std::function<void()> arrange;
    // Empty: the round closes; otherwise the finish and the abort messages.
    std::string finish_failure;
    std::string abort_failure;
    bool journal_kept;
    std::uint64_t register_after;
  };
  const Case cases[] = {
      {"at the candidate", round_of(GameVariant::B, true), kRoundTarget, nullptr, "", "", false, kRoundOriginal},
      // Two reads and no write: a third execute would fail.
      {"already at the original", round_of(GameVariant::B, true), kRoundOriginal,
       [&] { faults().fail_next("PawnIoExecute", 31, 2); }, "", "", false, kRoundOriginal},
      {"a third value", round_of(GameVariant::B, true), third, nullptr,
       "Vav 游戏会话当前值 0x" + text::hex64_digits(third) + " 既非原值也非候选值，拒绝覆盖并保留恢复日志",
       "Vav 游戏会话当前值 0x" + text::hex64_digits(third) + " 既非原值也非候选值，拒绝覆盖并保留恢复日志",
       true, third},
      // The exit check takes two snapshots; the restore's own check takes the third.
      {"a protected session at the restore", round_of(GameVariant::B, true), kRoundTarget,
       [&] { faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied, 2); },
       kProtectedSessionRefusesRestore, kProtectedSessionRefusesRestore, true, kRoundTarget},
      {"a final read-back that differs", round_of(GameVariant::B, true), kRoundTarget,
       [&] { faults().fail_next("PawnIoForeignWrite", 1, 2); }, kFinishReadBackDiffers,
       kAbortReadBackDiffers, false, kRoundOriginal ^ 1},
      {"an ignored restore write", round_of(GameVariant::B, true), kRoundTarget,
       [&] { faults().fail_next("PawnIoWriteIgnored", 0); },
       std::string(power_limit::kRestoreReadBackDiffers) + text::hex64_digits(kRoundTarget),
       std::string(power_limit::kRestoreReadBackDiffers) + text::hex64_digits(kRoundTarget), true, kRoundTarget},
      {"a refused restore write", round_of(GameVariant::B, true), kRoundTarget,
       [&] { faults().fail_next("PawnIoExecute", 31, 1); },
       write_failed + "PawnIO 执行 ioctl_write_msr 失败: 连到系统上的设备没有发挥作用。 (0x8007001F)",
       write_failed + "PawnIO 执行 ioctl_write_msr 失败: 连到系统上的设备没有发挥作用。 (0x8007001F)",
       true, kRoundTarget},
      {"a candidate beyond the Vav2 field",
       [] {
         auto round = round_of(GameVariant::B, true);
         round.target_value = kRoundOriginal ^ (std::uint64_t{1} << 56);
         return round;
       }(),
       kRoundOriginal ^ (std::uint64_t{1} << 56), nullptr, kRoundBeyondVav2, kRoundBeyondVav2, true,
       kRoundOriginal ^ (std::uint64_t{1} << 56)},
      {"an A round with a write", round_of(GameVariant::A, true), kRoundTarget, nullptr,
       kFinishRestoreIncomplete, kAbortRestoreIncomplete, true, kRoundTarget},
      {"a B round without one", round_of(GameVariant::B, false), kRoundTarget, nullptr,
       kFinishRestoreIncomplete, kAbortRestoreIncomplete, true, kRoundTarget},
  };
  for (const bool finishing : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(finishing ? "finish: " : "abort: ") + c.what);
      faults().clear();
      sim(R"({"state":"running"})");
      set_register(c.register_value);
      write_journal();
      std::filesystem::remove(host().host_file(rounds_path()));
      auto state = state_with(c.round);
      if (c.arrange) c.arrange();
      const std::size_t opened = device().handles_opened();
      const std::string failure = finishing ? c.finish_failure : c.abort_failure;
      if (finishing) {
        const auto finished = finish_vav_game_round(context(), *state);
        if (failure.empty()) {
          ASSERT_TRUE(finished) << finished.error().message;
          EXPECT_EQ(json::to_compact(*finished),
                    R"({"completed_rounds":1,"exact_restore":true,"decision":"pending","detail":"本轮完成，下一轮为 A。"})");
        } else {
          ASSERT_FALSE(finished);
          EXPECT_EQ(finished.error().message, failure);
        }
      } else {
        const auto aborted = abort_vav_game_round(context(), *state);
        if (failure.empty()) {
          ASSERT_TRUE(aborted) << aborted.error().message;
          EXPECT_EQ(json::to_compact(*aborted),
                    R"({"exact_restore":true,"detail":"已放弃 B 轮，未保存本轮采样；恢复链已完成。"})");
        } else {
          ASSERT_FALSE(aborted);
          EXPECT_EQ(aborted.error().message, failure);
        }
      }
      faults().clear();
      EXPECT_EQ(device().open_handle_count(), 0u);
      EXPECT_LE(device().handles_opened() - opened, 1u);
      EXPECT_EQ(active(*state), !failure.empty());
      EXPECT_EQ(testing::host_file_exists(journal_path()), c.journal_kept);
      EXPECT_EQ(read_register(), c.register_after);
      // Only a finished round is recorded, as "B" with its candidate and an exact restore.
      const bool recorded = finishing && failure.empty();
      ASSERT_EQ(testing::host_file_exists(rounds_path()), recorded);
      if (recorded) {
        const auto rounds = stored_rounds();
        ASSERT_EQ(rounds.size(), 1u);
        EXPECT_EQ(rounds[0].variant, "B");
        EXPECT_EQ(rounds[0].candidate_encoded, 0x33);
        EXPECT_TRUE(rounds[0].exact_restore);
        EXPECT_EQ(rounds[0].capture, testing::game_capture());
      }
    }
  }
}

TEST_F(VavGameSessionTest, ASecondFinishSucceedsOnceTheUserPutTheRegisterBack) {
  const std::uint64_t third = kRoundOriginal ^ 0x8000;
  set_register(third);
  write_journal();
  auto state = state_with(round_of(GameVariant::B, true));
  ASSERT_FALSE(finish_vav_game_round(context(), *state));
  EXPECT_TRUE(active(*state));
  set_register(kRoundOriginal);
  ASSERT_TRUE(finish_vav_game_round(context(), *state));
  EXPECT_FALSE(active(*state));
  EXPECT_FALSE(testing::host_file_exists(journal_path()));
  EXPECT_EQ(stored_rounds().size(), 1u);
}

TEST_F(VavGameSessionTest, FinishNamesTheNextVariantAndTheSixthAnswersTheVerdict) {
  testing::RoundValues faster;
  faster.p99_ms = 11.5;
  const auto six = testing::six_rounds({}, faster);
  struct Case {
    std::size_t before;
    std::string decision;
    std::string detail;
  };
  const Case cases[] = {
      {0, "pending", "本轮完成，下一轮为 A。"},
      {1, "pending", "本轮完成，下一轮为 B。"},
      {3, "pending", "本轮完成，下一轮为 B。"},
      {4, "pending", "本轮完成，下一轮为 A。"},
      {5, "candidate_benefit", decide_vav_game_benefit(six).detail},
      {6, "pending", "本轮完成，下一轮为 完成。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    std::vector<GameRoundRecord> earlier(six.begin(), six.begin() + std::min<std::size_t>(c.before, 5));
    if (c.before == 6) earlier = six;
    auto state = state_with(round_of(GameVariant::A, false), earlier);
    const auto finished = finish_vav_game_round(context(), *state);
    ASSERT_TRUE(finished) << finished.error().message;
    EXPECT_EQ(finished->completed_rounds, c.before + 1);
    EXPECT_EQ(finished->decision, c.decision);
    EXPECT_EQ(finished->detail, c.detail);
    EXPECT_EQ(stored_rounds().size(), c.before + 1);
  }
}

TEST_F(VavGameSessionTest, AFailedSaveKeepsTheRoundInMemoryOnly) {
  auto state = state_with(round_of(GameVariant::A, false));
  faults().fail_next("MoveFileExW", platform::win32::kAccessDenied);
  const auto finished = finish_vav_game_round(context(), *state);
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().message.starts_with(storage::kReplaceFailedPrefix))
      << finished.error().message;
  EXPECT_FALSE(active(*state));
  EXPECT_FALSE(testing::host_file_exists(rounds_path()));
  // The list in memory is not reloaded from the (absent) document.
  EXPECT_EQ(vav_game_validation_status_report(platform(), *state).completed_rounds, 1u);
}

TEST_F(VavGameSessionTest, AnActiveRoundShowsInTheStatusAndRefusesReset) {
  testing::write_host_file(rounds_path(), "not read while a round is active");
  auto running = state_with(round_of(GameVariant::B, true, false));
  EXPECT_EQ(json::to_compact(vav_game_validation_status_report(platform(), *running)),
            R"({"state":"game_running","game_id":"valorant","next_variant":"A","completed_rounds":0,)"
            R"("total_rounds":6,"candidate_encoded":51,"capture_ready":true,"finish_ready":false,)"
            R"("detail":"B 轮已启动；进入靶场稳定后记录 30 秒","records":[]})");
  const auto no_capture = finish_vav_game_round(context(), *running);
  ASSERT_FALSE(no_capture);
  EXPECT_EQ(no_capture.error().message, kNoCaptureYet);

  auto captured = state_with(round_of(GameVariant::A, false), testing::six_rounds({}, {}));
  const auto status = vav_game_validation_status_report(platform(), *captured);
  EXPECT_EQ(status.state, "awaiting_game_exit");
  EXPECT_EQ(status.next_variant, std::nullopt);
  EXPECT_FALSE(status.capture_ready);
  EXPECT_TRUE(status.finish_ready);
  EXPECT_EQ(status.detail, "本轮已记录。请完全退出 Valorant 后完成本轮；B 轮随后精确恢复原始 Vav2");
  EXPECT_EQ(status.records.size(), 6u);

  const auto refused = reset_vav_game_validation(context(), *captured);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kRoundInProgress);
  EXPECT_TRUE(active(*captured));
  EXPECT_EQ(captured->hold()->rounds.size(), 6u);
  EXPECT_EQ(testing::read_host_file(rounds_path()), "not read while a round is active");
}

TEST_F(VavGameSessionTest, WithoutARoundFinishAndAbortChangeNothingAndResetEmptiesTheChain) {
  auto state = state_with(std::nullopt, testing::six_rounds({}, {}));
  const auto finished = finish_vav_game_round(context(), *state);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message, kNoRoundToFinish);
  const auto aborted = abort_vav_game_round(context(), *state);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().message, kNoRoundToAbort);
  EXPECT_EQ(state->hold()->rounds.size(), 6u);
  EXPECT_FALSE(testing::host_file_exists(rounds_path()));
  write_journal();
  ASSERT_TRUE(reset_vav_game_validation(context(), *state));
  EXPECT_TRUE(state->hold()->rounds.empty());
  EXPECT_EQ(testing::read_host_file(rounds_path()), "{\n  \"schema\": 1,\n  \"rounds\": []\n}");
  // The recovery journal belongs to the start-up replay.
  EXPECT_TRUE(testing::host_file_exists(journal_path()));
}

}  // namespace
}  // namespace kova::tuning::vav
