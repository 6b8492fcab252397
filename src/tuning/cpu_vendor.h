#pragma once
// The processor vendor as the platform inventory reports it and the tuning
// recommendations choose their rows by.
#include <string_view>
#include <utility>

#include "json/enumeration.h"

namespace kova::tuning {

enum class CpuVendor { amd, intel, other };

}  // namespace kova::tuning

template <>
struct kova::json::Enum<kova::tuning::CpuVendor> {
  using V = kova::tuning::CpuVendor;
  static constexpr std::pair<std::string_view, V> variants[] = {
      {"amd", V::amd}, {"intel", V::intel}, {"other", V::other}};
};
