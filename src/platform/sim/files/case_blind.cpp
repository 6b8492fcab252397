#include "platform/sim/files/case_blind.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/text.h"

namespace kova::platform::sim {
namespace {

// How many large folders one lookup keeps.
constexpr std::size_t kKeptFolders = 8;
constexpr std::uint32_t kEntryNotices = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

CaseBlindNames::~CaseBlindNames() {
  if (notices_ >= 0) ::close(notices_);
}

void CaseBlindNames::forget(std::list<FolderNames>::iterator it) {
  if (it->watch >= 0) ::inotify_rm_watch(notices_, it->watch);
  kept_.erase(it);
}

bool CaseBlindNames::take_notices() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(notices_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* notice = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + notice->len);
      if (notice->mask & IN_Q_OVERFLOW) return false;
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->watch != notice->wd) continue;
        if (notice->mask & kFolderGone) {
          if (!(notice->mask & IN_IGNORED)) ::inotify_rm_watch(notices_, it->watch);
          kept_.erase(it);
        } else if (notice->len > 0) {
          const std::string name(notice->name);
          std::string lower = text::ascii_lower(name);
          if (notice->mask & (IN_CREATE | IN_MOVED_TO)) {
            it->by_lower.insert_or_assign(std::move(lower), name);
          } else if (const auto found = it->by_lower.find(lower); found != it->by_lower.end() && found->second == name) {
            it->by_lower.erase(found);
          }
        }
        break;
      }
    }
  }
}

std::string CaseBlindNames::spelled_as_listed(const std::string& folder, std::string_view name) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};
  const std::string lower = text::ascii_lower(name);
  std::lock_guard lock(mutex_);
  if (notices_ == -2) notices_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notices_ >= 0 && !kept_.empty() && !take_notices())
    while (!kept_.empty()) forget(kept_.begin());
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->folder != folder) continue;
    // Another folder at the path (one above it renamed, say) is read anew.
    if (it->device != st.st_dev || it->inode != st.st_ino) {
      forget(it);
      break;
    }
    kept_.splice(kept_.begin(), kept_, it);
    const auto found = it->by_lower.find(lower);
    // Two names that differ only in case (made on the host) keep the one noticed last;
    // an exact spelling is found before this is asked.
    return found == it->by_lower.end() ? std::string() : found->second;
  }

  // Watched before it is read, so that nothing made while it is read goes unnoticed.
  const int watch =
      notices_ >= 0 ? ::inotify_add_watch(notices_, folder.c_str(), kEntryNotices | kFolderGone | IN_ONLYDIR) : -1;
  for (auto it = kept_.begin(); it != kept_.end(); ++it)
    if (watch >= 0 && it->watch == watch) {
      // The same folder kept under another path: one watch serves one entry.
      kept_.erase(it);
      break;
    }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (watch >= 0) ::inotify_rm_watch(notices_, watch);
    return {};
  }
  std::string listed;
  std::vector<std::string> all;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    if (listed.empty() && entry_name.size() == name.size() && text::equal_ignoring_ascii_case(entry_name, name))
      listed = entry_name;
    all.emplace_back(entry_name);
  }
  ::closedir(dir);
  if (all.size() < kKeptFrom || watch < 0) {
    if (watch >= 0) ::inotify_rm_watch(notices_, watch);
    return listed;
  }
  FolderNames names{folder, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), watch, {}};
  names.by_lower.reserve(all.size() * 2);
  for (std::string& entry : all) {
    std::string key = text::ascii_lower(entry);
    names.by_lower.emplace(std::move(key), std::move(entry));
  }
  kept_.push_front(std::move(names));
  if (kept_.size() > kKeptFolders) forget(std::prev(kept_.end()));
  return listed;
}

std::string CaseBlindNames::resolve(std::string_view root, std::string host_path) {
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
