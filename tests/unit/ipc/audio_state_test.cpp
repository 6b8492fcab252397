// The audio module's state on the simulated machine: what a start builds (and keeps
// as texts when it cannot), the offline gate, the slots' poisoning and the exit hook's
// order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ipc/audio_exit.h"
#include "engine/engine_folders.h"
#include "ipc/audio_state.h"
#include "support/sim_test.h"

namespace kova::ipc {
namespace {

// Leaves the slot's lock poisoned, as a holder that ended by an escaping failure would.
template <class T>
void poison(AudioSlot<T>& slot) {
  try {
    auto guard = lock_audio_slot(slot);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

std::string error_of(const Result<void>& r) { return r ? std::string() : r.error().message; }

class AudioStateTest : public testing::SimTest {
 protected:
  // The hook's routines with every job ending recorded in `order`.
  AudioExitRoutines recording_routines() {
    AudioExitRoutines r;
    r.end_recording = [this](RecordingSession&, platform::Clock&) { order.push_back("recording"); };
    r.end_analysis = [this](AnalysisJob&) { order.push_back("analysis"); };
    r.end_separation = [this](SeparationState&) { order.push_back("separation"); };
    r.error_line = [this](std::string_view line) { lines.emplace_back(line); };
    return r;
  }

  std::vector<std::string> order;
  std::vector<std::string> lines;
};

TEST_F(AudioStateTest, AStartFindsTheDataFolderTheStoreAndTheRecordingStorage) {
  auto state = create_audio_state(platform());
  ASSERT_TRUE(state->audio_data_dir);
  EXPECT_TRUE(state->audio_data_dir->text().ends_with("\\Brumel\\audio-positioning")) << state->audio_data_dir->text();
  EXPECT_EQ(state->store_error, std::nullopt);
  ASSERT_TRUE(lock_audio_slot(state->store));
  EXPECT_TRUE(**lock_audio_slot(state->store));
  {
    auto storage = lock_audio_slot(state->recording_storage);
    ASSERT_TRUE(storage);
    ASSERT_TRUE(**storage) << (**storage).error().message;
    // The default root lies beside the program's own image.
    EXPECT_EQ((**storage)->default_root, "C:\\Program Files\\Kova\\data\\audio-positioning");
  }
  EXPECT_TRUE(std::holds_alternative<audio::MarkerAbsent>(**lock_audio_slot(state->route_recovery)));
  EXPECT_EQ(**lock_audio_slot(state->route), audio::initial_route_status());
  EXPECT_FALSE(state->exiting);
  auto roots = recording_root_for_library(*state);
  ASSERT_TRUE(roots) << roots.error().message;
  EXPECT_FALSE(roots->empty());
}

TEST_F(AudioStateTest, WithoutTheUsersFoldersEveryPartSaysWhy) {
  faults().arm_from_text("SHGetKnownFolderPath=0x80070005");
  auto state = create_audio_state(platform());
  EXPECT_EQ(state->audio_data_dir, std::nullopt);
  EXPECT_EQ(state->store_error, "user_directory_unavailable: 拒绝访问。");
  EXPECT_FALSE(**lock_audio_slot(state->store));
  EXPECT_EQ(audio_data_dir_required(*state).error().message, "音频数据目录不可用");
  EXPECT_EQ(recording_root_for_paths(*state).error().message, "音频配置目录不可用");
  EXPECT_EQ(recording_root_for_library(*state).error().message, "音频配置目录不可用");
  EXPECT_TRUE(std::holds_alternative<audio::MarkerAbsent>(**lock_audio_slot(state->route_recovery)));
}

TEST_F(AudioStateTest, AMarkerLeftByAnEarlierRouteIsPendingAtStart) {
  auto roots = audio::resolve_audio_data_roots(platform().environment, platform().files);
  ASSERT_TRUE(roots);
  auto written = audio::write_route_recovery_marker(platform().files, platform().random, platform().processes, platform().clock,
                                                    roots->roaming);
  ASSERT_TRUE(written) << written.error().message;
  auto state = create_audio_state(platform());
  const auto recovery = **lock_audio_slot(state->route_recovery);
  ASSERT_TRUE(std::holds_alternative<audio::MarkerPresent>(recovery));
  EXPECT_EQ(std::get<audio::MarkerPresent>(recovery).bytes, *written);
}

TEST_F(AudioStateTest, LabelledUuidsAndEngineErrorsReadAsTheCommandsShowThem) {
  auto id = parse_labeled_uuid("预设", "0F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B");
  ASSERT_TRUE(id);
  EXPECT_EQ(audio::uuid_text(*id), "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b");
  EXPECT_EQ(parse_labeled_uuid("预设", "abc").error().message, "预设 UUID 无效：UUID parsing failed: invalid length 3");
  EXPECT_EQ(format_prefixed_error(audio::EngineError{"预设已被修改", "revision_conflict"}),
            "revision_conflict: 预设已被修改");
}

TEST_F(AudioStateTest, TheOfflineGateAdmitsOneJobAndNoneOnceTheModuleExits) {
  auto state = create_audio_state(platform());
  {
    auto first = enter_offline_gate(*state);
    ASSERT_TRUE(first);
    EXPECT_EQ(enter_offline_gate(*state).error().message, "离线试听正在处理，请等待完成后再操作");
  }
  ASSERT_TRUE(enter_offline_gate(*state));
  state->exiting = true;
  EXPECT_EQ(enter_offline_gate(*state).error().message, "音频模块正在退出");
  state->exiting = false;
  // A job that ended by a failure while inside leaves the gate poisoned: busy for good.
  try {
    auto inside = enter_offline_gate(*state);
    throw std::runtime_error("job failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(enter_offline_gate(*state).error().message, "离线试听正在处理，请等待完成后再操作");
}

TEST_F(AudioStateTest, APoisonedSlotIsRefusedByName) {
  auto state = create_audio_state(platform());
  poison(state->route_context);
  EXPECT_EQ(lock_audio_slot(state->route_context).error().message, "音频模块状态锁损坏：route_context");
  // The refusal let the lock go: the next caller is refused again instead of waiting.
  EXPECT_EQ(lock_audio_slot(state->route_context).error().message, "音频模块状态锁损坏：route_context");
  EXPECT_TRUE(lock_audio_slot(state->route));
}

TEST_F(AudioStateTest, TheExitHookStopsTheJobsInOrderAndMarksTheRouteStopped) {
  auto state = create_audio_state(platform());
  CancelFlag waveform = new_cancel_flag();
  CancelFlag assisted = new_cancel_flag();
  *lock_audio_slot(state->waveform).value() = waveform;
  *lock_audio_slot(state->assisted).value() = assisted;
  lock_audio_slot(state->route_context).value()->preset_id = "p";

  auto routines = recording_routines();
  routines.end_recording = [&](RecordingSession&, platform::Clock&) {
    // The jobs end after the flags of the newest-wins jobs were raised.
    EXPECT_TRUE(state->exiting && *waveform && *assisted);
    order.push_back("recording");
  };
  ASSERT_EQ(error_of(stop_audio_on_exit(*state, routines)), "");
  EXPECT_EQ(order, (std::vector<std::string>{"recording", "analysis", "separation"}));
  EXPECT_FALSE(**lock_audio_slot(state->waveform));
  EXPECT_FALSE(**lock_audio_slot(state->assisted));
  const audio::AudioRouteStatus status = **lock_audio_slot(state->route);
  EXPECT_EQ(status.state, audio::RouteState::bypass);
  EXPECT_EQ(status.route_contract, "original_path_untouched");
  EXPECT_FALSE(status.recovery_required);
  EXPECT_EQ(status.warnings, std::vector<std::string>{"应用退出前已停止实时音频链路"});
  EXPECT_EQ(lock_audio_slot(state->route_context).value()->preset_id, std::nullopt);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(enter_offline_gate(*state).error().message, "音频模块正在退出");
}

TEST_F(AudioStateTest, TheExitHookWaitsForTheRunningOfflineJob) {
  auto state = create_audio_state(platform());
  auto job = enter_offline_gate(*state);
  ASSERT_TRUE(job);
  std::atomic<bool> job_done{false};
  bool done_before_jobs_end = false;
  auto routines = recording_routines();
  routines.end_recording = [&](RecordingSession&, platform::Clock&) { done_before_jobs_end = job_done.load(); };
  Result<void> outcome;
  std::thread hook([&] { outcome = stop_audio_on_exit(*state, routines); });
  // The hook has begun: no new job gets in, the running one finishes.
  while (!state->exiting.load()) std::this_thread::yield();
  EXPECT_EQ(enter_offline_gate(*state).error().message, "音频模块正在退出");
  job_done = true;
  { auto finished = std::move(*job); }
  hook.join();
  EXPECT_TRUE(outcome);
  EXPECT_TRUE(done_before_jobs_end);
}

TEST_F(AudioStateTest, APoisonedSlotOrGateDoesNotKeepTheHookFromEnding) {
  auto state = create_audio_state(platform());
  poison(state->analysis);
  poison(state->route);
  try {
    auto inside = enter_offline_gate(*state);
    throw std::runtime_error("job failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_EQ(error_of(stop_audio_on_exit(*state, recording_routines())), "");
  EXPECT_EQ(order, (std::vector<std::string>{"recording", "analysis", "separation"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"kova: 音频模块状态锁损坏：offline_gate",
                                             "kova: 音频模块状态锁损坏：analysis",
                                             "kova: 音频模块状态锁损坏：route"}));
  // The commands still refuse what is broken.
  EXPECT_EQ(lock_audio_slot(state->analysis).error().message, "音频模块状态锁损坏：analysis");
  EXPECT_EQ(state->route.lock_even_if_poisoned()->state, audio::RouteState::bypass);
}

}  // namespace
}  // namespace kova::ipc
