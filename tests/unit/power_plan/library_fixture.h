#pragma once
// A simulated machine with the power-plan folder at hand: the library's documents,
// the atomic writer, and a restart that reopens both as a new process would.
#include <optional>
#include <string>

#include "power_plan/profile_library.h"
#include "power_plan/power_plan_records.h"
#include "power_plan_fixture.h"
#include "storage/atomic_writer.h"

namespace kova::testing {

// Public, so that the case tables of the tests can arrange the machine.
class PowerPlanFolderTest : public PowerPlanTest {
 public:
  using PowerPlanTest::faults;
  using PowerPlanTest::platform;
  using PowerPlanTest::power;
  using PowerPlanTest::sim_power;

 protected:
  void SetUp() override {
    PowerPlanTest::SetUp();
    writer_.emplace(platform().files, platform().directories, platform().random);
  }
  void TearDown() override {
    writer_.reset();
    PowerPlanTest::TearDown();
  }

 public:
  void restart_process() {
    writer_.reset();
    restart();
    writer_.emplace(platform().files, platform().directories, platform().random);
  }
  power_plan::PowerPlanFolder folder() { return {platform().files, platform().environment, *writer_}; }
  power_plan::LibraryContext context() { return {power(), folder(), platform().random}; }

  std::string record_path(const char* file) {
    return *power_plan::power_plan_record_path(platform().environment, file);
  }
  bool record_exists(const char* file) { return host_file_exists(record_path(file)); }
  std::string record(const char* file) { return read_host_file(record_path(file)); }
  void leave_record(const char* file, const std::string& text) { write_host_file(record_path(file), text); }

  std::string active() { return *power_plan::read_active_scheme_text(power()); }
  bool listed(const std::string& scheme) { return *power_plan::library_scheme_exists(power(), scheme); }

  std::optional<storage::AtomicWriter> writer_;
};

}  // namespace kova::testing
