#include "platform/win32/power/win32_power.h"

#include <windows.h>

#include <powrprof.h>

namespace kova::platform::win32 {
namespace {

static_assert(sizeof(Guid) == sizeof(GUID));

const GUID* native_guid(const Guid* guid) { return reinterpret_cast<const GUID*>(guid); }
// The buffer sizes are DWORDs.
static_assert(sizeof(std::uint32_t) == sizeof(DWORD));
DWORD* native_size(std::uint32_t* size) { return reinterpret_cast<DWORD*>(size); }

using GuidReadCall = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, UCHAR*, DWORD*);
using GuidWriteTextCall = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, UCHAR*, DWORD);
using IndexReadCall = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, DWORD*);
using IndexWriteCall = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, DWORD);
using SettingReadCall = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, UCHAR*, DWORD*);
using OptionReadCall = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, ULONG, UCHAR*, DWORD*);
using RangeReadCall = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, DWORD*);

struct PowrprofCalls {
  HMODULE library = LoadLibraryExW(L"powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);

  template <class Call>
  Call find(const char* name) const {
    return library ? reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name))) : nullptr;
  }

  DWORD(WINAPI* enumerate)(HKEY, const GUID*, const GUID*, POWER_DATA_ACCESSOR, ULONG, UCHAR*, DWORD*) =
      find<decltype(enumerate)>("PowerEnumerate");
  DWORD(WINAPI* get_active)(HKEY, GUID**) = find<decltype(get_active)>("PowerGetActiveScheme");
  DWORD(WINAPI* set_active)(HKEY, const GUID*) = find<decltype(set_active)>("PowerSetActiveScheme");
  DWORD(WINAPI* duplicate)(HKEY, const GUID*, GUID**) = find<decltype(duplicate)>("PowerDuplicateScheme");
  DWORD(WINAPI* remove)(HKEY, const GUID*) = find<decltype(remove)>("PowerDeleteScheme");
  GuidReadCall friendly_name = find<GuidReadCall>("PowerReadFriendlyName");
  GuidWriteTextCall write_friendly_name = find<GuidWriteTextCall>("PowerWriteFriendlyName");
  GuidReadCall description = find<GuidReadCall>("PowerReadDescription");
  SettingReadCall units = find<SettingReadCall>("PowerReadValueUnitsSpecifier");
  OptionReadCall possible_name = find<OptionReadCall>("PowerReadPossibleFriendlyName");
  OptionReadCall possible_description = find<OptionReadCall>("PowerReadPossibleDescription");
  DWORD(WINAPI* possible_value)(HKEY, const GUID*, const GUID*, ULONG*, ULONG, UCHAR*, DWORD*) =
      find<decltype(possible_value)>("PowerReadPossibleValue");
  RangeReadCall value_min = find<RangeReadCall>("PowerReadValueMin");
  RangeReadCall value_max = find<RangeReadCall>("PowerReadValueMax");
  RangeReadCall value_increment = find<RangeReadCall>("PowerReadValueIncrement");
  IndexReadCall ac_index = find<IndexReadCall>("PowerReadACValueIndex");
  IndexReadCall dc_index = find<IndexReadCall>("PowerReadDCValueIndex");
  IndexWriteCall write_ac_index = find<IndexWriteCall>("PowerWriteACValueIndex");
  IndexWriteCall write_dc_index = find<IndexWriteCall>("PowerWriteDCValueIndex");
  DWORD(WINAPI* attributes)(const GUID*, const GUID*) = find<decltype(attributes)>("PowerReadSettingAttributes");
  DWORD(WINAPI* write_attributes)(const GUID*, const GUID*, DWORD) =
      find<decltype(write_attributes)>("PowerWriteSettingAttributes");
  BOOLEAN(WINAPI* capabilities)(PSYSTEM_POWER_CAPABILITIES) = find<decltype(capabilities)>("GetPwrCapabilities");
};

const PowrprofCalls& powrprof() {
  static const PowrprofCalls calls;
  return calls;
}

