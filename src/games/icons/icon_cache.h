#pragma once
// Executable icons as data URLs, read once per path for the life of the process: the
// library and the running-process list ask for every entry's icon on every call.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kova::games {

class IconCache {
 public:
  std::optional<std::string> find(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it = urls_.find(path);
    if (it == urls_.end()) return std::nullopt;
    return it->second;
  }
  // A caller that read the same icon meanwhile is replaced: the later store wins.
  void store(const std::string& path, const std::string& url) {
    std::lock_guard lock(mutex_);
    urls_[path] = url;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> urls_;
};

}  // namespace kova::games
