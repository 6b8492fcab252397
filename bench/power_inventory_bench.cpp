// One classified inventory of Balanced on the default machine: how many power calls a
// range and a discrete setting cost against the reading protocol's bound, and how
// long the whole inventory takes against a plain loop of as many power calls (a value
// read of one setting, repeated) on the same machine, the two in turn: what is left is
// the inventory's own work between the calls.
//
//   power_inventory_bench [runs]
//
// Exits 1 when a figure is over its bound or budget, 2 when the inventory fails.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_figures.h"
#include "bench_machine.h"
#include "bench_timing.h"
#include "power_plan/inventory_reader.h"

namespace {

// About a dozen calls per setting (values, range, names, description, units,
// attributes); a discrete setting adds up to three per option index 0-256.
constexpr double kRangeBound = 12 + 4;
constexpr double kDiscreteBound = 12 + 257 * 3;

}  // namespace

int main(int argc, char** argv) {
  using namespace kova::bench;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  Verdicts verdicts;
  auto machine = BenchMachine::open("power_inventory_bench");
  if (!machine) return verdicts.stop("power inventory", "the simulated machine did not open");
  auto& power = machine->host().platform().power;
  auto& sim = machine->host().power();
  const auto balanced = *kova::platform::guid_from_text("381b4222-f694-41f0-9685-ff5bb260df2e");

  // Calls of one setting of each kind, read on their own.
  const auto processor = *kova::platform::guid_from_text("54533251-82be-4824-96c1-47b60b740d00");
  const auto min_cores = *kova::platform::guid_from_text("0cc5b647-c1df-4637-891a-dec35c318583");
  const auto calls_of = [&](const kova::platform::Guid& setting) {
    const auto before = sim.all_calls();
    kova::power_plan::read_setting_entry(power, balanced, processor, setting);
    return static_cast<double>(sim.all_calls() - before);
  };
  const double range_calls = calls_of(min_cores);
  const double discrete_calls = calls_of(*kova::platform::guid_from_text("be337238-0d82-4146-a960-4f3749d470c7"));

  std::size_t settings = 0;
  std::uint64_t calls = 0;
  std::string failure;
  bool plain_read = true;
  const Interleaved timed = interleaved(
      runs, thread_cpu_seconds,
      [&] {
        const auto before = sim.all_calls();
        auto inventory =
            kova::power_plan::read_setting_inventory(power, balanced, kova::power_plan::unknown_cpu_topology);
        if (!inventory) failure = inventory.error().message;
        else settings = inventory->settings.size();
        calls = sim.all_calls() - before;
      },
      [&] {
        std::uint32_t value = 0;
        for (std::uint64_t i = 0; i < calls; ++i)
          plain_read = power.read_ac_value_index(&balanced, &processor, &min_cores, &value) == 0 && plain_read;
      });
  if (!failure.empty() || settings == 0 || !plain_read) {
    return verdicts.stop("power inventory", !failure.empty() ? failure
                                             : !plain_read   ? "the plain value read failed"
                                                             : "the inventory holds no setting");
  }
  verdicts.at_most("power inventory, calls of a range setting", range_calls, "calls",
                   "the reading protocol's bound", kRangeBound);
  verdicts.at_most("power inventory, calls of a discrete setting", discrete_calls, "calls",
                   "the reading protocol's bound", kDiscreteBound);
  verdicts.ratio_at_most("power inventory of Balanced (" + std::to_string(settings) + " settings, " +
                             std::to_string(calls) + " calls)",
                         timed.ours, timed.anchor,
                         "as many plain value reads on the same machine, " + figure_text(timed.anchor * 1e3, "ms") +
                             "; ours " + figure_text(timed.ours * 1e3, "ms"),
                         1.1);
  return verdicts.exit_code();
}
