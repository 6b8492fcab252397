#pragma once
// The simulated machine's firmware tables (GetSystemFirmwareTable). The 'RSMB' table is
// the machine's `raw_table` byte for byte, or else built from its firmware members:
// the BIOS (type 0), system (type 1) and baseboard (type 2) structures, one memory
// device (type 17) per slot and the end-of-table structure (127), in the lengths of
// SMBIOS 3.x; a module of 32,767 MiB or more is sized through the extended size. A
// machine without firmware answers 0 with ERROR_INVALID_FUNCTION, as one without
// SMBIOS does. Fault: "GetSystemFirmwareTable".
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/firmware.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimFirmwareTables final : public Firmware {
 public:
  explicit SimFirmwareTables(SimMachine& machine) : machine_(machine) {}
  FirmwareTableAnswer system_firmware_table(std::uint32_t provider, std::uint32_t table_id,
                                            std::span<std::uint8_t> buffer) override;

 private:
  SimMachine& machine_;
};

// The raw SMBIOS data the firmware answers: header and structure table; none when
// its `raw_table` is not Base64.
std::optional<std::vector<std::uint8_t>> smbios_data(const SimFirmware& firmware);

}  // namespace kova::platform::sim
