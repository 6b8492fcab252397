#include "platform/win32/win32_clock.h"

#include <windows.h>

#include <thread>

#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

std::uint64_t filetime_value(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// SYSTEM_TIMEOFDAY_INFORMATION as NtQuerySystemInformation fills it.
struct TimeOfDay {
  LARGE_INTEGER boot_time;
  LARGE_INTEGER current_time;
  LARGE_INTEGER time_zone_bias;
  ULONG time_zone_id;
  ULONG reserved;
  ULONGLONG boot_time_bias;
  ULONGLONG sleep_time_bias;
};
constexpr ULONG kSystemTimeOfDayInformation = 3;
using NtQuerySystemInformationCall = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

}  // namespace

Win32Clock::Win32Clock() {
  LARGE_INTEGER frequency;
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
    frequency_ = frequency.QuadPart;
}

std::uint64_t Win32Clock::precise_filetime() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return filetime_value(now);
}

std::uint64_t Win32Clock::monotonic_ns() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
  const auto frequency = static_cast<std::uint64_t>(frequency_);
  // Whole seconds and the rest apart, so the product never overflows.
  return ticks / frequency * 1'000'000'000ULL + ticks % frequency * 1'000'000'000ULL / frequency;
}

void Win32Clock::sleep_for(std::chrono::nanoseconds duration) {
  std::this_thread::sleep_for(duration);
}

SysResult<std::int64_t> Win32PerformanceTiming::query_performance_frequency() {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency)) return last_fail();
  return frequency.QuadPart;
}

SysResult<std::int64_t> Win32PerformanceTiming::query_performance_counter() {
  LARGE_INTEGER counter;
  if (!QueryPerformanceCounter(&counter)) return last_fail();
  return counter.QuadPart;
}

void Win32PerformanceTiming::sleep(std::uint32_t milliseconds) { Sleep(milliseconds); }

std::uint64_t Win32Boot::boot_started_unix_ms() {
  TimeOfDay info{};
  const auto query = reinterpret_cast<NtQuerySystemInformationCall>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  std::uint64_t boot_filetime = 0;
  if (query && query(kSystemTimeOfDayInformation, &info, sizeof info, nullptr) >= 0)
    boot_filetime = static_cast<std::uint64_t>(info.boot_time.QuadPart);
  if (boot_filetime < kFiletimeUnixEpoch) {
    // Without the kernel's record: now less the time since boot.
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    boot_filetime = filetime_value(now) - GetTickCount64() * 10'000ULL;
  }
  return (boot_filetime - kFiletimeUnixEpoch) / 10'000;
}

}  // namespace kova::platform::win32
