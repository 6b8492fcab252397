#pragma once
// The recording and library commands on the simulated machine's clock: the audio
// state the desktop builds, the commands behind a dispatcher as the front end calls
// them, and the page's asset scope, with files planted as a user or a program would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "config/access_table.h"
#include "ipc/audio_delete_cmds.h"
#include "ipc/audio_library_cmds.h"
#include "ipc/audio_recording_cmds.h"
#include "ipc/audio_recording_control.h"
#include "ipc/audio_state.h"
#include "ipc/audio_storage_cmds.h"
#include "ipc/audio_waveform_cmds.h"
#include "ipc/shell_dialog_cmds.h"
#include "platform/shell/shell_core.h"
#include "recording/wav.h"
#include "storage/atomic_writer.h"
#include "support/recording_reply.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::ipc {

class AudioCommandTest : public testing::AudioDeviceTest {
 protected:
  void SetUp() override {
    AudioDeviceTest::SetUp();
    state_ = create_audio_state(platform());
    states_.manage(state_, "AudioState");
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{},
                                                         platform::shell::AppConfig{},
                                                         platform::shell::Hooks{}, states_);
    writer_ = std::make_unique<storage::AtomicWriter>(platform().files, platform().directories, platform().random);
    use_commands(audio_recording_commands(picked_));
  }
  // The page's commands: `rows` beside the shell's dialogs, which share what was picked.
  void use_commands(std::vector<app::CommandSpec> rows) {
    for (auto& row : shell_dialog_commands(host_->dialogs(), *writer_, picked_)) rows.push_back(std::move(row));
    dispatcher_ = std::make_unique<app::Dispatcher>(std::move(rows), platform().pool);
  }
  void TearDown() override {
    platform().pool.shutdown();
    end_recording_state(*state_->recording.lock_even_if_poisoned(), platform().clock);
    dispatcher_.reset();
    core_.reset();
    state_.reset();
    AudioDeviceTest::TearDown();
  }

  // The user picks `path` in the page's open dialog (a file) or its folder dialog.
  void pick(const std::string& path, bool folder = false) {
    host_->dialogs().queue_answer(path);
    const std::string options =
        std::string(R"({"options":{"directory":)") + (folder ? "true" : "false") + "}}";
    EXPECT_EQ(invoke("dialog.open", options).json, json::write_compact(json::Value(path)));
  }
  void pick_folder(const std::string& path) { pick(path, true); }

  // The answer as the page sees it: the value's JSON, or the refusal's text.
  testing::RecordingReply::Answer invoke(const std::string& command,
                                         const std::string& body = "{}") {
    auto reply = std::make_shared<testing::RecordingReply>();
    auto call = testing::json_call(command, body, reply);
    if (!dispatcher_->invoke_handler(*core_, call)) return {false, "not taken"};
    auto answer = reply->wait().value_or(testing::RecordingReply::Answer{false, "no answer"});
    if (!answer.ok) {
      auto text = json::parse(answer.json);
      if (text && text->as_string()) answer.json = *text->as_string();
    }
    return answer;
  }
  json::Value value_of(const testing::RecordingReply::Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.json;
    auto parsed = json::parse(answer.json);
    return parsed ? *parsed : json::Value();
  }
  static std::string text_of(const json::Value* v) {
    return v && v->as_string() ? *v->as_string() : std::string();
  }
  static std::uint64_t number_of(const json::Value* v) { return v ? v->as_u64().value_or(0) : 0; }

  // A stereo float WAV of `frames` frames at `rate` (a quiet ramp starting at `salt`)
  // on the machine's disk.
  void plant_wav(const std::string& machine_path, std::uint32_t rate, std::uint64_t frames,
                 std::uint64_t salt = 0) {
    std::string bytes;
    const auto header = audio::wav_header({2, rate}, static_cast<std::uint32_t>(frames * 8));
    bytes.append(header.data(), header.size());
    for (std::uint64_t i = 0; i < frames; ++i) {
      const float sample = static_cast<float>((i + salt) % 100) / 1000.0f;
      for (int c = 0; c < 2; ++c)
        bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
    make_folders(machine_path.substr(0, machine_path.rfind('\\')) + "\\x");
    ASSERT_TRUE(platform().files.write_whole(machine_path, bytes));
  }
  void make_folders(const std::string& machine_path) {
    std::string built;
    for (std::size_t i = 0; i < machine_path.size(); ++i) {
      if (machine_path[i] == '\\' && built.size() > 2)
        (void)platform().files.create_directory(built);
      built.push_back(machine_path[i]);
    }
  }
  // A machine-control request that reaches the machine's disk; the test fails when
  // it is refused.
  void drive_control(const json::Value& request) {
    platform::sim::SimControl sim(host_->machine(), &host_->faults());
    sim.attach_drive(root_);
    const std::string answer = sim.handle(json::write_compact(request));
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }
  // Another program sets who may read `path` (the machine control's "acl").
  void secure(const std::string& path, const json::Value& readers) {
    drive_control(json::Value::object({{"op", "acl"}, {"path", path}, {"readers", readers}}));
  }
  void after_ms(std::uint64_t ms) { platform().clock.sleep_for(std::chrono::milliseconds(ms)); }

  platform::shell::StateRegistry states_;
  config::PickedPlaces picked_;
  std::unique_ptr<storage::AtomicWriter> writer_;
  std::shared_ptr<AudioState> state_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

}  // namespace kova::ipc
