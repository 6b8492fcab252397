#include "platform/sim/files/case_blind.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "core/text.h"

namespace kova::platform::sim {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` whose name matches `name` but for ASCII case; empty if none.
// Read straight from the folder's entries: this runs for every name that is new in
// its folder (each file a writer creates), so only names of the same length are
// compared at all.
std::string spelled_as_listed(const std::string& folder, std::string_view name) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  std::string listed;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name.size() == name.size() && text::equal_ignoring_ascii_case(entry_name, name)) {
      listed = entry_name;
      break;
    }
  }
  ::closedir(dir);
  return listed;
}

}  // namespace

std::string resolve_case_blind(std::string_view root, std::string host_path) {
  std::string base(root);
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  if (base.empty() || exists(host_path) || !host_path.starts_with(base + "/")) return host_path;
  // The deepest level that exists as spelled: every level above it does too, so the
  // search for other spellings starts below it (most often the path is a new name in
  // a folder that is spelled right).
  std::size_t exact = host_path.size();
  while (true) {
    exact = host_path.rfind('/', exact - 1);
    if (exact <= base.size() || exists(host_path.substr(0, exact))) break;
  }
  if (exact < base.size()) exact = base.size();
  std::string built = host_path.substr(0, exact);
  std::size_t i = exact + 1;
  while (i <= host_path.size()) {
    std::size_t end = host_path.find('/', i);
    if (end == std::string::npos) end = host_path.size();
    const std::string_view part = std::string_view(host_path).substr(i, end - i);
    std::string next = built + "/" + std::string(part);
    if (!exists(next)) {
      const std::string listed = spelled_as_listed(built, part);
      if (listed.empty()) return next + host_path.substr(end);
      next = built + "/" + listed;
    }
    built = std::move(next);
    i = end + 1;
  }
  return built;
}

}  // namespace kova::platform::sim
