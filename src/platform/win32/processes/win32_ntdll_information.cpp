#include "platform/win32/processes/win32_ntdll_information.h"

#include <windows.h>

#include "platform/win32/processes/win32_handles.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

// A null entry point is a call through a null pointer: the access violation it
// would raise, as a status.
constexpr std::uint32_t kStatusAccessViolation = 0xC0000005;

using NtQueryInformationProcessCall = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using NtSetInformationProcessCall = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG);
using NtSetSystemInformationCall = LONG(NTAPI*)(ULONG, PVOID, ULONG);

template <class Call>
Call entry(EntryPoint point) {
  return reinterpret_cast<Call>(point.value);
}

}  // namespace

NtQueryAnswer Win32NtdllInformation::query_information_process(EntryPoint nt_query_information_process,
                                                               ProcessHandle process,
                                                               std::uint32_t information_class,
                                                               std::uint32_t buffer_length) {
  if (!nt_query_information_process.value) return NtQueryAnswer{.status = kStatusAccessViolation};
  NtQueryAnswer answer;
  answer.buffer.resize(buffer_length);
  ULONG returned = 0;
  answer.status = static_cast<std::uint32_t>(entry<NtQueryInformationProcessCall>(nt_query_information_process)(
      native(process), information_class, answer.buffer.empty() ? nullptr : answer.buffer.data(), buffer_length,
      &returned));
  answer.returned_length = returned;
  return answer;
}

std::uint32_t Win32NtdllInformation::set_information_process(EntryPoint nt_set_information_process,
                                                             ProcessHandle process, std::uint32_t information_class,
                                                             std::span<const std::uint8_t> data) {
  if (!nt_set_information_process.value) return kStatusAccessViolation;
  std::vector<std::uint8_t> buffer(data.begin(), data.end());
  return static_cast<std::uint32_t>(entry<NtSetInformationProcessCall>(nt_set_information_process)(
      native(process), information_class, buffer.empty() ? nullptr : buffer.data(),
      static_cast<ULONG>(buffer.size())));
}

std::uint32_t Win32NtdllInformation::set_system_information(EntryPoint nt_set_system_information,
                                                            std::uint32_t information_class,
                                                            std::span<const std::uint8_t> data) {
  if (!nt_set_system_information.value) return kStatusAccessViolation;
  std::vector<std::uint8_t> buffer(data.begin(), data.end());
  return static_cast<std::uint32_t>(entry<NtSetSystemInformationCall>(nt_set_system_information)(
      information_class, buffer.empty() ? nullptr : buffer.data(), static_cast<ULONG>(buffer.size())));
}

}  // namespace kova::platform::win32
