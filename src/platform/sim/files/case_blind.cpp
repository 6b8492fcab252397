#include "platform/sim/files/case_blind.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/text.h"

namespace kova::platform::sim {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` whose name matches `name` but for ASCII case; empty if none.
std::string spelled_as_listed(const std::string& folder, std::string_view name) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string listed = it->path().filename().string();
    if (text::equal_ignoring_ascii_case(listed, name)) return listed;
  }
  return {};
}

}  // namespace

std::string resolve_case_blind(std::string_view root, std::string host_path) {
  std::string base(root);
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  if (base.empty() || exists(host_path) || !host_path.starts_with(base + "/")) return host_path;
  std::string built = base;
  std::size_t i = base.size() + 1;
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
