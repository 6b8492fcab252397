#pragma once
// Sorts a list and drops its repeats: the form the subsystems keep id lists in.
#include <algorithm>
#include <vector>

namespace kova {

template <class T>
void sort_unique(std::vector<T>& items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

}  // namespace kova
