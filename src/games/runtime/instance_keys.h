#pragma once
// Who a runtime journal speaks about. A pid alone is reused by Windows; the pid with
// the creation FILETIME names one process (and tid with its creation time one thread).
#include <cstdint>
#include <string>

#include "json/record.h"

namespace kova::games::runtime {

struct PriorityInstanceKey {
  std::string game_id;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;

  bool operator==(const PriorityInstanceKey&) const = default;
  auto operator<=>(const PriorityInstanceKey&) const = default;

  static auto json_record() {
    using K = PriorityInstanceKey;
    using json::field;
    return json::record<K>("PriorityInstanceKey", field("game_id", &K::game_id), field("pid", &K::pid),
                           field("creation_time", &K::creation_time));
  }
};

struct ThreadInstanceKey {
  std::string game_id;
  std::uint32_t pid = 0;
  std::uint64_t process_creation_time = 0;
  std::uint32_t tid = 0;
  std::uint64_t thread_creation_time = 0;

  bool operator==(const ThreadInstanceKey&) const = default;
  auto operator<=>(const ThreadInstanceKey&) const = default;

  static auto json_record() {
    using K = ThreadInstanceKey;
    using json::field;
    return json::record<K>("ThreadInstanceKey", field("game_id", &K::game_id), field("pid", &K::pid),
                           field("process_creation_time", &K::process_creation_time), field("tid", &K::tid),
                           field("thread_creation_time", &K::thread_creation_time));
  }
};

}  // namespace kova::games::runtime
