#pragma once
// A simulated machine in a scratch folder of its own, kept when a test fails so the
// machine can be read afterwards; on_machine() works on it as one more program would.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim_host.h"
#include "support/sim_test.h"

namespace kova::testing {

class ScratchMachineTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = make_scratch_folder("m"); }
  void TearDown() override {
    if (!HasFailure()) remove_tree(root_);
  }

  // Opens the machine for one piece of work and closes it again, as a short-lived
  // program on the machine would.
  template <class F>
  auto on_machine(F work) {
    auto host = platform::sim::SimHost::open({.root = root_});
    EXPECT_TRUE(host);
    return work(**host);
  }

  // The host file behind a machine path ("C:\Users\...") of the test's machine.
  std::string on_host(const std::string& machine_path) const { return host_file_under(root_, machine_path); }

  std::string root_;
};

}  // namespace kova::testing
