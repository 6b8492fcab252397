#pragma once
// A simulated machine with a game library for the runtime governor's tests: running
// game processes, saved policies, and analysis workers whose threads the test starts,
// holds or refuses.
#include <functional>
#include <string>
#include <vector>

#include "games/governor/governor_tick.h"
#include "games/policy/policy_store.h"
#include "games_fixture.h"
#include "platform/sim/machine/machine_state.h"
#include "platform/sim/sim_machine.h"

namespace kova::testing {

// Starts worker threads as told: held (never run), run at once on the caller's
// thread, or refused with a system error.
struct ScriptedWorkerThreads {
  enum class Mode { hold, run_inline, refuse };
  Mode mode = Mode::hold;
  std::vector<std::string> names;
  std::vector<std::function<void()>> held;

  games::resident::NamedThreadStarter starter() {
    return [this](const std::string& name, std::function<void()> body) -> platform::SysResult<void> {
      if (mode == Mode::refuse) return std::unexpected(platform::SysError{8});
      names.push_back(name);
      if (mode == Mode::run_inline)
        body();
      else
        held.push_back(std::move(body));
      return {};
    };
  }
};

class GovernorTest : public GamesTest {
 protected:
  std::uint32_t start_process(const std::string& exe_name, const std::string& folder = "Game",
                              std::vector<platform::sim::SimThread> threads = {}) {
    platform::sim::SimProcess process;
    process.threads = std::move(threads);
    process.exe_name = exe_name;
    process.image_path = "C:\\Games\\" + folder + "\\" + exe_name;
    process.creation_filetime = clock_.precise_filetime();
    clock_.advance(std::chrono::milliseconds(3));
    return machine().start_process(process);
  }
  std::uint64_t created(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return p.creation_filetime;
      return std::uint64_t{0};
    });
  }
  // The default policy of the game, changed by `edit`, saved.
  games::RuntimePolicy save_policy(const std::string& id,
                                   const std::function<void(games::RuntimePolicy&)>& edit = {}) {
    auto policy = games::default_runtime_policy(context(), id);
    if (edit) edit(policy);
    auto saved = games::save_game_policy(context(), policy);
    EXPECT_TRUE(saved) << saved.error().message;
    return saved ? *saved : policy;
  }
  games::governor::GovernorTickServices tick_services(
      games::governor::BackgroundSteps steps = games::governor::idle_background_steps()) {
    return {context(), workers_for(analysis_), std::move(steps)};
  }
  games::governor::ThreadAnalysisWorkers workers_for(games::governor::ThreadAnalysisRun run) {
    return {threads_.starter(), std::move(run), &clock_};
  }

  ScriptedWorkerThreads threads_;
  // What an analysis worker answers; by default it never ends.
  games::governor::ThreadAnalysisRun analysis_ = [](const games::governor::AutoSessionKey&) {
    return std::optional<games::governor::ThreadAnalysisOutcome>();
  };
};

}  // namespace kova::testing
