/*
 * Carries out the storage requests made of a simulated machine. Each function checks its JSON
 * members, acts, and answers with a JSON object; those given a path first turn it into a host path
 * through SimVolumes. Volumes, tags, read rules and holds are records in the machine's storage
 * state, changed inside machine.mutate, while junctions, file times and the user's file actions
 * touch the files themselves. Records tied to a path are keyed by the host path relative to the
 * drive root, and a new record replaces the one under the same key.
 */
#include "platform/sim/storage/storage_control.h"

#include <chrono>
#include <filesystem>
#include <optional>

#include "json/json.h"
#include "platform/clock.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/storage/sim_volumes.h"

namespace kova::platform::sim {
namespace {

using json::Value;

Value volume_answer(const SimVolume& v) {
  return Value::object({{"letter", v.letter},
                        {"free_bytes", v.free_bytes},
                        {"read_only", v.read_only},
                        {"write_delay_ms", v.write_delay_ms}});
}

// Gives the key that storage records are stored and matched under. The slash added to the root
// keeps a sibling folder from matching: with root "/m", "/m/d/x" becomes "d/x" but "/m2/x" is left
// whole. A path outside the root, or the root itself without its slash, comes back unchanged.
std::string relative_to(const std::string& root, const std::string& host_path) {
  const std::string prefix = root.ends_with('/') ? root : root + "/";
  return host_path.starts_with(prefix) ? host_path.substr(prefix.size()) : host_path;
}

}  // namespace

Result<Value> apply_volume_request(SimMachine& machine, const Value& request) {
  const Value* letter_value = request.find("letter");
  const std::string* letter_text = letter_value ? letter_value->as_string() : nullptr;
  // The added colon makes the lone letter a path that drive_letter_of can read, and its answer is
  // upper-case: "d" is tried as "d:" and kept as "D", so both spellings reach the same volume.
  if (!letter_text || letter_text->size() != 1 || !drive_letter_of(*letter_text + ":"))
    return fail("\"letter\" must be one drive letter");
  const std::string letter(1, *drive_letter_of(*letter_text + ":"));
  if (letter == "C") return fail("the system drive is the machine's root folder: it takes the host's free space");
  const Value* free_value = request.find("free_bytes");
  if (free_value && !free_value->as_u64()) return fail("\"free_bytes\" must be a byte count");
  const Value* read_only_value = request.find("read_only");
  if (read_only_value && !read_only_value->as_bool()) return fail("\"read_only\" must be true or false");
  const Value* delay_value = request.find("write_delay_ms");
  if (delay_value && !delay_value->as_u64()) return fail("\"write_delay_ms\" must be milliseconds");
  const Value* remove_value = request.find("remove");
  // A "remove" that is false or no boolean counts as absent, and the request goes on as an
  // addition or change.
  const bool remove = remove_value && remove_value->as_bool().value_or(false);
  // The callback returns nothing, so its result leaves through this variable; all four ways out of
  // the callback overwrite the empty failure.
  Result<Value> answer = fail("");
  machine.mutate(MachineArea::storage, [&](MachineState& s) {
    auto it = std::ranges::find_if(s.volumes, [&](const SimVolume& v) { return v.letter == letter; });
    if (remove) {
      if (it == s.volumes.end()) {
        answer = fail("no volume " + letter);
        return;
      }
      // The answer is taken before the erase, which invalidates the iterator.
      answer = volume_answer(*it);
      s.volumes.erase(it);
      return;
    }
    if (it == s.volumes.end()) {
      if (!free_value) {
        answer = fail("a new volume needs \"free_bytes\"");
        return;
      }
      // The zero never survives: a new volume gets this far only with "free_bytes" given, which is
      // assigned below.
      s.volumes.push_back(SimVolume{letter, 0, false});
      // push_back may move the vector's elements, so the iterator is taken afresh.
      it = std::prev(s.volumes.end());
    }
    // Only members present in the request are assigned. A volume with 500 free bytes that is sent
    // just "read_only": true keeps its 500.
    if (free_value) it->free_bytes = *free_value->as_u64();
    if (read_only_value) it->read_only = *read_only_value->as_bool();
    if (delay_value) it->write_delay_ms = *delay_value->as_u64();
    answer = volume_answer(*it);
  });
  return answer;
}

// Works in two steps: the host entry is made or checked first, then the tag is recorded, so a
// junction that cannot be made leaves no tag behind. "none" skips the first step and only drops
// the record; a link on the host stays.
Result<Value> apply_reparse_request(SimMachine& machine, const std::string& drive_root, const Value& request) {
  if (drive_root.empty()) return fail("reparse points are made where the machine's drive is at hand");
  const Value* path_value = request.find("path");
  const Value* kind_value = request.find("kind");
  if (!path_value || !path_value->as_string()) return fail("missing \"path\"");
  if (!kind_value || !kind_value->as_string()) return fail("missing \"kind\"");
  const std::string& kind = *kind_value->as_string();
  SimVolumes volumes(&machine, drive_root);
  auto host = volumes.host_path(*path_value->as_string());
  if (!host) return fail("path: " + os_error_text(host.error()));
  std::error_code ec;
  // Stays empty for "none", which is how the steps below tell removing a tag from recording one.
  std::optional<std::uint32_t> tag;
  if (kind == "junction") {
    const Value* target_value = request.find("target");
    if (!target_value || !target_value->as_string()) return fail("a junction needs a \"target\" folder");
    auto target = volumes.host_path(*target_value->as_string());
    if (!target || !std::filesystem::is_directory(*target, ec)) return fail("the junction's target is no folder");
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // something at the path.
    if (std::filesystem::symlink_status(*host, ec).type() != std::filesystem::file_type::not_found)
      return fail("something is already at the junction's path");
    std::filesystem::create_directory_symlink(*target, *host, ec);
    if (ec) return fail("the junction cannot be made: " + ec.message());
    tag = kReparseTagMountPoint;
  } else if (kind == "cloud") {
    if (std::filesystem::symlink_status(*host, ec).type() == std::filesystem::file_type::not_found)
      return fail("nothing is at the path to mark");
    tag = kReparseTagCloud;
  } else if (kind != "none") {
    return fail("\"kind\" must be \"junction\", \"cloud\" or \"none\"");
  }
  const std::string key = relative_to(drive_root, *host);
  // Must come before the tag is stored: until the root is marked, tag_of asks no store and would
  // miss the new tag. Removing a tag needs no mark.
  if (tag) SimVolumes::note_tags_recorded(drive_root);
  machine.mutate(MachineArea::storage, [&](MachineState& s) {
    // Erasing first keeps at most one tag per entry, so marking a junction as "cloud" replaces its
    // tag instead of adding a second.
    std::erase_if(s.reparse_points, [&](const SimReparsePoint& r) { return r.host_path == key; });
    if (tag) s.reparse_points.push_back(SimReparsePoint{key, *tag});
  });
  return Value::object({{"path", *path_value->as_string()}, {"tag", tag.value_or(0)}});
}

Result<Value> apply_acl_request(SimMachine& machine, const std::string& drive_root, const Value& request) {
  if (drive_root.empty()) return fail("access lists are set where the machine's drive is at hand");
  const Value* path_value = request.find("path");
  if (!path_value || !path_value->as_string()) return fail("missing \"path\"");
  // Unset and empty differ: without "readers" nothing is changed, while an empty list is recorded
  // as a rule that names nobody.
  std::optional<std::vector<std::string>> readers;
  if (const Value* given = request.find("readers")) {
    auto decoded = json::decode<std::vector<std::string>>(*given);
    if (!decoded) return fail("\"readers\" must be a list of account names");
    readers = std::move(*decoded);
  }
  SimVolumes volumes(&machine, drive_root);
  auto host = volumes.host_path(*path_value->as_string());
  if (!host) return fail("path: " + os_error_text(host.error()));
  std::error_code ec;
  if (std::filesystem::symlink_status(*host, ec).type() == std::filesystem::file_type::not_found)
    return fail("nothing is at the path to secure");
  if (readers) {
    const std::string key = relative_to(drive_root, *host);
    machine.mutate(MachineArea::storage, [&](MachineState& s) {
      std::erase_if(s.access_rules, [&](const SimAccessRule& r) { return r.host_path == key; });
      s.access_rules.push_back(SimAccessRule{key, *readers});
    });
  }
  Value listed = Value::array();
  // Lists only the rule on the entry itself, read back after any change, while
  // "desktop_user_reads" also weighs the folders above. A file without a rule, in a folder only
  // "Administrators" may read, answers an empty list and false.
  for (const auto& reader : volumes.own_readers(*host).value_or(std::vector<std::string>{}))
    listed.push_back(Value(reader));
  return Value::object({{"path", *path_value->as_string()},
                        {"readers", std::move(listed)},
                        {"desktop_user_reads", volumes.desktop_user_reads(*host)}});
}

Result<Value> apply_file_time_request(SimMachine& machine, const std::string& drive_root, const Value& request) {
  if (drive_root.empty()) return fail("file times are set where the machine's drive is at hand");
  const Value* path_value = request.find("path");
  if (!path_value || !path_value->as_string()) return fail("missing \"path\"");
  const Value* time_value = request.find("last_write");
  if (time_value && !time_value->as_u64()) return fail("\"last_write\" must be a FILETIME");
  auto host = SimVolumes(&machine, drive_root).host_path(*path_value->as_string());
  if (!host) return fail("path: " + os_error_text(host.error()));
  using std::chrono::file_clock;
  using std::chrono::nanoseconds;
  std::error_code ec;
  // The host file's own time is the machine's: writes move it as Windows does.
  if (time_value) {
    // FILETIME counts 100-ns units, hence the factor: 10,000,000 units past the Unix epoch give
    // 1,000,000,000 ns, one second. A time before the epoch wraps in the unsigned subtraction, and
    // the signed cast turns it into the right negative count.
    const auto since_unix = static_cast<std::int64_t>(*time_value->as_u64() - kFiletimeUnixEpoch) * 100;
    const std::chrono::sys_time<nanoseconds> at{nanoseconds(since_unix)};
    // file_clock has an epoch of its own, so the time must be converted from system time here and
    // back again below.
    std::filesystem::last_write_time(*host, file_clock::from_sys(at), ec);
    if (ec) return fail("the file's time cannot be set: " + ec.message());
  }
  // Read back even after a set, so the answer is the time the host's file system kept, which may
  // be coarser than the one asked for.
  const auto now = std::filesystem::last_write_time(*host, ec);
  if (ec) return fail("the file's time cannot be read: " + ec.message());
  const auto unix_ns = std::chrono::duration_cast<nanoseconds>(file_clock::to_sys(now).time_since_epoch()).count();
  const auto filetime = static_cast<std::uint64_t>(unix_ns / 100) + kFiletimeUnixEpoch;
  return Value::object({{"path", *path_value->as_string()}, {"last_write", filetime}});
}

// Applies the access rules here, then acts through the machine's FileSystem rather than on host
// files, so the sharing of open handles can refuse the call as well. Malformed requests fail with
// a plain message; refusals by the system go through `refused`, which adds the error code.
Result<Value> apply_user_file_request(SimMachine& machine, FileSystem* files, const std::string& drive_root,
                                      const Value& request) {
  if (drive_root.empty() || !files) return fail("the user's programs act where the machine's files are at hand");
  const auto text_member = [&](const char* name) -> const std::string* {
    const Value* v = request.find(name);
    return v ? v->as_string() : nullptr;
  };
  const std::string* action = text_member("action");
  const std::string* path = text_member("path");
  if (!action) return fail("missing \"action\"");
  if (!path) return fail("missing \"path\"");
  const std::string* to = text_member("to");
  const std::string* content = text_member("content");
  const Value* replace_value = request.find("replace");
  if (replace_value && !replace_value->as_bool()) return fail("\"replace\" must be true or false");
  const bool replace = replace_value && *replace_value->as_bool();
  SimVolumes volumes(&machine, drive_root);
  const auto host = [&](const std::string& p) { return volumes.host_path(p); };
  // The entry's own list or, for a rename or delete, its folder's (FILE_DELETE_CHILD).
  const auto may_change = [&](const std::string& p, bool removing) {
    auto h = host(p);
    if (!h) return false;
    if (volumes.desktop_user_writes(*h)) return true;
    const auto slash = h->rfind('/');
    return removing && slash != std::string::npos && volumes.desktop_user_writes(h->substr(0, slash));
  };
  const auto refused = [&](const SysError& e) {
    return fail(*action + " refused: " + os_error_text(e) + " (code " + std::to_string(e.code) + ")");
  };
  // Starts as success; the branches below put their outcome here, and it is checked once at the
  // end.
  SysResult<void> done;
  if (*action == "write") {
    if (!content) return fail("a write needs \"content\"");
    if (!may_change(*path, false)) return refused(sys_error(win32::kAccessDenied));
    auto file = files->open_file(*path, {.write = true}, {true, true, true}, Disposition::create_always);
    if (!file) return refused(file.error());
    std::string_view rest = *content;
    // A write may take only part of the text, so the loop goes on with what is left. Empty content
    // skips it and leaves an empty file. An error ends the loop without returning, so the handle
    // is still closed.
    while (done && !rest.empty()) {
      auto n = files->write(*file, rest);
      if (!n) done = std::unexpected(n.error());
      else rest.remove_prefix(*n);
    }
    (void)files->close(*file);
  } else if (*action == "rename") {
    if (!to) return fail("a rename needs \"to\"");
    // The old name is removed from its folder, so the folder's rule can allow that half; the new
    // name is judged as a plain write.
    if (!may_change(*path, true) || !may_change(*to, false)) return refused(sys_error(win32::kAccessDenied));
    done = files->rename(*path, *to, replace);
  } else if (*action == "delete") {
    if (!may_change(*path, true)) return refused(sys_error(win32::kAccessDenied));
    auto entry = files->link_metadata(*path);
    if (!entry) return refused(entry.error());
    // Files and folders are deleted by different calls, so the entry's kind has to be looked up
    // first.
    done = entry->is_directory ? files->remove_directory(*path) : files->delete_file(*path);
  } else {
    return fail("\"action\" must be \"write\", \"rename\" or \"delete\"");
  }
  if (!done) return refused(done.error());
  return Value::object({{"path", *path}, {"action", *action}});
}

// Stores the hold's end as a moment of machine time, worked out from `now_filetime`, so nothing
// has to count it down.
Result<Value> apply_folder_hold_request(SimMachine& machine, const std::string& drive_root, const Value& request,
                                        std::uint64_t now_filetime) {
  if (drive_root.empty()) return fail("folders are held where the machine's drive is at hand");
  const Value* path_value = request.find("path");
  if (!path_value || !path_value->as_string()) return fail("missing \"path\"");
  const Value* code_value = request.find("code");
  const auto code = code_value ? code_value->as_u64() : std::nullopt;
  if (!code || (*code != 5 && *code != 32 && *code != 33)) return fail("\"code\" must be 5, 32 or 33");
  const Value* seconds_value = request.find("seconds");
  const auto seconds = seconds_value ? seconds_value->as_f64() : std::nullopt;
  if (!seconds || *seconds < 0) return fail("\"seconds\" must be a number of seconds");
  auto host = SimVolumes(&machine, drive_root).host_path(*path_value->as_string());
  if (!host) return fail("path: " + os_error_text(host.error()));
  std::error_code ec;
  if (!std::filesystem::is_directory(*host, ec)) return fail("nothing is at the path to hold, or it is no folder");
  const std::string key = relative_to(drive_root, *host);
  // A second is 10,000,000 FILETIME units, and fractions are kept: 1.5 seconds ends the hold
  // 15,000,000 units from now.
  const std::uint64_t until = now_filetime + static_cast<std::uint64_t>(*seconds * 10'000'000.0);
  machine.mutate(MachineArea::storage, [&](MachineState& s) {
    // A new hold replaces the folder's earlier one, even if that would have lasted longer. Zero
    // seconds only erases, and "until" is then the present moment.
    std::erase_if(s.folder_holds, [&](const SimFolderHold& h) { return h.host_path == key; });
    if (*seconds > 0) s.folder_holds.push_back(SimFolderHold{key, static_cast<std::uint32_t>(*code), until});
  });
  return Value::object({{"path", *path_value->as_string()}, {"code", *code}, {"until", until}});
}

}  // namespace kova::platform::sim
