#pragma once
// The audio stand-in run as its own process on the test's machine: a script of steps
// in, one answer a step out.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "support/mode_runner.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::testing {

class AudioDriveScriptTest : public AudioSimTest {
 protected:
  json::Value drive(const std::string& script) {
    write_host_file(root_ + "/script.json", script);
    const auto r = ModeRunner(root_, KOVA_AUDIO_DRIVE_EXECUTABLE).run({root_ + "/script.json", root_ + "/out.json"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    auto out = json::parse(read_host_file(root_ + "/out.json"));
    return out ? *out : json::Value();
  }
  static std::string at(const json::Value& answers, std::size_t i) { return json::write_compact(*answers.at(i)); }
};

}  // namespace kova::testing
