// One classified inventory of Balanced on the default machine: how many power calls a
// range and a discrete setting cost against the reading protocol's bound, and how
// long the whole inventory takes.
//
//   power_inventory_bench [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_machine.h"
#include "power_plan/inventory_reader.h"

namespace {

using Steady = std::chrono::steady_clock;

// About a dozen calls per setting (values, range, names, description, units,
// attributes); a discrete setting adds up to three per option index 0-256.
constexpr double kRangeBound = 12;
constexpr double kDiscreteBound = 12 + 257 * 3;

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  auto machine = kova::bench::BenchMachine::open("power_inventory_bench");
  if (!machine) return 1;
  auto& power = machine->host().platform().power;
  auto& sim = machine->host().power();
  const auto balanced = *kova::platform::guid_from_text("381b4222-f694-41f0-9685-ff5bb260df2e");

  // Calls of one setting of each kind, read on their own.
  const auto processor = *kova::platform::guid_from_text("54533251-82be-4824-96c1-47b60b740d00");
  const auto calls_of = [&](const char* setting) {
    const auto before = sim.all_calls();
    kova::power_plan::read_setting_entry(power, balanced, processor, *kova::platform::guid_from_text(setting));
    return static_cast<double>(sim.all_calls() - before);
  };
  const double range_calls = calls_of("0cc5b647-c1df-4637-891a-dec35c318583");     // min cores
  const double discrete_calls = calls_of("be337238-0d82-4146-a960-4f3749d470c7");  // boost mode

  double best_ms = 1e300;
  std::size_t settings = 0;
  std::uint64_t calls = 0;
  for (int run = 0; run < runs; ++run) {
    const auto before = sim.all_calls();
    const auto start = Steady::now();
    auto inventory = kova::power_plan::read_setting_inventory(power, balanced, kova::power_plan::unknown_cpu_topology);
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    if (!inventory) {
      std::fprintf(stderr, "power_inventory_bench: %s\n", inventory.error().message.c_str());
      return 1;
    }
    settings = inventory->settings.size();
    calls = sim.all_calls() - before;
    best_ms = std::min(best_ms, ms);
  }
  std::printf("power_inventory: range setting %.0f calls (bound ~%.0f), discrete setting %.0f calls (bound %.0f)\n",
              range_calls, kRangeBound, discrete_calls, kDiscreteBound);
  std::printf("power_inventory: Balanced, %zu settings, %llu calls, best of %d: %.1f ms\n", settings,
              static_cast<unsigned long long>(calls), runs, best_ms);
  return range_calls <= kRangeBound + 4 && discrete_calls <= kDiscreteBound ? 0 : 1;
}
