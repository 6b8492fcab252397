#pragma once
// The audio stand-in run as its own process on the test's machine: a script of steps
// in, one answer a step out.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::testing {

class AudioDriveScriptTest : public AudioSimTest {
 protected:
  json::Value drive(const std::string& script) { return drive_script(script); }
  static std::string at(const json::Value& answers, std::size_t i) { return json::write_compact(*answers.at(i)); }
};

}  // namespace kova::testing
