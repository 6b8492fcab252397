/*
 * Reads and writes a process's I/O priority through two ntdll functions looked up at run time, and
 * reads its GPU scheduling class through the platform layer. load_ntdll_process_information has to
 * succeed first: the object it returns owns the library reference and passes the found entry
 * points with its calls. The reads turn a negative status into an error text, while the write
 * hands the raw status back for the caller to judge.
 */
#include "games/probes/probe_calls.h"

#include <array>
#include <utility>

#include "games/probes/probe_text.h"

namespace kova::games::probes {

// An NTSTATUS error has its top bit set, so 0xC0000022 is negative as a signed number and fails,
// while 0 and 0x00000103 pass.
bool status_failed(std::uint32_t status) { return static_cast<std::int32_t>(status) < 0; }

// A null platform_ marks the moved-from object, whose destructor then leaves the module loaded for
// the new owner.
NtProcessInformationApi::NtProcessInformationApi(NtProcessInformationApi&& other) noexcept
    : platform_(std::exchange(other.platform_, nullptr)), module_(other.module_), query_(other.query_),
      set_(other.set_) {}

NtProcessInformationApi::~NtProcessInformationApi() {
  if (platform_ != nullptr) static_cast<void>(platform_->libraries.free_library(module_));
}

Result<std::uint32_t> NtProcessInformationApi::query_io_priority(platform::ProcessHandle process) const {
  auto answer = platform_->ntdll_information.query_information_process(query_, process, platform::kProcessIoPriority, 4);
  if (status_failed(answer.status)) return fail("NtQueryInformationProcess: " + format_hex_code(answer.status));
  std::uint32_t value = 0;
  // Lowest byte first: 3, 0, 0, 0 gives 3. A shorter answer leaves the missing high bytes zero and
  // is not an error.
  for (std::size_t i = 0; i < 4 && i < answer.buffer.size(); ++i) value |= std::uint32_t{answer.buffer[i]} << (8 * i);
  return value;
}

std::uint32_t NtProcessInformationApi::set_io_priority(platform::ProcessHandle process, std::uint32_t priority) const {
  const std::array<std::uint8_t, 4> data{static_cast<std::uint8_t>(priority), static_cast<std::uint8_t>(priority >> 8),
                                         static_cast<std::uint8_t>(priority >> 16),
                                         static_cast<std::uint8_t>(priority >> 24)};
  return platform_->ntdll_information.set_information_process(set_, process, platform::kProcessIoPriority, data);
}

Result<NtProcessInformationApi> load_ntdll_process_information(platform::Platform& platform) {
  auto module = platform.libraries.load_library("ntdll.dll");
  if (!module) return fail(system_error_text(module.error()));
  // No object owns the module until the last line, so a failed lookup has to free it here.
  auto give_up = [&](const char* message) {
    static_cast<void>(platform.libraries.free_library(*module));
    return fail(message);
  };
  auto query = platform.libraries.get_proc_address(*module, "NtQueryInformationProcess");
  if (!query) return give_up("找不到 NtQueryInformationProcess");
  auto set = platform.libraries.get_proc_address(*module, "NtSetInformationProcess");
  if (!set) return give_up("找不到 NtSetInformationProcess");
  return NtProcessInformationApi(platform, *module, *query, *set);
}

Result<std::int32_t> query_gpu_scheduling_priority(platform::Platform& platform, platform::ProcessHandle process) {
  const auto answer = platform.gpu.process_scheduling_priority_class(process);
  if (status_failed(answer.status)) {
    return fail("D3DKMTGetProcessSchedulingPriorityClass: " + format_hex_code(answer.status));
  }
  return answer.priority_class;
}

}  // namespace kova::games::probes
