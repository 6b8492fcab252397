/*
 * Records reads and writes up to a fixed number and, at the stop, looks up the processes behind
 * them. file_io resolves an event's process, through the thread owner table if necessary, and
 * stores or counts it. finish then asks the system for names and identities as they are at that
 * moment, and serialize_file_io_timeline writes the result as JSON.
 */
#include "measure/trace/file_io_timeline.h"

#include <limits>
#include <set>

#include "core/text.h"
#include "games/governor/process_names.h"
#include "storage/process_identity.h"

namespace kova::measure {
namespace {

constexpr std::uint32_t kNoProcess = 0xFFFFFFFF;

// Stays at the maximum instead of wrapping to 0.
void count(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

// The executable's own path names the same file name as the snapshot.
bool same_file_name(const std::string& image_path, const std::string& exe_name) {
  const auto cut = image_path.find_last_of("\\/");
  const std::string file = cut == std::string::npos ? image_path : image_path.substr(cut + 1);
  return text::equal_ignoring_ascii_case(file, exe_name);
}

}  // namespace

void FileIoCollector::file_io(std::uint32_t pid, std::uint32_t thread_id, std::uint32_t bytes, bool is_write,
                              std::int64_t now) {
  // Neither value names a process to attribute to, so the thread's owner is used; set_owner must
  // have been called before the event.
  if (pid == 0 || pid == kNoProcess) {
    auto owner = owners_.find(thread_id);
    if (owner == owners_.end()) {
      count(unattributed_);
      return;
    }
    pid = owner->second;
  }
  // Keeps the earliest events and counts the later ones. Events without an owner were counted
  // above and never reach this limit.
  if (events_.size() >= kMaxFileIoEvents) {
    count(dropped_);
    return;
  }
  events_.push_back({now, bytes, pid, is_write});
}

FileIoTimeline FileIoCollector::finish(platform::Processes& processes) const {
  FileIoTimeline out{events_, {}, unattributed_, dropped_, target_pid_};
  // A set, so each process is queried once however many events it has.
  std::set<std::uint32_t> pids;
  for (const auto& e : events_) pids.insert(e.pid);
  std::map<std::uint32_t, std::string> names;
  // One process list serves all lookups; querying per event would repeat the work and could mix
  // different moments.
  for (auto& entry : storage::list_processes(processes)) names[entry.pid] = std::move(entry.exe_name);
  const auto own_session = storage::process_session_id(processes, processes.current_process_id());
  for (const std::uint32_t pid : pids) {
    auto name = names.find(pid);
    if (name == names.end()) continue;  // ended before the stop
    // The comparison normalises the name (no "\\?\", lower case) against the table.
    FileIoProcessEntry entry{name->second, false, games::governor::is_protected_process_name(name->second)};
    const auto path = storage::query_process_image_path(processes, pid);
    const auto session = storage::process_session_id(processes, pid);
    // Every check must succeed: a readable path with the listed file name, a readable creation
    // time, and the same session as this application. A process in session 0 stays unconfirmed
    // when this one runs in session 1, but is still listed.
    entry.identity_confirmed = path && same_file_name(*path, name->second) &&
                               storage::process_creation_time(processes, pid).has_value() && own_session &&
                               session && *session == *own_session;
    out.processes.emplace(pid, std::move(entry));
  }
  return out;
}

json::Value serialize_file_io_timeline(const FileIoTimeline& timeline) {
  json::Value processes = json::Value::map();
  // Keys are decimal text, so process 1234 is found under "1234".
  for (const auto& [pid, entry] : timeline.processes) processes.insert(std::to_string(pid), json::encode(entry));
  json::Value events = json::Value::array();
  for (const auto& e : timeline.events) events.push_back(json::encode(e));
  return json::Value::object({{"events", std::move(events)},
                              {"processes", std::move(processes)},
                              {"unattributed_events", timeline.unattributed_events},
                              {"dropped_events", timeline.dropped_events},
                              {"target_pid", timeline.target_pid}});
}

}  // namespace kova::measure
