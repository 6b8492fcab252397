#pragma once
// A simulated machine with the tweak context an application run would build.
#include <memory>

#include "support/sim_test.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/tweak_context.h"

namespace kova::testing {

// Where the machine's Windows PowerShell lives (the tweaks start it by this path).
inline constexpr const char* kPowerShellPath = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

class TweakTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    open_context();
  }
  // A new process on the same machine: fresh process state, same files and registry.
  void restart_process() {
    context_.reset();
    writer_.reset();
    state_ = std::make_unique<tweaks::TweakProcessState>();
    restart();
    open_context();
  }
  tweaks::TweakContext& context() { return *context_; }
  // What a crash just before an apply's finished mark, or a power cut that lost the
  // unflushed mark, leaves: the record without its mark.
  void lose_finished_mark(const std::string& snapshot_id) {
    const std::string dir = *tweaks::snapshots_dir(*context_);
    ASSERT_TRUE(platform().files.delete_file(dir + "\\" + snapshot_id + ".finished"));
  }
  platform::sim::SimRegistry& registry() { return host().registry(); }

 private:
  void open_context() {
    if (!state_) state_ = std::make_unique<tweaks::TweakProcessState>();
    writer_ = std::make_unique<storage::AtomicWriter>(platform().files, platform().directories, platform().random);
    context_ = std::make_unique<tweaks::TweakContext>(tweaks::TweakContext{platform(), *writer_, "1.0.0", *state_});
  }
  std::unique_ptr<tweaks::TweakProcessState> state_;
  std::unique_ptr<storage::AtomicWriter> writer_;
  std::unique_ptr<tweaks::TweakContext> context_;
};

}  // namespace kova::testing
