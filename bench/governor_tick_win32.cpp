// One governor tick on the Win32 backend, against the real processes of the machine it
// runs on (under Wine: Wine's own). Two copies of this program play a running game
// (the library's one entry names it, on its default runtime policy); ticks run 2 s
// apart on the real clock after 3 warm-up ticks. It prints the CPU time of a tick (GetThreadTimes) as a share of one core at
// the 2-s period: a figure, not a budget.
// It writes the game library and the game's policy where the desktop keeps them, so
// outside Wine it runs only when told it may replace them.
//   governor_tick_win32.exe [--replace-game-data]   the benchmark
//   governor_tick_win32.exe --game                  a stand-in game: it waits to be ended
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "games/games_context.h"
#include "games/governor/governor_start.h"
#include "games/governor/governor_tick.h"
#include "games/governor/policy_thread_keeper.h"
#include "games/library/game_library.h"
#include "games/policy/policy_store.h"
#include "platform/win32/win32_host.h"
#include "storage/atomic_writer.h"

namespace {

using namespace kova;

constexpr int kWarmupTicks = 3;
constexpr int kMeasuredTicks = 5;

double thread_cpu_ms() {
  FILETIME creation{}, exit{}, kernel{}, user{};
  GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user);
  const auto count = [](const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  return static_cast<double>(count(kernel) + count(user)) / 1e4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--game") {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return 0;
  }
  const bool under_wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (!under_wine && !(argc == 2 && std::string_view(argv[1]) == "--replace-game-data")) {
    std::fputs("this replaces the game library and policies of this PC: run it with --replace-game-data\n", stderr);
    return 2;
  }
  platform::win32::Win32Host host;
  auto& platform = host.platform();
  auto self = platform.children.current_executable();
  if (!self) {
    std::fprintf(stderr, "no executable path: %s\n", self.error().message.c_str());
    return 1;
  }
  std::vector<std::unique_ptr<platform::StartedChild>> games_running;
  for (int i = 0; i < 2; ++i) {
    platform::ChildRequest request;
    request.program = *self;
    request.args = {"--game"};
    auto started = platform.children.start(request, platform::kCreateNoWindow);
    if (!started) {
      std::fprintf(stderr, "cannot start a game: %s\n", started.error().message.c_str());
      return 1;
    }
    games_running.push_back(std::move(*started));
  }
  // The library names a game's process without its ".exe".
  std::string process_name = self->substr(self->find_last_of('\\') + 1);
  process_name.resize(process_name.size() - 4);

  storage::AtomicWriter writer(platform.files, platform.directories, platform.random);
  games::GamesProcessState games_state;
  auto context = games::games_context(platform, writer, games_state);
  (void)games::save_game_library(context, {{"game0", "Game 0", *self, process_name, false}});
  (void)games::save_game_policy(context, games::default_runtime_policy(context, "game0"));
  auto governor = games::governor::init_readonly_game_session(games::governor::governor_recoveries(context),
                                                              games_state.runtime_write_lock, [](std::string_view) {});
  // The analysis workers are held: their story is not the tick's work.
  games::governor::GovernorTickServices services{
      context,
      {[](const std::string&, std::function<void()>) -> platform::SysResult<void> { return {}; },
       [](const games::governor::AutoSessionKey&) { return std::optional<games::governor::ThreadAnalysisOutcome>(); },
       &platform.clock},
      {}};
  games::governor::PolicyThreadState policy_thread;
  double total_ms = 0;
  std::size_t running = 0;
  for (int i = 0; i < kWarmupTicks + kMeasuredTicks; ++i) {
    const double started = thread_cpu_ms();
    auto status = games::governor::governor_shadow_tick(governor, services);
    (void)games::governor::maintain_policy_thread_affinity(context, policy_thread, status.running_games);
    if (i >= kWarmupTicks) total_ms += thread_cpu_ms() - started;
    running = status.running_games.size();
    platform.clock.sleep_for(std::chrono::seconds(2));
  }
  for (auto& game : games_running) (void)game->terminate(0), (void)game->wait();
  const double tick_ms = total_ms / kMeasuredTicks;
  const auto processes = platform.processes.snapshot();
  std::printf("governor tick on this machine, %zu processes, %zu games running: %.1f ms CPU = %.2f%% of one core at 2 s\n",
              processes ? processes->size() : 0, running, tick_ms, tick_ms / 2000.0 * 100.0);
  return 0;
}
