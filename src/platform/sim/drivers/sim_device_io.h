#pragma once
// The simulated machine's kernel devices: the PawnIO driver's "\\.\PawnIO".
//
// The device exists while the kernel service "PawnIO" runs (else CreateFileW answers
// ERROR_FILE_NOT_FOUND); only an elevated token opens it (else ERROR_ACCESS_DENIED).
// Each handle loads its own module: the driver takes only the image whose SHA-256
// the machine names (else ERROR_INVALID_IMAGE_HASH). An execute request is the
// function name NUL-padded to 32 bytes and N 64-bit arguments; without a module it
// fails with ERROR_INVALID_FUNCTION, with an unknown name ERROR_PROC_NOT_FOUND, with
// a bad layout or an unknown register ERROR_INVALID_PARAMETER, and a read without
// room for its value ERROR_INSUFFICIENT_BUFFER. A processor's own register is the
// one of the processor the calling thread runs on: the lowest of its group affinity,
// processor 0 while it is not pinned. Written values stay until the machine reboots.
//
// Faults: "PawnIoOpen", "PawnIoLoad", "PawnIoExecute" fail those steps with the
// armed code; "PawnIoReturnedValues=n" lets the next execute run and report n values;
// "PawnIoWriteIgnored" makes the next write report success without landing;
// "PawnIoForeignWrite=mask" has another program flip the mask's bits (the low 32) of
// the register the next read reads, just before that read; every
// DeviceIoControl is the crash point "DeviceIoControl".
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/device_io.h"
#include "platform/sim/processes/sim_running_process.h"

namespace kova::platform::sim {

inline constexpr const char* kPawnIoDeviceName = "\\\\.\\PawnIO";
inline constexpr std::uint32_t kPawnIoLoadModule = 0xA1B22084;
inline constexpr std::uint32_t kPawnIoExecute = 0xA1B22104;
inline constexpr std::uint32_t kInvalidImageHash = 577;

class SimDeviceIo final : public DeviceIo {
 public:
  explicit SimDeviceIo(SimRunningProcess& self);

  SysResult<DeviceHandle> create_file(const std::string& name, std::uint32_t access,
                                      std::uint32_t share, std::uint32_t creation,
                                      std::uint32_t flags) override;
  SysResult<std::uint32_t> device_io_control(DeviceHandle handle, std::uint32_t code,
                                             std::span<const std::uint8_t> input,
                                             std::span<std::uint8_t> output) override;
  SysResult<void> close_handle(DeviceHandle handle) override;

  // Test API: the device handles this process holds open, now and at most at once,
  // and how many it has opened in all.
  std::size_t open_handle_count();
  std::size_t most_open_handles();
  std::size_t handles_opened();

 private:
  SysResult<std::uint32_t> load_module(DeviceHandle handle, std::span<const std::uint8_t> image);
  SysResult<std::uint32_t> execute(DeviceHandle handle, std::span<const std::uint8_t> request,
                                   std::span<std::uint8_t> output);
  // The profile gives the processor an OC mailbox (MSR 0x150).
  bool has_oc_mailbox();
  // The calling thread's processor in the machine's processor order.
  static std::uint32_t calling_processor(const MachineState& s, const SimHandle& thread);

  SimRunningProcess& self_;
  SimMachine& machine_;
  std::mutex mutex_;
  // Open handles and whether their module is loaded.
  std::map<std::uintptr_t, bool> handles_;
  static constexpr std::uintptr_t kFirstHandle = 0x7000;
  static constexpr std::uintptr_t kHandleStep = 4;
  std::uintptr_t next_handle_ = kFirstHandle;
  std::size_t most_open_ = 0;
};

// The register value the machine's processor `processor` reads now; none for a
// register the machine does not have.
std::optional<std::uint64_t> msr_value(const SimPawnIo& driver, std::uint32_t index,
                                       std::uint32_t processor);
// Writes it as the processor `processor` would (a package register for all of them).
void write_msr(SimPawnIo& driver, std::uint32_t index, std::uint32_t processor,
               std::uint64_t value);

}  // namespace kova::platform::sim
