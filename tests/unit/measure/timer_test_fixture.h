#pragma once
// A simulated machine whose timer range a test narrows, with the ntdll timer calls
// resolved as the probe resolves them.
#include <optional>

#include "measure/timer/ntdll_timer_library.h"
#include "platform/sim/machine/machine_state.h"
#include "unit/tweaks/tweak_test_fixture.h"

namespace kova::testing {

class TimerTest : public TweakTest {
 protected:
  void SetUp() override {
    TweakTest::SetUp();
    library_.emplace(*measure::NtdllTimerLibrary::load(platform()));
  }
  void TearDown() override {
    library_.reset();
    TweakTest::TearDown();
  }
  // The legal range in 100-ns units (finest, coarsest).
  void set_timer_range(std::uint32_t finest, std::uint32_t coarsest) {
    machine().mutate([&](platform::sim::MachineState& s) {
      s.timer.minimum = finest;
      s.timer.maximum = coarsest;
      // Without requests the system runs at its coarsest resolution.
      s.timer.default_resolution = coarsest;
    });
  }
  std::uint32_t self() { return host().processes().current_process_id(); }
  platform::sim::SimProcess self_process() { return machine().self_entry().value_or(platform::sim::SimProcess{}); }
  measure::TimerFunctions& timer() { return library_->functions(); }

 private:
  std::optional<measure::NtdllTimerLibrary> library_;
};

}  // namespace kova::testing
