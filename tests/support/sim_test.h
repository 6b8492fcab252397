#pragma once
// A fresh simulated machine for each test: its own root folder under the build tree,
// a clock the test drives, and the machine's test API at hand.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/sim/timing/manual_clock.h"
#include "platform/sim/sim_host.h"

namespace kova::testing {

// A new empty folder under the test scratch area (never the real home or temp).
std::string make_scratch_folder(const std::string& hint);
void remove_tree(const std::string& path);
// The host path of a checked-in file under tests/fixtures/ ("etw/frames.kevt").
std::string fixture_file(const std::string& relative);
// These take a host path or, inside a SimTest, a machine path ("C:\Users\...") of
// the test's machine, which names the host file behind it.
std::string read_host_file(const std::string& path);
void write_host_file(const std::string& path, const std::string& content);
bool host_file_exists(const std::string& path);
// The host file behind `machine_path` ("C:\Users\...") on the machine under `root`,
// for a test that reaches that machine from outside (the executable it starts runs
// on it under KOVA_SIM_ROOT); empty for a path the machine refuses.
std::string host_file_under(const std::string& root, const std::string& machine_path);
// The names of the entries in the machine folder `machine_folder` of the machine under
// `root` that start with `prefix`; none when the folder is not there.
std::set<std::string> host_names_starting(const std::string& root, const std::string& machine_folder,
                                          std::string_view prefix);
// A symbolic link at `link` to `target` (which need not exist), as mklink makes one.
void make_host_symlink(const std::string& target, const std::string& link);
// The machine under `root` as its store holds it now (read as an outside program
// would, without making an entry of its own).
platform::sim::MachineState read_machine(const std::string& root);

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Reopens the machine from its root, as a restart of the executable would.
  void restart();

  platform::Platform& platform() { return host_->platform(); }
  platform::sim::SimHost& host() { return *host_; }
  platform::sim::SimMachine& machine() { return host_->machine(); }
  platform::sim::FaultPlan& faults() { return host_->faults(); }
  // One request to the machine's outside control, its drive at hand (a "reparse"
  // point, a "volume", an "acl": sim_control.h), as another program would make it;
  // the test fails when it is refused.
  void control_machine(std::string_view request);

  platform::sim::ManualClock clock_;
  std::string root_;
  std::unique_ptr<platform::sim::SimHost> host_;
};

}  // namespace kova::testing
