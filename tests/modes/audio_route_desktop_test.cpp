// The real-time route through the desktop on the default PC, a game playing a sine into
// the virtual cable: the capability report and the endpoint list, the managed-route
// refusal, a start refused until the user confirms the game's output, a running route
// tuned and stopped, the recovery it leaves and its acknowledgement, the profile reused
// for the same pair, the device self-test, and a running bound library game applied.
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/store.h"
#include "games/games_context.h"
#include "games/library/game_library.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/sim_host.h"
#include "storage/atomic_writer.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using json::Value;
using platform::sim::SimHost;

// The output side of each route in these tests; the cable below is the side the game plays into.
constexpr const char* kHeadphones = "{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410002}";
constexpr const char* kCable = "{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410003}";
constexpr const char* kEngineFolder = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
constexpr const char* kProfileId = "0b8c5f3a-1d2e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kPresetId = "6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f";

// Drops the four characters of the status and its blank, so "200 []" parses as "[]". It works for
// "400 " alike, but an answer shorter than four characters makes substr throw. A body that is not
// JSON marks the test as failed and yields a default Value, so the caller goes on.
Value parsed(const std::string& answer) {
  auto v = json::parse(answer.substr(4));
  EXPECT_TRUE(v) << answer;
  return v ? *v : Value();
}

// A refused call as the bridge answers it.
std::string refused(const std::string& text) { return "400 " + json::write_compact(Value::object({{"error", text}})); }

// Keeps the order in which the members were written, so comparing the result checks the field
// order of an answer as well as its names. A value that is not an object gives an empty list.
std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  if (const auto* members = object.as_object())
    for (const auto& m : *members) keys.push_back(m.key);
  return keys;
}

std::string text_at(const Value& object, const char* key) {
  const Value* v = object.find(key);
  return v && v->as_string() ? *v->as_string() : std::string("<none>");
}

// Returns the raw answer, status included, so that callers can check refusals as well as
// successes. The request names the output only; that the source comes out as the cable is
// something the tests check in the answer.
std::string route_start(const testing::DesktopProcess& app, bool prepared) {
  return app.invoke("audio_route_start", R"({"request":{"output_endpoint_id":")" + std::string(kHeadphones) +
                                             R"(","user_prepared_virtual_input":)" + (prepared ? "true" : "false") +
                                             "}}");
}

// Each test starts from a scratch machine on which a game is already playing into the cable. SetUp
// writes that state through a simulated host of its own, and the desktop a test starts later finds
// it through the shared root folder.
class AudioRouteDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::make_scratch_folder("ard");
    // The host is local to SetUp, so it is closed before a test starts a desktop on the same root.
    auto host = SimHost::open({.root = root_});
    ASSERT_TRUE(host);
    auto& p = (*host)->platform();
    platform::sim::SimProcess game;
    game.exe_name = "g1.exe";
    game.image_path = "C:\\Games\\g1\\g1.exe";
    // The creation time comes from the machine's own clock and the session from the host's own
    // process entry, so the game fits in with the machine's other processes.
    game.creation_filetime = p.clock.precise_filetime();
    game.session_id = (*host)->machine().self_entry()->session_id;
    const std::uint32_t pid = (*host)->machine().start_process(game);
    platform::sim::SimControl control((*host)->machine(), nullptr);
    // The sound is tied to the pid just started, so the process has to exist before this request.
    const std::string played = control.handle(json::write_compact(Value::object(
        {{"op", "audio"}, {"action", "play"}, {"pid", pid}, {"endpoint", kCable}, {"amplitude", 0.5}})));
    ASSERT_FALSE(platform::sim::is_control_error(played)) << played;
  }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  // Translates the Windows path of the engine's folder into the file that holds it under the
  // scratch root, where the test can look for it directly.
  std::string marker_file() const { return testing::host_file_under(root_, std::string(kEngineFolder) + "\\route-recovery.json"); }

  std::string root_;
};

TEST_F(AudioRouteDesktopTest, TheReportTheListAndTheManagedRouteRefusal) {
  testing::DesktopProcess app(root_);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  const std::string report_answer = app.invoke("audio_capability_probe");
  ASSERT_TRUE(report_answer.starts_with("200 ")) << report_answer;
  // Compact: no blank between tokens.
  EXPECT_EQ(report_answer.find("\": "), std::string::npos);
  const Value report = parsed(report_answer);
  // The whole key list is compared in order, so a field that is added, renamed or moved has to be
  // changed here too.
  EXPECT_EQ(keys_of(report),
            (std::vector<std::string>{"schema_version", "component_version", "os_build", "architecture",
                                      "process_capture", "endpoint_capture", "recommended_recording_scope",
                                      "recommended_recording_reason", "playback", "route_ready", "engine_compatible",
                                      "default_render_endpoint_id", "virtual_source_available",
                                      "virtual_source_endpoint_id", "virtual_source_endpoint_name",
                                      "virtual_source_reason", "endpoints", "errors", "evidence_scope"}));
  EXPECT_EQ(text_at(report, "virtual_source_endpoint_id"), kCable);
  const std::string list = app.invoke("audio_endpoint_list");
  ASSERT_TRUE(list.starts_with("200 ")) << list;
  // The list must equal the report's endpoints byte for byte once those are written compactly, so
  // the two commands cannot drift apart in content or in order.
  EXPECT_EQ(list.substr(4), json::write_compact(*report.find("endpoints")));

  // This command takes its keys in camel case at the top level, unlike the start and self-test
  // calls, which wrap snake-case keys in "request".
  const std::string pair =
      R"({"sourceEndpointId":")" + std::string(kCable) + R"(","outputEndpointId":")" + kHeadphones + "\"}";
  EXPECT_EQ(app.invoke("audio_route_validate", pair),
            refused("managed_route_unavailable: "
                    "游戏音频自动接管尚未实现；双端点副本仅限显式启用的开发诊断，不作为正式实时增强"));
  // A missing key is reported as such, ahead of the refusal that a complete pair gets.
  EXPECT_EQ(app.invoke("audio_route_validate", R"({"sourceEndpointId":"x"})"),
            refused("command audio_route_validate missing required key outputEndpointId"));
}

