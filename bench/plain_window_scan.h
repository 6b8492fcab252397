#pragma once
// The plain loop the correlation benchmarks measure beside the analyses: one pass over
// the events, each placed in the windows it falls in and summed under its key there.
// The least a correlation of events with windows does.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kova::bench {

struct TickWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Per window, the events' values summed by key; `at`, `key` and `value` read an event.
template <class Event, class At, class Key, class Value>
auto sum_in_windows(const std::vector<Event>& events, const std::vector<TickWindow>& windows, At&& at, Key&& key,
                    Value&& value) {
  using K = std::decay_t<decltype(key(events.front()))>;
  std::vector<std::unordered_map<K, double>> sums(windows.size());
  for (const Event& event : events) {
    const std::int64_t t = at(event);
    for (std::size_t w = 0; w < windows.size(); ++w)
      if (t >= windows[w].start && t <= windows[w].end) sums[w][key(event)] += value(event);
  }
  return sums;
}

}  // namespace kova::bench
