#pragma once
// A desktop application's shell core on the simulated machine, built on the test's
// thread: the test stands in for the main thread, so window and tray work asked for
// here runs at once, and work posted from other threads waits for run_pending().
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop_services.h"
#include "app/operation_gate.h"
#include "app/window_memory.h"
#include "platform/shell/shell_core.h"
#include "support/sim_test.h"

namespace kova::testing {

class ShellFixture : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    states_ = std::make_unique<platform::shell::StateRegistry>();
    gate_ = std::make_shared<app::OperationGate>();
    states_->manage(std::make_shared<app::WindowMemoryState>(clock_, host().web_views()),
                    "WindowMemoryState");
    states_->manage(gate_, "OperationGate");
    platform::shell::AppConfig config;
    config.windows.push_back({.label = "main", .visible = false});
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{"kova"}, config,
                                                         platform::shell::Hooks{}, *states_);
    core_->observe_events([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(name, payload);
      events_cv_.notify_all();
    });
    services_ =
        std::make_unique<app::DesktopServices>(app::DesktopServices{.platform = platform()});
    services_->error_line = [this](std::string_view line) { error_lines_.emplace_back(line); };
    // Blocking work runs at once unless a test holds it back.
    services_->run_blocking = [this](std::function<void()> work) {
      if (hold_blocking_)
        held_blocking_.push_back(std::move(work));
      else
        work();
    };
  }
  void TearDown() override {
    services_->threads->end_all();
    // Work posted by other threads holds the core; the event loop would have run it.
    while (core_->run_pending() > 0) {
    }
    SimTest::TearDown();
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  // Waits (bounded) until `count` events were emitted.
  bool wait_for_events(std::size_t count) {
    std::unique_lock lock(events_mutex_);
    return events_cv_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return events_.size() >= count; });
  }
  bool main_visible() { return core_->window_state("main")->visible; }

  std::unique_ptr<platform::shell::StateRegistry> states_;
  std::shared_ptr<app::OperationGate> gate_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  std::unique_ptr<app::DesktopServices> services_;
  std::vector<std::string> error_lines_;
  bool hold_blocking_ = false;
  std::vector<std::function<void()>> held_blocking_;

 private:
  std::mutex events_mutex_;
  std::condition_variable events_cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace kova::testing
