#pragma once
// A request to the simulated machine's outside control, as a test sends it: the
// parsed answer, or the refusal's text.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/sim/machine/sim_control.h"

namespace kova::testing {

inline json::Value ask_control(platform::sim::SimMachine& machine, platform::sim::FaultPlan* faults,
                               const std::string& request) {
  platform::sim::SimControl control(machine, faults);
  auto answer = json::parse(control.handle(request));
  EXPECT_TRUE(answer) << request;
  return answer.value_or(json::Value());
}

// The refusal's text, or a note with the answer when the request was not refused.
inline std::string refusal_of(const json::Value& answer) {
  const json::Value* e = answer.find("error");
  return e && e->as_string() ? *e->as_string() : "(no error: " + json::write_compact(answer) + ")";
}

}  // namespace kova::testing
