#pragma once
// A simulated machine for the power-plan tests, with the stock schemes at hand and a
// check that every allocation the power functions handed out was released.
#include <gtest/gtest.h>

#include "power_plan/scheme_guid.h"
#include "support/sim_test.h"

namespace kova::testing {

inline constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
inline constexpr const char* kHighPerformance = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
inline constexpr const char* kPowerSaver = "a1841308-3541-4fab-bc81-f71556f20b4a";
inline constexpr const char* kUltimateTemplate = "e9a42b02-d5df-448d-aa00-03f14749eb61";
inline constexpr const char* kProcessor = "54533251-82be-4824-96c1-47b60b740d00";
// The processor subgroup's minimum unparked cores setting.
inline constexpr const char* kMinCores = "0cc5b647-c1df-4637-891a-dec35c318583";
// The processor subgroup's maximum processor state setting.
inline constexpr const char* kMaxState = "bc5038f7-23e0-4960-96da-33abaf5935ec";
// The processor subgroup's minimum processor state setting.
inline constexpr const char* kMinState = "893dee8e-2bef-41e0-89c6-b55d0929964c";

inline platform::Guid guid(const char* text) { return *platform::guid_from_text(text); }

class PowerPlanTest : public SimTest {
 protected:
  void TearDown() override {
    if (host_) {
      EXPECT_EQ(sim_power().unreleased_allocations(), 0u) << "an allocation was not released";
    }
    SimTest::TearDown();
  }
  platform::PowerSchemes& power() { return platform().power; }
  platform::sim::SimPowerSchemes& sim_power() { return host().power(); }
};

}  // namespace kova::testing