// Calls `call` with the arguments, or answers that the system has no such call.
template <class Call, class... Args>
DWORD call_or_missing(Call call, Args... args) {
  if (!call) return ERROR_PROC_NOT_FOUND;
  return call(args...);
}

}  // namespace

std::uint32_t Win32PowerSchemes::enumerate(const Guid* scheme, const Guid* subgroup, PowerAccess access,
                                           std::uint32_t index, std::uint8_t* buffer, std::uint32_t* buffer_size) {
  return call_or_missing(powrprof().enumerate, HKEY{}, native_guid(scheme), native_guid(subgroup),
                         static_cast<POWER_DATA_ACCESSOR>(access), ULONG{index}, buffer, native_size(buffer_size));
}

std::uint32_t Win32PowerSchemes::get_active_scheme(Guid** active) {
  return call_or_missing(powrprof().get_active, HKEY{}, reinterpret_cast<GUID**>(active));
}

std::uint32_t Win32PowerSchemes::set_active_scheme(const Guid* scheme) {
  return call_or_missing(powrprof().set_active, HKEY{}, native_guid(scheme));
}

std::uint32_t Win32PowerSchemes::duplicate_scheme(const Guid* source, Guid** destination) {
  return call_or_missing(powrprof().duplicate, HKEY{}, native_guid(source), reinterpret_cast<GUID**>(destination));
}

std::uint32_t Win32PowerSchemes::delete_scheme(const Guid* scheme) {
  return call_or_missing(powrprof().remove, HKEY{}, native_guid(scheme));
}

void* Win32PowerSchemes::local_free(void* allocation) { return LocalFree(allocation); }

std::uint32_t Win32PowerSchemes::read_friendly_name(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                                    std::uint8_t* buffer, std::uint32_t* buffer_size) {
  return call_or_missing(powrprof().friendly_name, HKEY{}, native_guid(scheme), native_guid(subgroup),
                         native_guid(setting), buffer, native_size(buffer_size));
}

std::uint32_t Win32PowerSchemes::write_friendly_name(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                                     const std::uint8_t* buffer, std::uint32_t buffer_size) {
  // The call takes the name through a non-const pointer but only reads it.
  return call_or_missing(powrprof().write_friendly_name, HKEY{}, native_guid(scheme), native_guid(subgroup),
                         native_guid(setting), const_cast<UCHAR*>(buffer), DWORD{buffer_size});
}

std::uint32_t Win32PowerSchemes::read_description(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                                  std::uint8_t* buffer, std::uint32_t* buffer_size) {
  return call_or_missing(powrprof().description, HKEY{}, native_guid(scheme), native_guid(subgroup),
                         native_guid(setting), buffer, native_size(buffer_size));
}

std::uint32_t Win32PowerSchemes::read_value_units_specifier(const Guid* subgroup, const Guid* setting,
                                                            std::uint8_t* buffer, std::uint32_t* buffer_size) {
  return call_or_missing(powrprof().units, HKEY{}, native_guid(subgroup), native_guid(setting), buffer,
                         native_size(buffer_size));
}

std::uint32_t Win32PowerSchemes::read_possible_friendly_name(const Guid* subgroup, const Guid* setting,
                                                             std::uint32_t index, std::uint8_t* buffer,
                                                             std::uint32_t* buffer_size) {
  return call_or_missing(powrprof().possible_name, HKEY{}, native_guid(subgroup), native_guid(setting),
                         ULONG{index}, buffer, native_size(buffer_size));
}

std::uint32_t Win32PowerSchemes::read_possible_description(const Guid* subgroup, const Guid* setting,
                                                           std::uint32_t index, std::uint8_t* buffer,
                                                           std::uint32_t* buffer_size) {
  return call_or_missing(powrprof().possible_description, HKEY{}, native_guid(subgroup), native_guid(setting),
                         ULONG{index}, buffer, native_size(buffer_size));
}