TEST_F(AudioRouteDesktopTest, StartTuneStopAcknowledgeAndStartAgainOnTheSamePair) {
  testing::DesktopProcess app(root_);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  // The unconfirmed start comes first, while nothing has run yet: the status after it shows that
  // the refusal left the route "unprepared".
  const std::string unprepared = route_start(app, false);
  EXPECT_TRUE(unprepared.starts_with(R"(400 {"error":"route_user_preparation_required: )")) << unprepared;
  EXPECT_EQ(text_at(parsed(app.invoke("audio_route_status")), "state"), "unprepared");

  const std::string started = route_start(app, true);
  ASSERT_TRUE(started.starts_with("200 ")) << started;
  const Value running = parsed(started);
  EXPECT_EQ(text_at(running, "state"), "running");
  // Only the number of fields is fixed here, so a field added to the status has to be counted in.
  EXPECT_EQ(keys_of(running).size(), 37u);
  EXPECT_EQ(text_at(running, "source_endpoint_id"), kCable);
  // Kept for the end of the test, where the second start on the same pair must give the same
  // profile id instead of a new one.
  const std::string profile = text_at(running, "route_profile_id");
  EXPECT_EQ(profile.size(), 36u) << started;
  EXPECT_TRUE(std::filesystem::exists(marker_file()));
  // A second start is refused while the first route runs; the route itself goes on, as the tuning
  // after it shows.
  EXPECT_EQ(route_start(app, true), refused("实时音频链路已在运行，请先停止当前链路"));

  // The update sends plain DSP values without naming a preset, and the status answers with a null
  // preset_id.
  const std::string tuned = app.invoke(
      "audio_preview_update",
      R"({"request":{"basic_dsp":{"preamp_db":-2.0,"filters":[],"stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1.0,"dynamic_bands":[]}}})");
  ASSERT_TRUE(tuned.starts_with("200 ")) << tuned;
  EXPECT_TRUE(parsed(tuned).find("preset_id")->is_null());

  // Stopping does not end the matter: the state becomes "bypass" with recovery required, and a new
  // start is refused until the user confirms having checked the game's output. The marker file
  // goes with that confirmation, not with the stop.
  const std::string stopped = app.invoke("audio_route_stop");
  ASSERT_TRUE(stopped.starts_with("200 ")) << stopped;
  const Value bypass = parsed(stopped);
  EXPECT_EQ(text_at(bypass, "state"), "bypass");
  EXPECT_EQ(*bypass.find("recovery_required")->as_bool(), true);
  EXPECT_EQ(text_at(bypass, "recovery_message"),
            "检测到上次实时路由的恢复记录。工具无法验证游戏当前输出位置；请先检查并按需改回物理耳机，确认后再重新启动。");
  EXPECT_EQ(route_start(app, true),
            refused("检测到上次实时路由尚未确认恢复；请先检查并恢复游戏输出路径，再点击恢复确认"));

  // An explicit false is refused like a missing consent, so the call has to carry true to clear
  // the recovery.
  EXPECT_EQ(app.invoke("audio_route_recovery_ack", R"({"confirmManualRecovery":false})"),
            refused("需要明确确认已检查游戏声音输出路径"));
  const std::string acknowledged = app.invoke("audio_route_recovery_ack", R"({"confirmManualRecovery":true})");
  ASSERT_TRUE(acknowledged.starts_with("200 ")) << acknowledged;
  EXPECT_EQ(text_at(parsed(acknowledged), "route_contract"), "user_confirmed_manual_recovery");
  EXPECT_FALSE(std::filesystem::exists(marker_file()));

  const std::string again = route_start(app, true);
  ASSERT_TRUE(again.starts_with("200 ")) << again;
  EXPECT_EQ(text_at(parsed(again), "route_profile_id"), profile);
  EXPECT_TRUE(app.invoke("audio_route_stop").starts_with("200 "));
}

