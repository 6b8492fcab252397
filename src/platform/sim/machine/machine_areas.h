#pragma once
// The machine's state falls into areas. Each is kept apart in the machine's store, so
// a process reads only the areas it uses and a change rewrites only what it touched.
#include <array>
#include <cstdint>
#include <string_view>

namespace kova::platform::sim {

enum class MachineArea : std::uint32_t {
  identity = 1 << 0,  // profile, computer and user names, how the program runs
  processes = 1 << 1,
  windows = 1 << 2,
  registry = 1 << 3,  // stored one key to a row
  timer = 1 << 4,
  devices = 1 << 5,
  boot = 1 << 6,
  services = 1 << 7,
  power = 1 << 8,
  network_adapters = 1 << 9,
  scheduled_tasks = 1 << 10,
  memory_agent = 1 << 11,
  processors = 1 << 12,  // the CPU Set topology
  memory = 1 << 13,      // physical memory and its lists
  graphics = 1 << 14,
  traces = 1 << 15,  // trace sessions, kernel drivers
  drivers = 1 << 16,   // outside kernel drivers (PawnIO) and what they reach
  firmware = 1 << 17,  // firmware tables (SMBIOS)
  storage = 1 << 18,   // volumes, reparse points and access rules
  audio = 1 << 19,     // audio endpoints, what plays into them, the Windows version
};

inline constexpr std::array kMachineAreas = {
    MachineArea::identity, MachineArea::processes, MachineArea::windows,  MachineArea::registry,
    MachineArea::timer,    MachineArea::devices,   MachineArea::boot,     MachineArea::services,
    MachineArea::power,    MachineArea::network_adapters, MachineArea::scheduled_tasks,
    MachineArea::memory_agent, MachineArea::processors, MachineArea::memory, MachineArea::graphics,
    MachineArea::traces, MachineArea::drivers, MachineArea::firmware, MachineArea::storage,
    MachineArea::audio,
};

// A set of areas.
class MachineAreas {
 public:
  constexpr MachineAreas() = default;
  constexpr MachineAreas(MachineArea area) : bits_(static_cast<std::uint32_t>(area)) {}
  static constexpr MachineAreas all() {
    MachineAreas out;
    for (MachineArea a : kMachineAreas) out = out | a;
    return out;
  }
  constexpr bool has(MachineArea area) const { return (bits_ & static_cast<std::uint32_t>(area)) != 0; }
  constexpr bool covers(MachineAreas other) const { return (bits_ & other.bits_) == other.bits_; }
  constexpr bool overlaps(MachineAreas other) const { return (bits_ & other.bits_) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr MachineAreas without(MachineAreas other) const { return from_bits(bits_ & ~other.bits_); }
  friend constexpr MachineAreas operator|(MachineAreas a, MachineAreas b) { return from_bits(a.bits_ | b.bits_); }
  constexpr bool operator==(const MachineAreas&) const = default;

 private:
  static constexpr MachineAreas from_bits(std::uint32_t bits) {
    MachineAreas out;
    out.bits_ = static_cast<std::uint32_t>(bits);
    return out;
  }
  std::uint32_t bits_ = 0;
};

constexpr MachineAreas operator|(MachineArea a, MachineArea b) { return MachineAreas(a) | b; }

// What a process's own entry and everything it holds only while it runs live in: its
// entry, its windows, its timer-resolution requests.
inline constexpr MachineAreas kProcessScopedAreas =
    MachineArea::processes | MachineArea::windows | MachineArea::timer;

// The area's name in the store.
constexpr std::string_view area_name(MachineArea area) {
  switch (area) {
    case MachineArea::identity: return "identity";
    case MachineArea::processes: return "processes";
    case MachineArea::windows: return "windows";
    case MachineArea::registry: return "registry";
    case MachineArea::timer: return "timer";
    case MachineArea::devices: return "devices";
    case MachineArea::boot: return "boot";
    case MachineArea::services: return "services";
    case MachineArea::power: return "power";
    case MachineArea::network_adapters: return "network_adapters";
    case MachineArea::scheduled_tasks: return "scheduled_tasks";
    case MachineArea::memory_agent: return "memory_agent";
    case MachineArea::processors: return "processors";
    case MachineArea::memory: return "memory";
    case MachineArea::graphics: return "graphics";
    case MachineArea::traces: return "traces";
    case MachineArea::drivers: return "drivers";
    case MachineArea::firmware: return "firmware";
    case MachineArea::storage: return "storage";
    case MachineArea::audio: return "audio";
  }
  return "";
}

}  // namespace kova::platform::sim
