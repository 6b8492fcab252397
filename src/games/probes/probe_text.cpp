#include "games/probes/probe_text.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/priorities.h"

namespace kova::games::probes {

namespace {

std::string unknown(long long value) { return "Unknown(" + std::to_string(value) + ")"; }

template <std::size_t N>
std::string table_name(const std::array<std::string_view, N>& names, std::uint32_t value) {
  return value < N ? std::string(names[value]) : unknown(value);
}

}  // namespace

std::string format_hex_code(std::uint32_t code) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

std::string priority_class_name(std::uint32_t priority_class) {
  if (priority_class == platform::priority::kNormalClass) return "Normal";
  if (priority_class == platform::priority::kHighClass) return "High";
  return format_hex_code(priority_class);
}

std::string io_priority_name(std::uint32_t priority) {
  static constexpr std::array<std::string_view, 5> kNames{"VeryLow", "Low", "Normal", "High", "Critical"};
  return table_name(kNames, priority);
}

std::string thread_priority_name(int priority) {
  static constexpr std::array<std::pair<int, std::string_view>, 7> kNames{{{-15, "Idle"},
                                                                           {-2, "Lowest"},
                                                                           {-1, "BelowNormal"},
                                                                           {0, "Normal"},
                                                                           {1, "AboveNormal"},
                                                                           {2, "Highest"},
                                                                           {15, "TimeCritical"}}};
  for (const auto& [value, name] : kNames) {
    if (value == priority) return std::string(name);
  }
  return unknown(priority);
}

std::string gpu_priority_class_name(std::uint32_t priority_class) {
  static constexpr std::array<std::string_view, 6> kNames{"Idle", "BelowNormal", "Normal", "AboveNormal", "High",
                                                          "Realtime"};
  return table_name(kNames, priority_class);
}

std::string system_error_text(const platform::SysError& error) { return platform::win32_hresult_text(error); }

std::string format_affinity_mask(std::uint64_t mask) {
  char hex[19];
  std::snprintf(hex, sizeof hex, "0x%016llX", static_cast<unsigned long long>(mask));
  return hex;
}

}  // namespace kova::games::probes
