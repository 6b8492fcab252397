#pragma once
// The file I/O timeline of every process from kernel FileIo read and write events,
// attributed through the thread owners when the event names no process, and the
// inventory of the processes that did I/O, taken at the stop.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/json.h"

namespace kova::platform {
class Processes;
}

namespace kova::measure {

inline constexpr std::size_t kMaxFileIoEvents = 250'000;

struct FileIoEvent {
  std::int64_t qpc = 0;
  std::uint32_t bytes = 0;
  std::uint32_t pid = 0;
  bool is_write = false;

  static auto json_record() {
    using namespace json;
    return record<FileIoEvent>("FileIoEvent", field("qpc", &FileIoEvent::qpc), field("bytes", &FileIoEvent::bytes),
                               field("pid", &FileIoEvent::pid), field("is_write", &FileIoEvent::is_write));
  }
};

struct FileIoProcessEntry {
  std::string name;
  bool identity_confirmed = false;
  bool is_protected = false;

  static auto json_record() {
    using namespace json;
    using E = FileIoProcessEntry;
    return record<E>("FileIoProcessEntry", field("name", &E::name),
                     field("identity_confirmed", &E::identity_confirmed), field("protected", &E::is_protected));
  }
};

struct FileIoTimeline {
  std::vector<FileIoEvent> events;
  std::map<std::uint32_t, FileIoProcessEntry> processes;
  std::uint64_t unattributed_events = 0;
  std::uint64_t dropped_events = 0;
  std::uint32_t target_pid = 0;
};

json::Value serialize_file_io_timeline(const FileIoTimeline& timeline);

class FileIoCollector {
 public:
  explicit FileIoCollector(std::uint32_t target_pid) : target_pid_(target_pid) {}

  void set_owner(std::uint32_t thread_id, std::uint32_t pid) { owners_[thread_id] = pid; }
  void forget_owner(std::uint32_t thread_id) { owners_.erase(thread_id); }
  void file_io(std::uint32_t pid, std::uint32_t thread_id, std::uint32_t bytes, bool is_write, std::int64_t now);

  // The events with the inventory of their processes, read now.
  FileIoTimeline finish(platform::Processes& processes) const;

 private:
  std::vector<FileIoEvent> events_;
  std::unordered_map<std::uint32_t, std::uint32_t> owners_;
  std::uint64_t unattributed_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint32_t target_pid_;
};

}  // namespace kova::measure
