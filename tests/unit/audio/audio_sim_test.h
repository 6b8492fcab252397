#pragma once
// A simulated machine for the engine's tests, with the machine's outside control at
// hand (volumes, reparse points) as a person would use it.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine_error.h"
#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"
#include "unit/audio/engine_error_shown.h"

namespace kova::testing {

class AudioSimTest : public SimTest {
 protected:
  // Runs a machine-control request; the test fails when it is refused.
  json::Value control(const json::Value& request) {
    platform::sim::SimControl sim(machine(), &faults());
    sim.attach_drive(root_);
    const std::string answer = sim.handle(json::write_compact(request));
    EXPECT_FALSE(platform::sim::is_control_error(answer)) << answer;
    auto parsed = json::parse(answer);
    return parsed ? *parsed : json::Value();
  }
  void junction(const std::string& path, const std::string& target) {
    control(json::Value::object({{"op", "reparse"}, {"path", path}, {"kind", "junction"}, {"target", target}}));
  }
  void volume(const std::string& letter, std::uint64_t free_bytes, bool read_only = false) {
    control(json::Value::object(
        {{"op", "volume"}, {"letter", letter}, {"free_bytes", free_bytes}, {"read_only", read_only}}));
  }
  std::uint64_t free_bytes(const std::string& letter) {
    const auto v = control(json::Value::object({{"op", "volume"}, {"letter", letter}}));
    return v.find("free_bytes") ? v.find("free_bytes")->as_u64().value_or(0) : 0;
  }
  // The audio stand-in run as its own process on this machine: the script's answers.
  json::Value drive_script(const std::string& script) {
    testing::write_host_file(root_ + "/script.json", script);
    const auto r = testing::ModeRunner(root_, KOVA_AUDIO_DRIVE_EXECUTABLE)
                       .run({root_ + "/script.json", root_ + "/out.json"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    auto out = json::parse(testing::read_host_file(root_ + "/out.json"));
    return out ? *out : json::Value();
  }
  // Makes the folder chain of a machine path on the machine's disk.
  void make_folders(const std::string& machine_path) {
    std::string built;
    for (std::size_t i = 0; i <= machine_path.size(); ++i) {
      if (i == machine_path.size() || machine_path[i] == '\\') {
        if (built.size() > 3) (void)platform().files.create_directory(built);
      }
      if (i < machine_path.size()) built.push_back(machine_path[i]);
    }
  }
};

}  // namespace kova::testing