std::uint32_t Win32PowerSchemes::read_possible_value(const Guid* subgroup, const Guid* setting, std::uint32_t* type,
                                                     std::uint32_t index, std::uint8_t* buffer,
                                                     std::uint32_t* buffer_size) {
  static_assert(sizeof(ULONG) == sizeof(std::uint32_t));
  return call_or_missing(powrprof().possible_value, HKEY{}, native_guid(subgroup), native_guid(setting),
                         reinterpret_cast<ULONG*>(type), ULONG{index}, buffer, native_size(buffer_size));
}

std::uint32_t Win32PowerSchemes::read_value_min(const Guid* subgroup, const Guid* setting, std::uint32_t* value) {
  return call_or_missing(powrprof().value_min, HKEY{}, native_guid(subgroup), native_guid(setting),
                         native_size(value));
}

std::uint32_t Win32PowerSchemes::read_value_max(const Guid* subgroup, const Guid* setting, std::uint32_t* value) {
  return call_or_missing(powrprof().value_max, HKEY{}, native_guid(subgroup), native_guid(setting),
                         native_size(value));
}

std::uint32_t Win32PowerSchemes::read_value_increment(const Guid* subgroup, const Guid* setting,
                                                      std::uint32_t* value) {
  return call_or_missing(powrprof().value_increment, HKEY{}, native_guid(subgroup), native_guid(setting),
                         native_size(value));
}

std::uint32_t Win32PowerSchemes::read_ac_value_index(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                                     std::uint32_t* value) {
  return call_or_missing(powrprof().ac_index, HKEY{}, native_guid(scheme), native_guid(subgroup),
                         native_guid(setting), native_size(value));
}

std::uint32_t Win32PowerSchemes::read_dc_value_index(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                                     std::uint32_t* value) {
  return call_or_missing(powrprof().dc_index, HKEY{}, native_guid(scheme), native_guid(subgroup),
                         native_guid(setting), native_size(value));
}

std::uint32_t Win32PowerSchemes::write_ac_value_index(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                                      std::uint32_t value) {
  return call_or_missing(powrprof().write_ac_index, HKEY{}, native_guid(scheme), native_guid(subgroup),
                         native_guid(setting), DWORD{value});
}

std::uint32_t Win32PowerSchemes::write_dc_value_index(const Guid* scheme, const Guid* subgroup, const Guid* setting,
                                                      std::uint32_t value) {
  return call_or_missing(powrprof().write_dc_index, HKEY{}, native_guid(scheme), native_guid(subgroup),
                         native_guid(setting), DWORD{value});
}

std::uint32_t Win32PowerSchemes::read_setting_attributes(const Guid* subgroup, const Guid* setting) {
  // No error channel: a system without the call has no attributes to report.
  if (!powrprof().attributes) return 0;
  return powrprof().attributes(native_guid(subgroup), native_guid(setting));
}

std::uint32_t Win32PowerSchemes::write_setting_attributes(const Guid* subgroup, const Guid* setting,
                                                          std::uint32_t attributes) {
  return call_or_missing(powrprof().write_attributes, native_guid(subgroup), native_guid(setting),
                         DWORD{attributes});
}

namespace {

// The cross toolchain's SYSTEM_POWER_CAPABILITIES keeps Hiberboot, WakeAlarmPresent
// and AoAc as three spare bytes after FastSystemS4.
std::uint8_t aoac_of(const SYSTEM_POWER_CAPABILITIES& c) { return c.spare2[2]; }

}  // namespace

bool Win32PowerSchemes::get_pwr_capabilities(PowerCapabilities* capabilities) {
  SYSTEM_POWER_CAPABILITIES c{};
  if (!powrprof().capabilities || !powrprof().capabilities(&c)) return false;
  *capabilities = PowerCapabilities{c.PowerButtonPresent,  c.SleepButtonPresent, c.LidPresent,
                                    c.SystemS1,            c.SystemS2,           c.SystemS3,
                                    c.SystemS4,            c.SystemS5,           c.HiberFilePresent,
                                    c.SystemBatteriesPresent, aoac_of(c),            c.VideoDimPresent};
  return true;
}

}  // namespace kova::platform::win32
