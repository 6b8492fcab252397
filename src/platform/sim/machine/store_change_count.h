#pragma once
// A count the writers of the machine's store move on, kept in memory every process of
// the machine shares: odd while a change is being made, even between changes. A reader
// that finds the even count it saw last knows nothing was committed since, without a
// question to the database (each costs a round of file locks).
#include <cstdint>
#include <string>

#include "core/result.h"

namespace kova::platform::sim {

class StoreChangeCount {
 public:
  // Maps the first 8 bytes of `fd` (the writers' turn file), growing it when shorter.
  static Result<StoreChangeCount> map(int fd, const std::string& path);
  StoreChangeCount() = default;
  StoreChangeCount(StoreChangeCount&& other) noexcept : count_(other.count_) { other.count_ = nullptr; }
  StoreChangeCount& operator=(StoreChangeCount&& other) noexcept;
  StoreChangeCount(const StoreChangeCount&) = delete;
  StoreChangeCount& operator=(const StoreChangeCount&) = delete;
  ~StoreChangeCount();

  std::uint64_t now() const;
  // Called by the one writer whose turn it is. A writer killed between the two leaves
  // the count odd, so readers keep asking the database until the next change ends.
  void change_begins();
  void change_ends();

 private:
  explicit StoreChangeCount(std::uint64_t* count) : count_(count) {}
  std::uint64_t* count_ = nullptr;
};

}  // namespace kova::platform::sim