TEST_F(AudioRouteDesktopTest, TheSelfTestPassesOnTheToneAndLeavesNoMarker) {
  // On the scheduler's clock the route's blocks keep time however loaded the machine is.
  testing::DesktopProcess app(root_, {}, {"KOVA_SIM_CLOCK=scheduler"});
  ASSERT_TRUE(app.started()) << app.stderr_text();
  // The self-test names both endpoints itself and needs no route started beforehand. It runs for
  // two seconds, hence the lower bound of 2000 on duration_ms below.
  const std::string answer =
      app.invoke("audio_route_self_test", R"({"request":{"source_endpoint_id":")" + std::string(kCable) +
                                              R"(","output_endpoint_id":")" + kHeadphones + R"(","seconds":2}})");
  ASSERT_TRUE(answer.starts_with("200 ")) << answer;
  const Value result = parsed(answer);
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"passed", "duration_ms", "snapshot", "failure", "evidence_scope"}));
  EXPECT_EQ(*result.find("passed")->as_bool(), true) << answer;
  EXPECT_EQ(text_at(result, "evidence_scope"), "native_wasapi_device_self_test_passed");
  EXPECT_GE(result.find("duration_ms")->as_u64().value_or(0), 2000u);
  const Value& snapshot = *result.find("snapshot");
  // The state is "stopped" here, where a route stopped by the user ends in "bypass", and no marker
  // is left, so no acknowledgement is due.
  EXPECT_EQ(text_at(snapshot, "state"), "stopped");
  EXPECT_GT(snapshot.find("frames_processed")->as_u64().value_or(0), 0u);
  EXPECT_FALSE(std::filesystem::exists(marker_file()));
}

TEST_F(AudioRouteDesktopTest, ARunningBoundLibraryGameIsAppliedToTheRoute) {
  {
    // This host prepares the library and the audio store, and the block closes it before the
    // desktop opens the same root.
    auto host = SimHost::open({.root = root_});
    ASSERT_TRUE(host);
    auto& p = (*host)->platform();
    storage::AtomicWriter writer(p.files, p.directories, p.random);
    games::GamesProcessState games_state;
    auto context = games::games_context(p, writer, games_state);
    // The path is that of the process started in SetUp, which lets the running game be matched to
    // this entry. The id "g1" is used again in the bindings and comes back as active_game_id.
    ASSERT_TRUE(games::save_game_library(context, {{"g1", "Game", "C:\\Games\\g1\\g1.exe", "g1", false}}));
    auto store = audio::Store::open({p.files, p.directories, p.random, p.clock, p.processes}, kEngineFolder);
    ASSERT_TRUE(store);
    audio::RouteProfile profile;
    // The ids are fixed so that the answers can be compared with them. The profile and the preset
    // are saved before the binding that refers to both.
    profile.id = *audio::parse_uuid(kProfileId);
    profile.name = "耳机";
    profile.source_endpoint_id = kCable;
    profile.output_endpoint_id = kHeadphones;
    ASSERT_TRUE(store->save_route_profile(profile, std::nullopt));
    audio::Preset preset;
    preset.id = *audio::parse_uuid(kPresetId);
    preset.name = "脚步";
    preset.supported_sample_rates = {48000};
    preset.basic_dsp = audio::BasicDsp{};
    preset.basic_dsp->peak_ceiling_dbfs = -1.0;
    auto saved = store->save_preset(preset, std::nullopt);
    ASSERT_TRUE(saved) << saved.error().message;
    audio::Bindings bindings;
    // The binding joins the game to the preset and to one route profile, with enabled and
    // auto_apply both set, since the test waits for it to be applied without a further call.
    bindings.bindings["g1"] = audio::Binding{.preset_id = preset.id, .enabled = true, .auto_apply = true,
                                             .route_profile_id = profile.id, .conflict_priority = 5};
    ASSERT_TRUE(store->load_bindings());
    auto bound = store->save_bindings(bindings, 0, {"g1"});
    ASSERT_TRUE(bound) << bound.error().message;
  }
  testing::DesktopProcess app(root_);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  const std::string started = route_start(app, true);
  ASSERT_TRUE(started.starts_with("200 ")) << started;
  // The saved profile has the same cable and headphones as the started route, so the start must
  // pick it up. It is asserted because the binding names this profile, and waiting on a route with
  // another one would prove nothing.
  ASSERT_EQ(text_at(parsed(started), "route_profile_id"), kProfileId);
  // Declared outside the lambda so that the last answer outlives the wait. The result of the wait
  // is dropped; the checks after it judge this value and print it if the binding was not applied
  // in time.
  Value status;
  // The governor refreshes every 2 s; the binding follows the next refresh, which a
  // loaded machine may hold up well past the next 2 s.
  testing::eventually([&] {
    status = parsed(app.invoke("audio_route_status"));
    return status.find("auto_applied") && status.find("auto_applied")->as_bool().value_or(false);
  });
  EXPECT_EQ(status.find("auto_applied")->as_bool().value_or(false), true) << json::write_compact(status);
  EXPECT_EQ(text_at(status, "active_game_id"), "g1");
  EXPECT_EQ(text_at(status, "preset_id"), kPresetId);
  EXPECT_TRUE(app.invoke("audio_route_stop").starts_with("200 "));
}

}  // namespace
}  // namespace kova
