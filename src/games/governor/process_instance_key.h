#pragma once
// One process instance: its creation time (FILETIME) and pid. A pid alone is reused
// by Windows; the pair is not.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kova::games::governor {

struct ProcessInstanceKey {
  std::uint64_t creation_time = 0;
  std::uint32_t pid = 0;
  bool operator==(const ProcessInstanceKey&) const = default;
};

struct ProcessInstanceKeyHash {
  std::size_t operator()(const ProcessInstanceKey& key) const {
    return std::hash<std::uint64_t>{}(key.creation_time * 0x9E3779B97F4A7C15ull ^ key.pid);
  }
};

}  // namespace kova::games::governor
