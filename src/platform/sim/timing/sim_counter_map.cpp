/*
 * Converts between performance-counter ticks and milliseconds of a process's life, using one
 * paired reading of wall clock and counter as the anchor.
 */
#include "platform/sim/timing/sim_counter_map.h"

#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {
namespace {

// Milliseconds from the process's creation to the map's wall-clock reading; the
// difference is taken in whole 100-ns units first, so no precision is lost.
double since_creation_ms(const SimCounterMap& map, std::uint64_t creation_filetime) {
  // A creation time later than the reading wraps, and the signed cast makes it negative.
  const auto units = static_cast<std::int64_t>(map.now_filetime - creation_filetime);
  return static_cast<double>(units) / 10'000;
}

}  // namespace

// With 5000 ms since creation and a 10,000,000 Hz counter, a tick 20,000,000 before the reading
// gives 5000 - 2000 = 3000 ms.
double SimCounterMap::process_ms_at(std::uint64_t creation_filetime, std::int64_t qpc) const {
  return since_creation_ms(*this, creation_filetime) -
         static_cast<double>(now_qpc - qpc) * 1000 / static_cast<double>(frequency);
}

std::uint64_t SimCounterMap::qpc_at(std::uint64_t creation_filetime, double process_ms) const {
  const double back = (since_creation_ms(*this, creation_filetime) - process_ms) *
                      static_cast<double>(frequency) / 1000;
  const double at = static_cast<double>(now_qpc) - back;
  // Moments before the counter's zero clamp to 0; casting a negative double to unsigned is
  // undefined.
  return at <= 0 ? 0 : static_cast<std::uint64_t>(at);
}

std::int64_t sim_counter_now(SimMachine& machine, std::int64_t frequency) {
  // 2000 s in nanoseconds times 10,000,000 is 2e19, too big for 64 bits.
  const auto ticks = static_cast<unsigned __int128>(machine.clock().monotonic_ns()) *
                     static_cast<std::uint64_t>(frequency);
  return static_cast<std::int64_t>(ticks / 1'000'000'000u);
}

SimCounterMap sim_counter_map(SimMachine& machine) {
  SimCounterMap map;
  map.frequency = machine.with_state(
      MachineArea::timer, [](const MachineState& s) { return s.timer.counter_frequency; });
  map.now_filetime = machine.clock().precise_filetime();
  map.now_qpc = sim_counter_now(machine, map.frequency);
  return map;
}

}  // namespace kova::platform::sim
