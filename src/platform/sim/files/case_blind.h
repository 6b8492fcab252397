#pragma once
// Names on the machine resolve without regard to case, as NTFS resolves them: a
// host path below the machine's root whose exact spelling is missing takes, at each
// level, an entry whose name differs only in the case of ASCII letters.
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kova::platform::sim {

// The other spellings of names in the host's folders. Every name that is new in its
// folder (each file a writer creates) misses its exact spelling, so a folder of many
// entries is listed once and its names kept by their lower-case form, kept current by
// the host's notices of every entry made, renamed or removed in it (by any process);
// when the host gives no notices, or lost some, the folder is read again. A small
// folder is read every time.
class CaseBlindNames {
 public:
  CaseBlindNames() = default;
  CaseBlindNames(const CaseBlindNames&) = delete;
  CaseBlindNames& operator=(const CaseBlindNames&) = delete;
  ~CaseBlindNames();

  // `host_path` as it is when it exists (or lies outside `root`), else with each level
  // below `root` spelled as the folder spells it where such an entry exists; the
  // levels from the first one missing on stay as given.
  std::string resolve(std::string_view root, std::string host_path);

  // Folders with at least this many entries are kept.
  static constexpr std::size_t kKeptFrom = 256;

 private:
  struct FolderNames {
    std::string folder;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    int watch = -1;
    std::unordered_map<std::string, std::string> by_lower;
  };
  // The entry of `folder` whose name matches `name` but for ASCII case; empty if none.
  std::string spelled_as_listed(const std::string& folder, std::string_view name);
  // Applies the notices that came since the last look; false when some were lost.
  bool take_notices();
  void forget(std::list<FolderNames>::iterator it);

  std::mutex mutex_;
  int notices_ = -2;  // the host's notice channel; -1 when it has none, -2 before the first try
  // The folders kept, the last used first.
  std::list<FolderNames> kept_;
};

}  // namespace kova::platform::sim
