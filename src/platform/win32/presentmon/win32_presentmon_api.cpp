#include "platform/win32/presentmon/win32_presentmon_api.h"

namespace kova::platform::win32 {
namespace {

// The library's session handle is pointer-sized, its ETL handle 32 bits.
using OpenSessionCall = std::int32_t (*)(std::uint64_t*);
using ApiVersionCall = std::int32_t (*)(std::uint8_t*);
using CloseSessionCall = std::int32_t (*)(std::uint64_t);
using StartEtlCall = std::int32_t (*)(std::uint64_t, std::uint32_t*, std::uint64_t, std::uint64_t);
using FinishEtlCall = std::int32_t (*)(std::uint64_t, std::uint32_t, char*, std::uint32_t);

// What a call through no entry point answers instead of jumping to address 0: a
// failure (every status but 0 is one) that no library call answers.
constexpr std::int32_t kBadArgument = -1;

template <class Call>
Call call_of(EntryPoint entry) {
  return reinterpret_cast<Call>(entry.value);
}

}  // namespace

std::int32_t Win32PresentMonApi::open_session(EntryPoint entry, std::uint64_t& session) {
  if (!entry.value) return kBadArgument;
  return call_of<OpenSessionCall>(entry)(&session);
}

std::int32_t Win32PresentMonApi::get_api_version(EntryPoint entry, PresentMonVersionRecord& version) {
  if (!entry.value) return kBadArgument;
  return call_of<ApiVersionCall>(entry)(version.bytes.data());
}

std::int32_t Win32PresentMonApi::close_session(EntryPoint entry, std::uint64_t session) {
  if (!entry.value) return kBadArgument;
  return call_of<CloseSessionCall>(entry)(session);
}

std::int32_t Win32PresentMonApi::start_etl_logging(EntryPoint entry, std::uint64_t session,
                                                   std::uint32_t& etl_handle, std::uint64_t reserved1,
                                                   std::uint64_t reserved2) {
  if (!entry.value) return kBadArgument;
  return call_of<StartEtlCall>(entry)(session, &etl_handle, reserved1, reserved2);
}

std::int32_t Win32PresentMonApi::finish_etl_logging(EntryPoint entry, std::uint64_t session,
                                                    std::uint32_t etl_handle, std::span<char> path_buffer) {
  if (!entry.value) return kBadArgument;
  return call_of<FinishEtlCall>(entry)(session, etl_handle, path_buffer.data(),
                                       static_cast<std::uint32_t>(path_buffer.size()));
}

}  // namespace kova::platform::win32
