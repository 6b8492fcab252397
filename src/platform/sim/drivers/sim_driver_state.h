#pragma once
// The outside kernel drivers of the simulated machine, as its state keeps them: the
// PawnIO driver with the model-specific registers of the processor it reaches.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova::platform::sim {

// A model-specific register as the machine starts with it: one value for the whole
// package, or one per logical processor (every processor starts with `value`).
struct SimMsr {
  std::uint32_t index = 0;
  std::uint64_t value = 0;
  std::string scope = "package";  // "package" or "processor"

  bool operator==(const SimMsr&) const = default;
};

// A register value written since the boot began: by the driver or by another program.
// `processor` (the place in the machine's processor order) only for a processor's
// own register.
struct SimMsrWrite {
  std::uint32_t index = 0;
  std::optional<std::uint32_t> processor;
  std::uint64_t value = 0;

  bool operator==(const SimMsrWrite&) const = default;
};

// The processor's overclocking mailbox (MSR 0x150) as the driver reaches it: the
// package's core and ring voltage words at power-on, how many reads a command stays
// busy, and what has happened since the boot began (cleared by a reboot).
struct SimOcMailbox {
  std::uint32_t core = 0;
  std::uint32_t ring = 0;
  std::uint32_t busy_reads = 0;
  // Since the boot: a core word written, the register as the last command left it,
  // the busy reads still to come, the processor of the last exchange.
  std::optional<std::uint32_t> written_core;
  std::uint64_t register_value = 0;
  std::uint32_t busy_left = 0;
  std::optional<std::uint32_t> last_processor;

  bool operator==(const SimOcMailbox&) const = default;
};

// The PawnIO driver. `installed` and `running` are what a profile seeds the kernel
// service "PawnIO" with; from then on that service says whether the driver runs. The
// driver loads only the module image whose SHA-256 (upper- or lower-case hex) it names.
struct SimPawnIo {
  bool installed = true;
  bool running = true;
  std::string version = "2.0.0";
  std::string module_sha256;
  std::vector<SimMsr> msrs;
  // Cleared at every reboot: the registers start again with the profile's values.
  std::vector<SimMsrWrite> written;
  std::optional<SimOcMailbox> oc_mailbox;

  bool operator==(const SimPawnIo&) const = default;
};

inline constexpr const char* kSimPawnIoService = "PawnIO";

}  // namespace kova::platform::sim
