#include "platform/sim/drivers/sim_device_io.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "core/text.h"
#include "platform/sim/drivers/pawnio_service.h"
#include "storage/sha256.h"

namespace kova::platform::sim {
namespace {

constexpr MachineAreas kDriverReads = MachineArea::drivers | MachineArea::services;
constexpr std::size_t kNameField = 32;

const SimMsr* find_msr(const SimPawnIo& driver, std::uint32_t index) {
  for (const SimMsr& m : driver.msrs)
    if (m.index == index) return &m;
  return nullptr;
}

std::uint64_t read_u64(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
  return v;
}

// The function name of an execute request; none when the field is not a name
// followed only by zero bytes.
std::optional<std::string> function_name(std::span<const std::uint8_t> request) {
  std::size_t end = 0;
  while (end < kNameField && request[end] != 0) ++end;
  for (std::size_t i = end; i < kNameField; ++i)
    if (request[i] != 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(request.data()), end);
}

constexpr std::uint32_t kOcMailboxIndex = 0x150;
constexpr std::uint64_t kOcBusy = 1ULL << 63;
constexpr std::uint32_t kOcUnknownCommand = 0x1F;

// A command written to the mailbox: read core or ring (0x10) answers the word, write
// core (0x11) stores it, anything else answers status 0x1F. The answer shows after
// the mailbox's busy reads.
void run_oc_command(SimOcMailbox& box, std::uint64_t value, std::uint32_t processor,
                    bool write_ignored, std::optional<std::uint32_t> status_fault,
                    bool busy_for_ever) {
  box.last_processor = processor;
  if (!(value & kOcBusy)) {
    box.register_value = value;
    return;
  }
  const auto plane = static_cast<std::uint32_t>((value >> 40) & 0xFF);
  const auto command = static_cast<std::uint32_t>((value >> 32) & 0xFF);
  const auto data = static_cast<std::uint32_t>(value & 0xFFFFFFFF);
  std::uint32_t status = 0;
  std::uint32_t answer = 0;
  const std::uint32_t core = box.written_core.value_or(box.core);
  if (command == 0x10 && plane == 0) {
    answer = core;
  } else if (command == 0x10 && plane == 2) {
    answer = box.ring;
  } else if (command == 0x11 && plane == 0) {
    if (!write_ignored) box.written_core = data;
    answer = data;
  } else {
    status = kOcUnknownCommand;
  }
  if (status_fault) status = *status_fault & 0xFF;
  box.register_value = (std::uint64_t{status} << 32) | answer;
  box.busy_left = busy_for_ever ? UINT32_MAX : box.busy_reads;
}

// A read of the mailbox: busy (bit 63 over the last answer) while busy reads remain.
std::uint64_t read_oc_register(SimOcMailbox& box, std::uint32_t processor) {
  box.last_processor = processor;
  if (box.busy_left == 0) return box.register_value;
  if (box.busy_left != UINT32_MAX) --box.busy_left;
  return box.register_value | kOcBusy;
}

}  // namespace

std::optional<std::uint64_t> msr_value(const SimPawnIo& driver, std::uint32_t index,
                                       std::uint32_t processor) {
  const SimMsr* msr = find_msr(driver, index);
  if (!msr) return std::nullopt;
  const bool per_processor = msr->scope == "processor";
  for (auto w = driver.written.rbegin(); w != driver.written.rend(); ++w)
    if (w->index == index && (!per_processor || w->processor == processor)) return w->value;
  return msr->value;
}

void write_msr(SimPawnIo& driver, std::uint32_t index, std::uint32_t processor,
               std::uint64_t value) {
  const SimMsr* msr = find_msr(driver, index);
  if (!msr) return;
  const std::optional<std::uint32_t> place =
      msr->scope == "processor" ? std::optional<std::uint32_t>(processor) : std::nullopt;
  std::erase_if(driver.written,
                [&](const SimMsrWrite& w) { return w.index == index && w.processor == place; });
  driver.written.push_back(SimMsrWrite{index, place, value});
}

SimDeviceIo::SimDeviceIo(SimRunningProcess& self) : self_(self), machine_(self.machine()) {
  // A new boot starts every register with the value the machine was made with.
  machine_.add_boot_hook([this] {
    machine_.mutate(MachineArea::drivers, [](MachineState& s) {
      if (!s.pawnio) return;
      s.pawnio->written.clear();
      if (auto& box = s.pawnio->oc_mailbox)
        *box = SimOcMailbox{box->core, box->ring, box->busy_reads};
    });
  });
}

SysResult<DeviceHandle> SimDeviceIo::create_file(const std::string& name, std::uint32_t,
                                                 std::uint32_t, std::uint32_t, std::uint32_t) {
  if (auto code = machine_.faults().check("PawnIoOpen")) return sys_fail(*code);
  if (!text::equal_ignoring_ascii_case(name, kPawnIoDeviceName))
    return sys_fail(win32::kFileNotFound);
  const bool runs = machine_.with_state(kDriverReads, [](const MachineState& s) {
    return s.pawnio.has_value() && pawnio_service_state(s) == "running";
  });
  if (!runs) return sys_fail(win32::kFileNotFound);
  if (!machine_.self_elevated()) return sys_fail(win32::kAccessDenied);
  std::lock_guard lock(mutex_);
  const std::uintptr_t value = next_handle_;
  next_handle_ += kHandleStep;
  handles_[value] = false;
  most_open_ = std::max(most_open_, handles_.size());
  return DeviceHandle{value};
}

SysResult<std::uint32_t> SimDeviceIo::device_io_control(DeviceHandle handle, std::uint32_t code,
                                                        std::span<const std::uint8_t> input,
                                                        std::span<std::uint8_t> output) {
  if (auto failed = machine_.faults().check("DeviceIoControl")) return sys_fail(*failed);
  {
    std::lock_guard lock(mutex_);
    if (!handles_.contains(handle.value)) return sys_fail(win32::kInvalidHandle);
  }
  if (code == kPawnIoLoadModule) return load_module(handle, input);
  if (code == kPawnIoExecute) return execute(handle, input, output);
  return sys_fail(win32::kInvalidFunction);
}

SysResult<std::uint32_t> SimDeviceIo::load_module(DeviceHandle handle,
                                                  std::span<const std::uint8_t> image) {
  if (auto code = machine_.faults().check("PawnIoLoad")) return sys_fail(*code);
  const std::string accepted = machine_.with_state(MachineArea::drivers, [](const MachineState& s) {
    return s.pawnio ? text::ascii_lower(s.pawnio->module_sha256) : std::string();
  });
  if (accepted.empty() || text::ascii_lower(storage::sha256_upper_hex(
                                           std::string_view(reinterpret_cast<const char*>(image.data()), image.size()))) != accepted)
    return sys_fail(kInvalidImageHash);
  std::lock_guard lock(mutex_);
  handles_[handle.value] = true;
  return 0u;
}

SysResult<std::uint32_t> SimDeviceIo::execute(DeviceHandle handle,
                                              std::span<const std::uint8_t> request,
                                              std::span<std::uint8_t> output) {
  if (auto code = machine_.faults().check("PawnIoExecute")) return sys_fail(*code);
  {
    std::lock_guard lock(mutex_);
    if (!handles_[handle.value]) return sys_fail(win32::kInvalidFunction);
  }
  if (request.size() < kNameField || (request.size() - kNameField) % 8 != 0)
    return sys_fail(win32::kInvalidParameter);
  const auto name = function_name(request);
  if (!name) return sys_fail(win32::kInvalidParameter);
  const std::size_t arguments = (request.size() - kNameField) / 8;
  const bool read = *name == "ioctl_read_msr";
  if (!read && *name != "ioctl_write_msr") return sys_fail(win32::kProcNotFound);
  if (arguments != (read ? 1u : 2u)) return sys_fail(win32::kInvalidParameter);
  const std::uint64_t index = read_u64(request, kNameField);
  if (index > 0xFFFFFFFFull) return sys_fail(win32::kInvalidParameter);
  if (read && output.size() < 8) return sys_fail(win32::kInsufficientBuffer);

  const SimHandle thread = self_.own_thread();
  std::uint32_t reported = 0;
  if (index == kOcMailboxIndex && has_oc_mailbox()) {
    const std::uint32_t processor =
        machine_.with_state(MachineArea::processes | MachineArea::processors,
                            [&](const MachineState& s) { return calling_processor(s, thread); });
    if (read) {
      std::uint64_t value = 0;
      machine_.mutate(MachineArea::drivers, [&](MachineState& s) {
        value = read_oc_register(*s.pawnio->oc_mailbox, processor);
      });
      for (std::size_t i = 0; i < 8; ++i) output[i] = static_cast<std::uint8_t>(value >> (8 * i));
      reported = 8;
    } else {
      const std::uint64_t value = read_u64(request, kNameField + 8);
      // An ignored write is one of the core word; the other faults take the next command.
      const bool writes_core =
          (value & kOcBusy) && ((value >> 32) & 0xFF) == 0x11 && ((value >> 40) & 0xFF) == 0;
      const bool ignored = writes_core && machine_.faults().check("PawnIoWriteIgnored").has_value();
      const auto status = machine_.faults().check("OcMailboxStatus");
      const bool busy = machine_.faults().check("OcMailboxBusy").has_value();
      machine_.mutate(MachineArea::drivers, [&](MachineState& s) {
        run_oc_command(*s.pawnio->oc_mailbox, value, processor, ignored, status, busy);
      });
    }
    if (auto values = machine_.faults().check("PawnIoReturnedValues")) reported = *values * 8;
    return reported;
  }
  if (read) {
    if (auto mask = machine_.faults().check("PawnIoForeignWrite")) {
      // Another program changes the register just before this read.
      const std::uint32_t processor =
          machine_.with_state(MachineArea::processes | MachineArea::processors,
                              [&](const MachineState& s) { return calling_processor(s, thread); });
      machine_.mutate(MachineArea::drivers, [&](MachineState& s) {
        const auto at = static_cast<std::uint32_t>(index);
        if (!s.pawnio) return;
        if (auto now = msr_value(*s.pawnio, at, processor)) write_msr(*s.pawnio, at, processor, *now ^ *mask);
      });
    }
    std::optional<std::uint64_t> value;
    machine_.with_state(kDriverReads | MachineArea::processes | MachineArea::processors,
                        [&](const MachineState& s) {
                          if (s.pawnio)
                            value = msr_value(*s.pawnio, static_cast<std::uint32_t>(index),
                                              calling_processor(s, thread));
                          return 0;
                        });
    if (!value) return sys_fail(win32::kInvalidParameter);
    for (std::size_t i = 0; i < 8; ++i) output[i] = static_cast<std::uint8_t>(*value >> (8 * i));
    reported = 8;
  } else {
    const std::uint64_t value = read_u64(request, kNameField + 8);
    const bool ignored = machine_.faults().check("PawnIoWriteIgnored").has_value();
    const std::uint32_t processor =
        machine_.with_state(MachineArea::processes | MachineArea::processors,
                            [&](const MachineState& s) { return calling_processor(s, thread); });
    bool known = false;
    machine_.mutate(MachineArea::drivers, [&](MachineState& s) {
      if (!s.pawnio || !find_msr(*s.pawnio, static_cast<std::uint32_t>(index))) return;
      known = true;
      if (!ignored) write_msr(*s.pawnio, static_cast<std::uint32_t>(index), processor, value);
    });
    if (!known) return sys_fail(win32::kInvalidParameter);
  }
  if (auto values = machine_.faults().check("PawnIoReturnedValues")) reported = *values * 8;
  return reported;
}

SysResult<void> SimDeviceIo::close_handle(DeviceHandle handle) {
  std::lock_guard lock(mutex_);
  if (handles_.erase(handle.value) == 0) return sys_fail(win32::kInvalidHandle);
  return {};
}

bool SimDeviceIo::has_oc_mailbox() {
  return machine_.with_state(MachineArea::drivers, [](const MachineState& s) {
    return s.pawnio && s.pawnio->oc_mailbox.has_value();
  });
}

std::size_t SimDeviceIo::open_handle_count() {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

std::size_t SimDeviceIo::most_open_handles() {
  std::lock_guard lock(mutex_);
  return most_open_;
}

std::size_t SimDeviceIo::handles_opened() {
  std::lock_guard lock(mutex_);
  return (next_handle_ - kFirstHandle) / kHandleStep;
}

std::uint32_t SimDeviceIo::calling_processor(const MachineState& s, const SimHandle& thread) {
  for (const SimProcess& p : s.processes) {
    if (p.pid != thread.pid) continue;
    for (const SimThread& t : p.threads) {
      if (t.tid != thread.tid || !t.group_affinity || t.group_affinity->mask == 0) continue;
      const auto lowest = static_cast<std::uint8_t>(std::countr_zero(t.group_affinity->mask));
      for (std::size_t i = 0; i < s.cpu_sets.size(); ++i)
        if (s.cpu_sets[i].group == t.group_affinity->group && s.cpu_sets[i].logical_index == lowest)
          return static_cast<std::uint32_t>(i);
    }
  }
  return 0;
}

}  // namespace kova::platform::sim
