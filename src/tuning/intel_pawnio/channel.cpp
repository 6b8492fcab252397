#include "tuning/intel_pawnio/channel.h"

#include <algorithm>
#include <vector>

#include "tuning/intel_pawnio/module_image.h"

namespace kova::tuning {
namespace {

std::string index_text(std::uint32_t index) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[index & 0xF]);
    index >>= 4;
  } while (index != 0);
  return out;
}

}  // namespace

std::string windows_error_text(const platform::SysError& error) {
  return platform::win32_hresult_text(error);
}

PawnIoHandle::~PawnIoHandle() {
  if (io_) (void)io_->close_handle(handle_);
}

Result<PawnIoHandle> open_pawnio_device(platform::DeviceIo& io) {
  auto handle = io.create_file(
      kPawnIoDevice, platform::kGenericRead | platform::kGenericWrite,
      platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete,
      platform::kOpenExisting, platform::kFileAttributeNormal);
  if (!handle) return fail("无法打开 PawnIO 设备: " + windows_error_text(handle.error()));
  return PawnIoHandle(io, *handle);
}

Result<void> load_pawnio_module(PawnIoHandle& device, std::span<const std::uint8_t> image) {
  auto loaded = device.io().device_io_control(device.handle(), kPawnIoLoadModuleCode, image, {});
  if (!loaded) return fail("PawnIO 模块加载失败: " + windows_error_text(loaded.error()));
  return {};
}

Result<PawnIoHandle> open_pawnio_msr_session(platform::DeviceIo& io) {
  auto device = open_pawnio_device(io);
  if (!device) return std::unexpected(device.error());
  // A refused module lets the handle go here, before the error travels on.
  if (auto loaded = load_pawnio_module(*device, pawnio_msr_module_image()); !loaded)
    return std::unexpected(loaded.error());
  return device;
}

Result<std::size_t> execute_pawnio_function(PawnIoHandle& device, std::string_view name,
                                            std::span<const std::uint64_t> arguments,
                                            std::span<std::uint64_t> results) {
  std::vector<std::uint8_t> request(kPawnIoNameField + 8 * arguments.size(), 0);
  std::copy_n(name.begin(), std::min(name.size(), kPawnIoNameField), request.begin());
  for (std::size_t a = 0; a < arguments.size(); ++a)
    for (std::size_t b = 0; b < 8; ++b)
      request[kPawnIoNameField + 8 * a + b] = static_cast<std::uint8_t>(arguments[a] >> (8 * b));
  std::vector<std::uint8_t> output(8 * results.size(), 0);
  auto returned =
      device.io().device_io_control(device.handle(), kPawnIoExecuteCode, request, output);
  if (!returned)
    return fail("PawnIO 执行 " + std::string(name) +
                " 失败: " + windows_error_text(returned.error()));
  const std::size_t count = *returned / 8;
  for (std::size_t v = 0; v < std::min(count, results.size()); ++v) {
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < 8; ++b) value |= std::uint64_t{output[8 * v + b]} << (8 * b);
    results[v] = value;
  }
  return count;
}

Result<std::uint64_t> pawnio_read_msr(PawnIoHandle& msr, std::uint32_t index) {
  const std::uint64_t arguments[] = {index};
  std::uint64_t value = 0;
  auto count = execute_pawnio_function(msr, "ioctl_read_msr", arguments, std::span(&value, 1));
  if (!count) return std::unexpected(count.error());
  if (*count != 1)
    return fail("PawnIO MSR 0x" + index_text(index) + " 返回数量异常: " + std::to_string(*count));
  return value;
}

Result<void> pawnio_write_msr(PawnIoHandle& msr, std::uint32_t index, std::uint64_t value) {
  const std::uint64_t arguments[] = {index, value};
  auto count = execute_pawnio_function(msr, "ioctl_write_msr", arguments, {});
  if (!count) return std::unexpected(count.error());
  if (*count != 0)
    return fail("PawnIO MSR 0x" + index_text(index) +
                " 写入返回数量异常: " + std::to_string(*count));
  return {};
}

}  // namespace kova::tuning
