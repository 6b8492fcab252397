#pragma once
// The only road to the processor's model-specific registers: the PawnIO driver's
// device, the IntelMSR module loaded into each new handle, and that module's read
// and write functions. It knows nothing of what a register means and takes no lock:
// callers hold the hardware write lock from before they open an MSR handle until
// after it is closed (see hardware_write_lock.h), and pin their thread to a processor
// when they need that processor's own register.
//
// Errors are the messages users pass on, each ending in the Windows error text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/device_io.h"

namespace kova::tuning {

inline constexpr const char* kPawnIoDevice = "\\\\.\\PawnIO";
inline constexpr std::uint32_t kPawnIoLoadModuleCode = 0xA1B22084;
inline constexpr std::uint32_t kPawnIoExecuteCode = 0xA1B22104;
inline constexpr std::size_t kPawnIoNameField = 32;

// The system message, a blank and the HRESULT as "(0x%08X)"; the HRESULT alone when
// the system has no message. No last error reads "操作成功完成。 (0x00000000)".
std::string windows_error_text(const platform::SysError& error);

// A device handle, closed when its owner lets go of it (a failed close is ignored).
class PawnIoHandle {
 public:
  PawnIoHandle(platform::DeviceIo& io, platform::DeviceHandle handle) : io_(&io), handle_(handle) {}
  PawnIoHandle(PawnIoHandle&& other) noexcept : io_(other.io_), handle_(other.handle_) {
    other.io_ = nullptr;
  }
  PawnIoHandle& operator=(PawnIoHandle&&) = delete;
  PawnIoHandle(const PawnIoHandle&) = delete;
  ~PawnIoHandle();

  platform::DeviceIo& io() { return *io_; }
  platform::DeviceHandle handle() const { return handle_; }

 private:
  platform::DeviceIo* io_;
  platform::DeviceHandle handle_;
};

Result<PawnIoHandle> open_pawnio_device(platform::DeviceIo& io);
Result<void> load_pawnio_module(PawnIoHandle& device, std::span<const std::uint8_t> image);
// A device handle with the IntelMSR module loaded; a refused module closes the handle
// before its error is returned.
Result<PawnIoHandle> open_pawnio_msr_session(platform::DeviceIo& io);
// Runs a module function with `arguments` and room for `results.size()` values;
// answers how many values the driver returned (its byte count divided by 8). The
// values that fit are in `results`.
Result<std::size_t> execute_pawnio_function(PawnIoHandle& device, std::string_view name,
                                            std::span<const std::uint64_t> arguments,
                                            std::span<std::uint64_t> results);
Result<std::uint64_t> pawnio_read_msr(PawnIoHandle& msr, std::uint32_t index);
// Never reads back: the caller compares with its own read.
Result<void> pawnio_write_msr(PawnIoHandle& msr, std::uint32_t index, std::uint64_t value);

}  // namespace kova::tuning
