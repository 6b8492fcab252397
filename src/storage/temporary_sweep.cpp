#include "storage/temporary_sweep.h"

#include <charconv>
#include <map>

#include "platform/paths.h"
#include "storage/process_identity.h"
#include "storage/uuid.h"

namespace kova::storage {
namespace {

// The data folder's documents sit at most a few folders deep.
constexpr int kSweepDepth = 4;
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kUuidLength = 36;

template <class N>
std::optional<N> decimal(std::string_view text) {
  N value = 0;
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether the process named by `identity` still runs, asked of one process list.
class RunningWriters {
 public:
  RunningWriters(platform::Processes& processes, const std::vector<ProcessListEntry>& listed)
      : processes_(processes) {
    for (const auto& entry : listed) creations_.emplace(entry.pid, std::nullopt);
  }
  bool running(const WriterIdentity& identity) {
    const auto it = creations_.find(identity.pid);
    if (it == creations_.end()) return false;
    if (!it->second) {
      auto creation = process_creation_time(processes_, identity.pid);
      // A listed process whose start cannot be read may be the writer itself.
      it->second = creation ? *creation : identity.creation;
    }
    return *it->second == identity.creation;
  }

 private:
  platform::Processes& processes_;
  std::map<std::uint32_t, std::optional<std::uint64_t>> creations_;
};

Result<void> sweep(platform::FileSystem& files, platform::Directories& directories,
                   RunningWriters& writers, const std::string& folder, int depth) {
  auto entries = directories.list(folder);
  if (!entries) {
    const auto code = entries.error().code;
    if (code == platform::win32::kPathNotFound || code == platform::win32::kFileNotFound) return {};
    return fail(platform::os_error_text(entries.error()) + "（" + folder + "）");
  }
  Result<void> outcome;
  for (const auto& entry : *entries) {
    const std::string path = platform::paths::join(folder, entry.name);
    Result<void> step;
    if (entry.is_directory) {
      if (depth > 0) step = sweep(files, directories, writers, path, depth - 1);
    } else if (const auto writer = temporary_writer(entry.name);
               writer && !writers.running(*writer)) {
      auto deleted = files.delete_file(path);
      if (!deleted && deleted.error().code != platform::win32::kFileNotFound)
        step = fail(platform::os_error_text(deleted.error()) + "（" + path + "）");
    }
    // One refusal does not keep the other leftovers: the first is reported.
    if (!step && outcome) outcome = step;
  }
  return outcome;
}

}  // namespace

std::optional<WriterIdentity> current_writer_identity(platform::Processes& processes) {
  const std::uint32_t pid = processes.current_process_id();
  auto creation = process_creation_time(processes, pid);
  if (!creation) return std::nullopt;
  return WriterIdentity{pid, *creation};
}

std::string writer_identity_text(const WriterIdentity& identity) {
  return std::to_string(identity.pid) + "-" + std::to_string(identity.creation);
}

std::optional<WriterIdentity> parse_writer_identity(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = decimal<std::uint32_t>(text.substr(0, dash));
  const auto creation = decimal<std::uint64_t>(text.substr(dash + 1));
  if (!pid || !creation) return std::nullopt;
  return WriterIdentity{*pid, *creation};
}

std::optional<WriterIdentity> temporary_writer(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix)) return std::nullopt;
  name.remove_suffix(kTemporarySuffix.size());
  if (name.size() < kUuidLength + 1 || !is_uuid_text(name.substr(name.size() - kUuidLength)))
    return std::nullopt;
  name.remove_suffix(kUuidLength);
  if (!name.ends_with('.')) return std::nullopt;
  name.remove_suffix(1);
  const auto dot = name.rfind('.');
  // A document name of at least one character stands between the first dot and this one.
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;
  return parse_writer_identity(name.substr(dot + 1));
}

Result<void> remove_ended_writers_temporaries(platform::FileSystem& files,
                                              platform::Directories& directories,
                                              platform::Processes& processes,
                                              const std::string& folder) {
  auto listed = list_processes_checked(processes);
  if (!listed) return fail("无法列出进程，未清理临时文件: " + listed.error().message);
  RunningWriters writers(processes, *listed);
  return sweep(files, directories, writers, folder, kSweepDepth);
}

}  // namespace kova::storage
