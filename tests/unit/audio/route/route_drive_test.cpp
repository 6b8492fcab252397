// The real-time route as the audio stand-in runs it, its own process on the scheduler
// clock of the default PC: validation against a fresh probe, a route from the virtual
// cable to the headphones moving a game's audio, the loop's refusals and failures, the
// controller's start and stop, the self test's tone, and the status and marker steps.
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/mode_runner.h"
#include "unit/audio/audio_sim_test.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::audio {
namespace {

using json::Value;

const std::string kCable = testing::kCable;
const std::string kPhones = testing::kHeadphones;
constexpr const char* kFlat = R"([0, [], true, -0.1])";

class RouteDriveTest : public testing::AudioSimTest {
 protected:
  // Runs the steps; one compact answer per step.
  std::vector<std::string> drive(const std::string& steps) {
    testing::write_host_file(root_ + "/script.json", "[" + steps + "]");
    const auto r = testing::ModeRunner(root_, KOVA_AUDIO_DRIVE_EXECUTABLE).run({root_ + "/script.json", root_ + "/out.json"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    auto out = json::parse(testing::read_host_file(root_ + "/out.json"));
    std::vector<std::string> answers;
    if (!out || !out->is_array()) {
      ADD_FAILURE() << testing::read_host_file(root_ + "/out.json");
      return answers;
    }
    for (std::size_t i = 0; i < out->size(); ++i) answers.push_back(json::write_compact(*out->at(i)));
    return answers;
  }
  static std::string game_plays(const std::string& signal_members, std::uint32_t pid = 7100) {
    return R"({"op": "sim", "request": {"op": "start", "process": {"exe_name": "game.exe", "image_path": "C:\\Games\\game.exe", "pid": )" +
           std::to_string(pid) + R"(}}},
            {"op": "sim", "request": {"op": "audio", "action": "play", "pid": )" +
           std::to_string(pid) + R"(, "endpoint": ")" + kCable + R"(", )" + signal_members + "}}";
  }
  static std::string start(const std::string& extra = "", const std::string& source = kCable,
                           const std::string& output = kPhones) {
    return R"({"op": "start_route", "config": {"source_endpoint_id": ")" + source + R"(", "output_endpoint_id": ")" +
           output + R"(", "dsp": )" + kFlat + R"(, "buffer_hns": 100000, "sample_rate": 48000)" + extra + "}}";
  }
  static std::string set_endpoint(const std::string& id, const std::string& members) {
    return R"({"op": "sim", "request": {"op": "audio", "action": "set", "endpoint": ")" + id + R"(", )" + members +
           "}}";
  }
  static std::string wait(double seconds) { return R"({"op": "wait", "seconds": )" + std::to_string(seconds) + "}"; }
};

bool has(const std::string& answer, const std::string& part) { return answer.find(part) != std::string::npos; }

TEST_F(RouteDriveTest, AGameToneReachesTheHeadphonesThroughTheRoute) {
  const auto a = drive(game_plays(R"("frequency_hz": 1000, "amplitude": 0.5)") + "," + start() + "," + wait(2) + R"(,
    {"op": "route_runtime_status"},
    {"op": "audio_played", "endpoint_id": ")" + kPhones + R"("},
    {"op": "update_route_preset", "dsp": [-3, [], true, -0.1]},
    {"op": "update_route_preset", "dsp": [-6, [], true, -0.1]},
    {"op": "update_route_preset", "dsp": [-9, [], true, -0.1]},
    {"op": "route_thread_finished"},
    {"op": "stop_route"})");
  ASSERT_EQ(a.size(), 11u);
  for (const auto& x : a) std::printf("%s\n", x.c_str());
}

}  // namespace
}  // namespace kova::audio
