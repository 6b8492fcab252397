#pragma once
// A test on a simulated machine whose PawnIO driver holds MSR 0x610: the test sets the
// register as another tool would and reads it back through a session of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "json/json.h"
#include "platform/sim/drivers/pawnio_control.h"
#include "support/sim_test.h"
#include "tuning/intel_pawnio/channel.h"

namespace kova::testing {

// What MSR 0x610 of the simulated machine holds before anything writes it.
inline constexpr std::uint64_t kDefaultPowerLimit = 0x000187E800DD83E8;

class PawnIoRegisterTest : public SimTest {
 protected:
  platform::sim::SimDeviceIo& device() { return host().device_io(); }
  void sim(const std::string& request) {
    auto answer = platform::sim::apply_pawnio_request(machine(), *json::parse(request));
    ASSERT_TRUE(answer) << answer.error().message;
  }
  void set_register(std::uint64_t value) {
    sim(R"({"msr":{"index":1552,"value":)" + std::to_string(value) + "}}");
  }
  std::uint64_t read_register() {
    auto msr = tuning::open_pawnio_msr_session(platform().device_io);
    EXPECT_TRUE(msr) << msr.error().message;
    if (!msr) return 0;
    auto value = tuning::pawnio_read_msr(*msr, 0x610);
    EXPECT_TRUE(value) << value.error().message;
    return value.value_or(0);
  }
};

}  // namespace kova::testing
