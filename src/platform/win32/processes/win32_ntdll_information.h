#pragma once
#include "platform/ntdll_information.h"

namespace kova::platform::win32 {

// NtQueryInformationProcess, NtSetInformationProcess and NtSetSystemInformation
// through the entry points the caller resolved.
class Win32NtdllInformation final : public NtdllInformation {
 public:
  NtQueryAnswer query_information_process(EntryPoint nt_query_information_process, ProcessHandle process,
                                          std::uint32_t information_class, std::uint32_t buffer_length) override;
  std::uint32_t set_information_process(EntryPoint nt_set_information_process, ProcessHandle process,
                                        std::uint32_t information_class,
                                        std::span<const std::uint8_t> data) override;
  std::uint32_t set_system_information(EntryPoint nt_set_system_information, std::uint32_t information_class,
                                       std::span<const std::uint8_t> data) override;
};

}  // namespace kova::platform::win32
