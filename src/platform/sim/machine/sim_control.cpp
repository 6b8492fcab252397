/*
 * Turns one JSON request into one change or reading of the simulated machine and one JSON answer.
 * `handle` parses the text and gives the object to a `Requests` built for that call; `run` refuses
 * stray members where `members_taken` lists the op's own, then picks the handler by "op". Handlers
 * that touch processes read their numbers and records first and act afterwards, inside a `mutate`
 * or `with_state` callback, at a single instant taken from the machine's clock. Refusals travel as
 * Result errors back to `handle`, which writes them as an object with an "error" member, the mark
 * `is_control_error` looks for.
 */
#include "platform/sim/machine/sim_control.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "json/json.h"
#include "platform/sim/services/system_state_json.h"
#include "platform/posix/files.h"
#include "platform/priorities.h"
#include "platform/processes.h"
#include "platform/sim/placement/sim_memory_model.h"
#include "platform/sim/desktop/sim_mouse.h"
#include "platform/sim/drivers/pawnio_control.h"
#include "platform/sim/network/network_control.h"
#include "platform/sim/desktop/sim_webview2_loader.h"
#include "platform/sim/security/data_protection_control.h"
#include "platform/sim/desktop/shell_execute_state_json.h"
#include "platform/sim/audio/audio_control.h"
#include "platform/sim/storage/storage_control.h"
#include "platform/sim/placement/sim_placement.h"
#include "platform/sim/trace/sim_event_trace.h"
#include "platform/sim/presentmon/sim_presentmon.h"
#include "platform/sim/machine/unread_members.h"
#include "platform/sim/processes/program_images.h"
#include "platform/sim/processes/sim_process_json.h"
#include "platform/sim/processes/sim_process_model.h"
#include "platform/sim/processes/sim_python.h"
#include "platform/sim/processes/sim_workloads.h"

namespace kova::platform::sim {
namespace {

using json::Value;

// The one shape every refusal leaves in. The text passes through the JSON writer because messages
// here hold quotes of their own, such as missing "pid", which must be escaped.
std::string error_answer(const std::string& text) { return json::write_compact(Value::object({{"error", text}})); }

// The default limit is the largest 32-bit number, so callers that keep it may cast the result to
// uint32_t without losing bits: 4294967295 passes, 4294967296 is refused. A caller that passes a
// larger `max` gives up that guarantee. An absent member and an unusable one get different
// messages.
Result<std::uint64_t> number_at(const Value& request, std::string_view key, std::uint64_t max = 0xFFFFFFFF) {
  const Value* v = request.find(key);
  if (!v) return fail("missing \"" + std::string(key) + "\"");
  const auto n = v->as_u64();
  if (!n || *n > max) return fail("\"" + std::string(key) + "\" must be a whole number up to " + std::to_string(max));
  return *n;
}

// A record member that may be left out of a request: filled with `fallback` first.
Value with_default(const Value* object, std::string_view key, Value fallback) {
  // Works on a copy, so the request itself stays as it was sent. A member that is present is kept
  // whatever its value; an absent object starts out empty and gains just the fallback.
  Value out = object ? *object : Value::object();
  if (!out.find(key)) out.push(std::string(key), std::move(fallback));
  return out;
}

// CPU times are worked out for `now` from the owner and the thread together, which is why the
// owning process has to be passed along.
Value thread_json(const SimProcess& owner, const SimThread& t, std::uint64_t now) {
  const CpuTimes cpu = thread_cpu_times(owner, t, now);
  return Value::object({{"tid", t.tid},
                        {"creation_time", t.creation_filetime},
                        {"priority", t.priority},
                        {"kernel_time", cpu.kernel},
                        {"user_time", cpu.user}});
}

// The process as the store holds it, its threads and times as they read now.
Value shown(const SimProcess& p, std::uint64_t now) {
  // Starts from the stored record and then puts the members that depend on the time over it, so
  // two calls with different `now` can differ although nothing was changed in between.
  Value out = process_json(p);
  Value threads = Value::array();
  // Threads that do not run at `now` are left out, so the list can be shorter than the one in the
  // store.
  for (const auto& t : p.threads)
    if (thread_runs(p, t, now)) threads.push_back(thread_json(p, t, now));
  out.insert("threads", std::move(threads));
  const CpuTimes cpu = process_cpu_times(p, now);
  out.insert("kernel_time", cpu.kernel);
  out.insert("user_time", cpu.user);
  // A running process reads as kStillActive, the way Windows reports an exit code before there is
  // one; the stored code shows once the process no longer runs.
  out.insert("exit_code", process_runs(p, now) ? kStillActive : p.exit_code);
  return out;
}

// The changes a "set" asks for, all checked before any is made.
struct ProcessValues {
  // An empty optional means the request did not name the value, so `set` leaves that field alone.
  // This keeps "not mentioned" apart from zero or false, which are values a request may ask for.
  std::optional<std::uint32_t> priority_class;
  std::optional<SimIoRate> io_rate;
  std::optional<SimProtection> protection;
  std::optional<std::uint32_t> access_filter;
  std::optional<std::uint32_t> thread_access_filter;
  std::optional<bool> elevated;
  std::optional<std::vector<std::uint32_t>> default_cpu_sets;
  std::optional<std::optional<std::uint64_t>> affinity;  // null: the whole group again
  std::optional<std::uint32_t> io_priority;
  std::optional<std::uint32_t> memory_priority;
  std::optional<std::int32_t> gpu_priority;
  std::optional<SimWorkingSet> working_set;
};
// The changes for one thread, found by `tid` in the process that the request's "pid" names. As
// with the process values, an empty optional means no change.
struct ThreadValues {
  std::uint32_t tid = 0;
  std::optional<int> priority;
  std::optional<SimWorkload> workload;
  std::optional<std::vector<std::uint32_t>> selected_cpu_sets;
  // Two levels: the outer one empty means not mentioned, the outer one set with an empty inner one
  // means take the thread's own affinity away, and both set means use this group and mask.
  std::optional<std::optional<SimGroupAffinity>> group_affinity;
};

// Another program may set what a program may not (critical I/O, any memory priority,
// any GPU scheduling class the kernel stores, 6 and above too); what Windows never
// holds is refused.
constexpr std::uint64_t kMaxIoPriority = 4;

// Reads without touching the machine. The first bad member ends the read with an error, and `set`
// then returns before its `mutate`, so good members that stood before the bad one have no effect
// either.
Result<ProcessValues> read_process_values(const Value* values) {
  ProcessValues out;
  // Leaving "values" out is allowed: a `set` may change threads alone, and then every optional
  // stays empty.
  if (!values) return out;
  if (!values->is_object()) return fail("\"values\" must be an object");
  for (const auto& m : *values->as_object()) {
    if (m.key == "priority_class") {
      const auto c = m.value.as_u64();
      if (!c || !valid_priority_class(static_cast<std::uint32_t>(*c)))
        return fail("priority_class " + json::write_compact(m.value) + " refused (error 87)");
      out.priority_class = static_cast<std::uint32_t>(*c);
    } else if (m.key == "io_rate") {
      auto rate = io_rate_from_json(m.value);
      if (!rate) return fail("io_rate: " + rate.error().message);
      out.io_rate = *rate;
    } else if (m.key == "protection") {
      auto p = protection_from_json(m.value);
      if (!p) return fail("protection: " + p.error().message);
      out.protection = *p;
    } else if (m.key == "access_filter" || m.key == "thread_access_filter") {
      // Both filters share one range check; the key chooses the field that takes the number.
      const auto f = m.value.as_u64();
      if (!f || *f > 0xFFFFFFFF) return fail(m.key + " must be a 32-bit number");
      (m.key == "access_filter" ? out.access_filter : out.thread_access_filter) = static_cast<std::uint32_t>(*f);
    } else if (m.key == "elevated") {
      if (!m.value.as_bool()) return fail("elevated must be true or false");
      out.elevated = *m.value.as_bool();
    } else if (m.key == "default_cpu_sets") {
      auto ids = cpu_set_ids_from_json(m.value);
      if (!ids) return fail("default_cpu_sets: " + ids.error().message);
      out.default_cpu_sets = *ids;
    } else if (m.key == "affinity") {
      // Null has no number, so `mask` is empty for it and for wrong types alike; the is_null test
      // lets just the null through. Assigning the empty `mask` still sets the outer optional,
      // which is how `set` knows that the whole group was asked for.
      const auto mask = m.value.as_u64();
      if (!mask && !m.value.is_null()) return fail("affinity must be a mask or null");
      out.affinity = mask;
    } else if (m.key == "io_priority") {
      // The accepted range is 0 to kMaxIoPriority, both included: 4 is stored, 5 is refused.
      const auto v = m.value.as_u64();
      if (!v || *v > kMaxIoPriority) return fail("io_priority " + json::write_compact(m.value) + " refused (0xC000000D)");
      out.io_priority = static_cast<std::uint32_t>(*v);
    } else if (m.key == "memory_priority") {
      const auto v = m.value.as_u64();
      if (!v || *v > 0xFFFFFFFF) return fail("memory_priority must be a 32-bit number");
      out.memory_priority = static_cast<std::uint32_t>(*v);
    } else if (m.key == "gpu_priority") {
      const auto v = m.value.as_u64();
      if (!v || *v > 0xFFFFFFFF) return fail("gpu_priority must be a 32-bit number");
      // Keeps the 32 bits and reads them as signed, so a negative value is sent as its unsigned
      // pattern: 4294967295 becomes -1, and 6 stays 6.
      out.gpu_priority = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
    } else if (m.key == "working_set") {
      auto ws = working_set_from_json(m.value);
      if (!ws) return fail("working_set: " + ws.error().message);
      out.working_set = *ws;
    } else {
      // An unknown name is refused rather than skipped, so a misspelt value cannot pass for a
      // change that was made.
      return fail("no process value \"" + m.key + "\"");
    }
  }
  return out;
}

// Reads the "threads" object, for example {"12": {"priority": 2}}, into one entry for each member,
// in the request's order. Whether thread 12 exists and runs in the process is not known here;
// `set` checks that against the machine's state.
Result<std::vector<ThreadValues>> read_thread_values(const Value* threads) {
  std::vector<ThreadValues> out;
  if (!threads) return out;
  if (!threads->is_object()) return fail("\"threads\" must be an object of tid: values");
  for (const auto& m : *threads->as_object()) {
    ThreadValues t;
    // JSON member names are strings, so the name is parsed as a JSON text of its own to get the
    // number: "12" gives 12, while "main" does not parse and is refused.
    const auto tid = json::parse(m.key);
    if (!tid || !tid->as_u64() || *tid->as_u64() > 0xFFFFFFFF) return fail("\"" + m.key + "\" is not a thread id");
    t.tid = static_cast<std::uint32_t>(*tid->as_u64());
    if (!m.value.is_object()) return fail("thread " + m.key + ": values must be an object");
    for (const auto& v : *m.value.as_object()) {
      if (v.key == "priority") {
        const auto p = v.value.as_i64();
        // This is the outer range for any class. Whether the value fits the process's class is
        // decided later, by valid_thread_priority in `set`, because the same request may change
        // the class as well.
        if (!p || *p < -15 || *p > 15) return fail("thread " + m.key + ": priority refused (error 87)");
        t.priority = static_cast<int>(*p);
      } else if (v.key == "workload") {
        auto w = workload_from_json(v.value);
        if (!w) return fail("thread " + m.key + ": workload: " + w.error().message);
        t.workload = std::move(*w);
      } else if (v.key == "selected_cpu_sets") {
        auto ids = cpu_set_ids_from_json(v.value);
        if (!ids) return fail("thread " + m.key + ": selected_cpu_sets: " + ids.error().message);
        t.selected_cpu_sets = *ids;
      } else if (v.key == "group_affinity") {
        if (v.value.is_null()) {
          // An explicit empty inner optional, so that the outer one counts as set and `set` clears
          // the thread's affinity; `continue` skips the record reader, which is meant for an
          // actual group and mask.
          t.group_affinity = std::optional<SimGroupAffinity>();
          continue;
        }
        auto a = group_affinity_from_json(v.value);
        if (!a) return fail("thread " + m.key + ": group_affinity: " + a.error().message);
        t.group_affinity = std::optional(*a);
      } else {
        return fail("thread " + m.key + ": no thread value \"" + v.key + "\"");
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Queues the answer for a dialog. Null is a real answer, a cancel, and is queued as nullopt; a
// request without "path" is refused, so a forgotten member does not turn into a cancel.
Result<Value> queue_dialog_answer(SimDesktopDialogs& dialogs, const Value& request) {
  const Value* path = request.find("path");
  if (!path || !(path->is_null() || path->as_string())) return fail("\"path\" must be a path or null (cancel)");
  dialogs.queue_answer(path->is_null() ? std::nullopt : std::optional<std::string>(*path->as_string()));
  return Value::object({{"queued", *path}});
}

Result<Value> dialogs_shown(const SimDesktopDialogs& dialogs) {
  // Indexed by the numeric value of `request.kind`, so the names must stay in the order of its
  // enumerators, and a new kind needs its name here or the lookup runs past the end of the array.
  constexpr const char* kinds[] = {"folder", "open_file", "save_file"};
  Value shown = Value::array();
  for (const auto& request : dialogs.shown())
    shown.push_back(Value::object({{"kind", kinds[static_cast<int>(request.kind)]},
                                   {"title", request.title},
                                   {"default_path", request.default_path ? Value(*request.default_path) : Value()}}));
  Value revealed = Value::array();
  for (const auto& path : dialogs.revealed()) revealed.push_back(Value(path));
  return Value::object({{"shown", std::move(shown)}, {"revealed", std::move(revealed)}});
}

// The members each op takes besides "op"; nullopt where the op's record reader checks
// them (the release site's conditions, the installer answer) or the op is unknown.
std::optional<std::vector<std::string_view>> members_taken(std::string_view op) {
  using Names = std::vector<std::string_view>;
  // These are the top-level names alone; what stands inside "process", "thread" or "window" is
  // left to the record readers. The views point at string literals, so they stay valid after the
  // function returns. A handler that starts to read a new member needs its name added here, or
  // `run` refuses the request before the handler sees it.
  if (op == "start") return Names{"process", "frames", "image_file"};
  if (op == "exit") return Names{"pid", "exit_code"};
  if (op == "thread_start") return Names{"pid", "thread"};
  if (op == "thread_exit") return Names{"tid"};
  if (op == "set") return Names{"pid", "values", "threads"};
  if (op == "window") return Names{"pid", "window"};
  if (op == "show") return Names{"pid"};
  if (op == "fault") return Names{"spec"};
  if (op == "show_system" || op == "dialogs" || op == "installer_runs" || op == "clear_faults") return Names{};
  if (op == "memory") return Names{"action", "pid", "list"};
  if (op == "presentmon")
    return Names{"state",     "version",   "signature", "console_signature", "service", "services",
                 "exports",   "api",       "libraries", "directories",       "console", "console_faults"};
  if (op == "etw") return Names{"replay", "session", "events_lost", "buffers_lost"};
  if (op == "mouse") return Names{"rate_hz", "moving", "jitter_us", "pause_ms"};
  if (op == "dialog_answer") return Names{"path"};
  if (op == "pawnio") return Names{"state", "msr", "oc_mailbox"};
  if (op == "volume") return Names{"letter", "free_bytes", "read_only", "write_delay_ms", "remove"};
  if (op == "reparse") return Names{"path", "kind", "target"};
  if (op == "acl") return Names{"path", "readers"};
  if (op == "file_time") return Names{"path", "last_write"};
  if (op == "python_interpreter") return Names{"path", "run_instead"};
  if (op == "hold_folder") return Names{"path", "code", "seconds"};
  if (op == "user_file") return Names{"action", "path", "to", "content", "replace"};
  if (op == "network") return Names{"hosts", "trusted_roots"};
  if (op == "webview2") return Names{"runtime", "installer"};
  if (op == "if_table") return Names{"rows"};
  if (op == "firmware") return Names{"system_uuid", "smbios_version"};
  if (op == "dpapi") return Names{"protect", "user"};
  if (op == "audio")
    return Names{"action", "pid", "endpoint", "signal", "frequency_hz", "amplitude", "seed", "path", "state",
                 "name", "mix_format", "clock", "stalled", "first_packet_discontinuity", "exclusive_pid",
                 "default_period_hns", "minimum_period_hns", "kind", "count", "build", "start_hold_ms", "delay_ms",
                 "never", "hresult", "activate_hresult", "on"};
  // With nullopt `run` skips the member check. A new op that is dispatched in `run` but not listed
  // above would therefore have to refuse stray members itself, as release_server and
  // installer_answer do.
  return std::nullopt;
}

// Collects all the stray names rather than stopping at the first, so one refusal can tell the
// sender about each of them. "op" is skipped because it belongs to every request. The request must
// be an object, which `handle` checks before `run`.
std::vector<std::string> untaken_members(const Value& request, const std::vector<std::string_view>& taken) {
  std::vector<std::string> out;
  for (const auto& m : *request.as_object())
    if (m.key != "op" && std::ranges::find(taken, m.key) == taken.end()) out.push_back(m.key);
  return out;
}

// The members of a request read as one record that the record does not hold.
template <class T>
Result<T> read_request_record(const Value& given) {
  // Decoding alone does not report extra members, so the record is encoded again and compared with
  // what was given. For {"status": 503, "stauts": 404} read as a record that has "status", the
  // encoding lacks "stauts", and the request is refused by that name.
  auto read = json::decode<T>(given);
  if (!read) return read;
  if (auto unknown = unread_members(given, json::encode(*read)); !unknown.empty())
    return fail(unknown_members_message(unknown));
  return read;
}

// Lives for one request. It owns nothing: what lasts between requests is in the machine, the fault
// plan, the dialogs and the files it refers to, and those must outlive the call to `run`.
class Requests {
 public:
  Requests(SimMachine& machine, FaultPlan* faults, SimDesktopDialogs* dialogs, FileSystem* files,
           const std::string& program_files, const std::string& drive_root)
      : machine_(machine),
        faults_(faults),
        dialogs_(dialogs),
        files_(files),
        program_files_(program_files),
        drive_root_(drive_root) {}

  Result<Value> run(const Value& request) {
    const Value* op = request.find("op");
    if (!op || !op->as_string()) return fail("a request needs an \"op\"");
    const std::string& name = *op->as_string();
    // Checked before any handler runs, so a request with a misspelt member changes nothing, even
    // when the rest of it is valid.
    if (const auto taken = members_taken(name))
      if (auto unknown = untaken_members(request, *taken); !unknown.empty()) return fail(unknown_members_message(unknown));
    if (name == "start") return start(request);
    if (name == "exit") return exit(request);
    if (name == "thread_start") return thread_start(request);
    if (name == "thread_exit") return thread_exit(request);
    if (name == "set") return set(request);
    if (name == "window") return window(request);
    if (name == "show") return show(request);
    if (name == "fault") return fault(request);
    if (name == "clear_faults") return clear_faults();
    if (name == "show_system") return show_system();
    if (name == "memory") return memory(request);
    if (name == "presentmon") {
      // The file system may be absent, and it is dereferenced in the call below, so the op is
      // refused first.
      if (!files_) return fail("programs are installed where the machine's files are at hand");
      return apply_presentmon_request(machine_, *files_, program_files_, request);
    }
    if (name == "etw") return apply_trace_request(machine_, request);
    if (name == "release_server") return release_server(request);
    if (name == "installer_answer") return installer_answer(request);
    if (name == "installer_runs") return installer_runs();
    if (name == "mouse") return apply_mouse_request(machine_, request);
    if (name == "pawnio") return apply_pawnio_request(machine_, request);
    if (name == "volume") return apply_volume_request(machine_, request);
    if (name == "reparse") return apply_reparse_request(machine_, drive_root_, request);
    if (name == "acl") return apply_acl_request(machine_, drive_root_, request);
    if (name == "file_time") return apply_file_time_request(machine_, drive_root_, request);
    if (name == "python_interpreter") return apply_python_interpreter_request(drive_root_, request);
    if (name == "user_file") return apply_user_file_request(machine_, files_, drive_root_, request);
    if (name == "hold_folder") return apply_folder_hold_request(machine_, drive_root_, request, now());
    if (name == "network") return apply_network_request(machine_, request);
    if (name == "if_table") return apply_if_table_request(machine_, request);
    if (name == "firmware") return apply_firmware_request(machine_, request);
    if (name == "webview2") return apply_webview2_request(machine_, request);
    if (name == "dpapi") return apply_dpapi_request(machine_, request);
    if (name == "audio") return apply_audio_request(machine_, request);
    if (name == "dialog_answer" || name == "dialogs") {
      // One guard for both ops, since each of them dereferences `dialogs_`.
      if (!dialogs_) return fail("dialogs are answered in the desktop: no desktop runs on this machine");
      return name == "dialogs" ? dialogs_shown(*dialogs_) : queue_dialog_answer(*dialogs_, request);
    }
    return fail("unknown op \"" + name + "\" (src/platform/sim/machine/sim_control.h describes every op)");
  }

 private:
  // Each handler that needs the time reads it once into `at` and uses that for every step, so
  // looking up a process, changing it and reporting it agree on who runs.
  std::uint64_t now() { return machine_.clock().precise_filetime(); }

  Result<Value> start(const Value& request) {
    // A request need not choose a process id: 0 is filled in for the reader, and the answer
    // carries the id that `add_process` returned.
    Value given = with_default(request.find("process"), "pid", 0u);
    if (!request.find("process")) return fail("missing \"process\"");
    auto process = process_from_json(given);
    if (!process) return fail("process: " + process.error().message);
    // The frames it presents may come beside the process as well.
    if (const Value* frames = request.find("frames")) {
      // The record is read again as a whole with the frames in it, so frames sent beside the
      // process pass the same checks as frames sent inside it.
      Value with_frames = given;
      with_frames.insert("frames", *frames);
      process = process_from_json(with_frames);
      if (!process) return fail("frames: " + process.error().message);
    }
    const Value* image_file = request.find("image_file");
    if (image_file && !image_file->as_bool()) return fail("\"image_file\" must be true or false");
    // Left out means true: the program's image is put on the drive unless the request says
    // "image_file": false.
    const bool image_present = !image_file || *image_file->as_bool();
    // A process comes into being now, as another program, not one of the program's.
    process->host_process = false;
    // Times given in the request are dropped for the process and its threads. `add_process` gets
    // `at` as the moment of the start, and the answer reads the creation times back from the
    // stored process.
    process->creation_filetime = 0;
    process->exit_filetime = 0;
    for (auto& t : process->threads) t.creation_filetime = 0;
    const std::uint64_t at = now();
    process->working_set.since = at;
    // A Result must hold something before the callback runs; each of the callback's three exits
    // overwrites this one.
    Result<Value> answer = fail("");
    machine_.mutate(MachineArea::processes | MachineArea::processors, [&](MachineState& s) {
      // Tested before `add_process`, so a refused placement leaves no process behind.
      if (auto refused = refused_placement(s, *process)) {
        answer = fail(*refused);
        return;
      }
      auto pid = add_process(s, *process, at);
      if (!pid) {
        answer = fail(pid.error());
        return;
      }
      // Looked up again at the same `at`, because ids and creation times exist only in the stored
      // record and not in the one read from the request. The reference is used just inside the
      // callback.
      const SimProcess& p = *find_running(s, *pid, at);
      Value threads = Value::array();
      for (const auto& t : p.threads)
        threads.push_back(Value::object({{"tid", t.tid}, {"creation_time", t.creation_filetime}}));
      answer = Value::object({{"pid", p.pid}, {"creation_time", p.creation_filetime}, {"threads", std::move(threads)}});
    });
    // The image follows the state change and only when it succeeded, so a refused start leaves the
    // drive alone. Without a drive root there is no place for files and the step is skipped.
    // "image_file": false also removes an image, which gives a running process with no file behind
    // it.
    if (answer && !drive_root_.empty()) {
      posix::PosixFileSystem host_files;
      if (image_present) place_program_image(host_files, drive_root_, *process);
      else remove_program_image(host_files, drive_root_, *process);
    }
    return answer;
  }

  Result<Value> exit(const Value& request) {
    auto pid = number_at(request, "pid");
    if (!pid) return std::unexpected(pid.error());
    // An exit without a code ends with 0, the usual code for success.
    std::uint64_t code = 0;
    if (request.find("exit_code")) {
      auto c = number_at(request, "exit_code");
      if (!c) return std::unexpected(c.error());
      code = *c;
    }
    // Both flags are set inside the callback and read after it, which tells the two refusals
    // apart: the process serves this control, or no such process runs.
    bool ended = false;
    bool serving = false;
    const std::uint64_t at = now();
    machine_.mutate(kProcessScopedAreas, [&](MachineState& s) {
      // The program that serves this control ends only by itself: without its entry
      // it would run on beside a machine that no longer knows it.
      for (const auto& p : s.processes)
        serving = serving || (p.pid == *pid && p.host_process && p.host_pid == static_cast<std::uint32_t>(::getpid()));
      if (!serving)
        ended = end_running_process(s, static_cast<std::uint32_t>(*pid), static_cast<std::uint32_t>(code), at);
    });
    if (serving) return fail("process " + std::to_string(*pid) + " serves this control and ends only by itself");
    if (!ended) return fail("no running process " + std::to_string(*pid));
    return Value::object({{"pid", *pid}, {"exit_code", code}});
  }

  Result<Value> thread_start(const Value& request) {
    auto pid = number_at(request, "pid");
    if (!pid) return std::unexpected(pid.error());
    // Thread id 0 is filled in when none is given; the id that counts is the one `add_thread`
    // returns. Leaving "thread" out altogether works too, as the reader then gets an object with
    // just that member.
    auto thread = thread_from_json(with_default(request.find("thread"), "tid", 0u));
    if (!thread) return fail("thread: " + thread.error().message);
    const std::uint64_t at = now();
    Result<Value> answer = fail("");
    machine_.mutate(MachineArea::processes, [&](MachineState& s) {
      auto tid = add_thread(s, static_cast<std::uint32_t>(*pid), *thread, at);
      if (!tid) {
        answer = fail(tid.error());
        return;
      }
      // Read back from the store for the creation time, as in `start`. The lookup uses the same
      // `at` that the thread was added with.
      const ThreadPlace place = find_running_thread(s, *tid, at);
      answer = Value::object({{"tid", *tid}, {"creation_time", place.thread->creation_filetime}});
    });
    return answer;
  }

  Result<Value> thread_exit(const Value& request) {
    auto tid = number_at(request, "tid");
    if (!tid) return std::unexpected(tid.error());
    bool ended = false;
    const std::uint64_t at = now();
    // `end_thread` is given no process: the thread id alone names the thread, so the op takes no
    // "pid".
    machine_.mutate(MachineArea::processes,
                    [&](MachineState& s) { ended = end_thread(s, static_cast<std::uint32_t>(*tid), at); });
    if (!ended) return fail("no running thread " + std::to_string(*tid));
    return Value::object({{"tid", *tid}});
  }

  // Applies process values, then thread values, to a copy of the process and stores the copy only
  // when everything was accepted. A request that raises the class and names a thread that does not
  // run therefore changes neither.
  Result<Value> set(const Value& request) {
    auto pid = number_at(request, "pid");
    if (!pid) return std::unexpected(pid.error());
    // Both parts are read in full before the machine is touched, so a malformed thread entry also
    // stops the process values.
    auto values = read_process_values(request.find("values"));
    if (!values) return std::unexpected(values.error());
    auto threads = read_thread_values(request.find("threads"));
    if (!threads) return std::unexpected(threads.error());
    const std::uint64_t at = now();
    Result<Value> answer = fail("");
    machine_.mutate(MachineArea::processes | MachineArea::processors | MachineArea::memory, [&](MachineState& s) {
      SimProcess* p = find_running(s, static_cast<std::uint32_t>(*pid), at);
      if (!p) {
        answer = fail("no running process " + std::to_string(*pid));
        return;
      }
      // Checked on a copy: a refused value leaves the machine as it was.
      SimProcess changed = *p;
      if (values->priority_class) changed.priority_class = *values->priority_class;
      // This one and a thread's workload go through helpers that take `at`, unlike the plain
      // fields, since the moment of the change matters to them.
      if (values->io_rate) change_io_rate(changed, *values->io_rate, at);
      if (values->protection) changed.protection = *values->protection;
      if (values->access_filter) changed.access_filter = *values->access_filter;
      if (values->thread_access_filter) changed.thread_access_filter = *values->thread_access_filter;
      if (values->elevated) changed.elevated = *values->elevated;
      if (values->default_cpu_sets) changed.default_cpu_sets = *values->default_cpu_sets;
      if (values->affinity) {
        changed.affinity_mask = *values->affinity;
        // A new process affinity drops the threads' own group affinities. It must come before the
        // thread loop: a request that sets "affinity" and a thread's "group_affinity" together
        // then keeps the thread's value.
        for (auto& t : changed.threads) t.group_affinity.reset();
      }
      if (values->io_priority) changed.io_priority = *values->io_priority;
      if (values->memory_priority) changed.memory_priority = *values->memory_priority;
      if (values->gpu_priority) changed.gpu_priority = *values->gpu_priority;
      for (const auto& tv : *threads) {
        SimThread* t = nullptr;
        for (auto& candidate : changed.threads)
          if (candidate.tid == tv.tid && thread_runs(changed, candidate, at)) t = &candidate;
        // The thread must belong to this process and run at `at`; a thread id from another process
        // is refused the same way. Returning here drops the copy with all the changes made to it
        // so far.
        if (!t) {
          answer = fail("no running thread " + std::to_string(tv.tid) + " in process " + std::to_string(*pid));
          return;
        }
        if (tv.priority) {
          // Judged against the copy's class, which already holds a "priority_class" from the same
          // request, so a class and a priority that fits only that class can be sent together.
          if (!valid_thread_priority(*tv.priority, changed.priority_class)) {
            answer = fail("thread " + std::to_string(tv.tid) + ": priority " + std::to_string(*tv.priority) +
                          " refused in this class (error 87)");
            return;
          }
          t->priority = *tv.priority;
        }
        if (tv.workload) change_workload(changed, *t, *tv.workload, at);
        if (tv.selected_cpu_sets) t->selected_cpu_sets = *tv.selected_cpu_sets;
        if (tv.group_affinity) t->group_affinity = *tv.group_affinity;
      }
      // Tested last, on the finished copy, because affinity, CPU sets and thread values are judged
      // together: a combination can be refused although each value could be read on its own.
      if (auto refused = refused_placement(s, changed)) {
        answer = fail(*refused);
        return;
      }
      if (values->working_set) {
        // What the process held so far settles first; the new working set counts from now.
        settle_memory(s, at);
        changed.working_set = *values->working_set;
        changed.working_set.since = at;
        // Keeps the page fault count from going backwards: if the process stands at 1500 faults
        // and the request says 0, 1500 stays; a request that says 2000 gives 2000.
        changed.working_set.page_faults = std::max(changed.working_set.page_faults, p->working_set.page_faults);
      }
      *p = std::move(changed);
      // Built from the stored process after the move, so the answer shows the result with its
      // times at `at`, not merely the values that were asked for.
      answer = shown(*p, at);
    });
    return answer;
  }

  // Adds a window to a running process and, if asked, brings it to the front. The process id comes
  // from the request's own "pid", which is written into the window record before it is read.
  Result<Value> window(const Value& request) {
    auto pid = number_at(request, "pid");
    if (!pid) return std::unexpected(pid.error());
    Value given = with_default(request.find("window"), "handle", 0u);
    given.insert("pid", *pid);
    // "foreground" is what to do with the window, not a member of it.
    if (json::Members* members = given.as_object())
      std::erase_if(*members, [](const json::Member& m) { return m.key == "foreground"; });
    auto window = window_from_json(given);
    if (!window) return fail("window: " + window.error().message);
    const Value* wanted = request.find("window");
    // Just a literal true counts; a missing member, false or another type leaves the foreground
    // window as it is.
    const bool foreground = wanted && wanted->find("foreground") && wanted->find("foreground")->as_bool() == true;
    const std::uint64_t at = now();
    const bool runs = machine_.with_state(MachineArea::processes, [&](const MachineState& s) {
      return find_running(s, static_cast<std::uint32_t>(*pid), at) != nullptr;
    });
    if (!runs) return fail("no running process " + std::to_string(*pid));
    // A handle sent in the request is dropped, and the one that `add_window` returns is used for
    // the foreground call and the answer.
    window->handle = 0;
    const std::uint64_t handle = machine_.add_window(*window);
    if (foreground) machine_.set_foreground_window(handle);
    return Value::object({{"handle", handle}});
  }

  // Without "pid" it lists the processes that run now; with one it gives a single process and can
  // also find one that has ended. Ended processes never appear in the list.
  Result<Value> show(const Value& request) {
    const std::uint64_t at = now();
    if (!request.find("pid")) {
      return machine_.with_state(MachineArea::processes, [&](const MachineState& s) {
        Value all = Value::array();
        for (const auto& p : s.processes)
          if (process_runs(p, at)) all.push_back(shown(p, at));
        return Value::object({{"processes", std::move(all)}});
      });
    }
    auto pid = number_at(request, "pid");
    if (!pid) return std::unexpected(pid.error());
    return machine_.with_state(MachineArea::processes, [&](const MachineState& s) -> Result<Value> {
      const auto id = static_cast<std::uint32_t>(*pid);
      // The running process wins over ended ones with the same id.
      if (const SimProcess* p = find_running(s, id, at)) return Value::object({{"process", shown(*p, at)}});
      // An ended one, the latest with that id, while the machine keeps it.
      for (auto it = s.exited_processes.rbegin(); it != s.exited_processes.rend(); ++it)
        if (it->pid == id) return Value::object({{"process", shown(*it, at)}});
      return fail("no process " + std::to_string(id));
    });
  }

  // The topology, each processor's busy share over the last second and the memory lists.
  Result<Value> show_system() {
    const std::uint64_t at = now();
    // One second in FILETIME units of 100 nanoseconds.
    constexpr std::uint64_t kSecond = 10'000'000;
    return machine_.with_state([&](const MachineState& s) -> Result<Value> {
      Value sets = Value::array();
      for (const SimCpuSet& c : s.cpu_sets)
        sets.push_back(Value::object({{"id", c.id},
                                      {"group", c.group},
                                      {"logical_index", c.logical_index},
                                      {"core_index", c.core_index},
                                      {"efficiency_class", c.efficiency_class},
                                      {"parked", c.parked},
                                      {"allocated", c.allocated}}));
      // The window is the second before `at`. The comparison guards the unsigned subtraction: a
      // clock that stands at less than one second would otherwise wrap to a huge start time, so
      // the window then begins at 0.
      const std::vector<double> busy = processor_busy(s, at > kSecond ? at - kSecond : 0, at);
      Value processors = Value::array();
      // `busy` is read by the position in `cpu_sets`, not by "logical_index", so the two lists
      // must keep the same order and length.
      for (std::size_t i = 0; i < s.cpu_sets.size(); ++i)
        processors.push_back(Value::object({{"logical_index", s.cpu_sets[i].logical_index}, {"busy_percent", busy[i]}}));
      // The memory lists are worked out for `at` rather than read as stored, so all the figures in
      // one answer belong to the same moment.
      const SimMemory m = memory_now(s, at);
      Value memory = Value::object({{"total_physical", m.total_physical},
                                    {"available_physical", available_physical(m)},
                                    {"free", m.free},
                                    {"standby", m.standby + m.standby_low_priority},
                                    {"modified", m.modified},
                                    {"commit_total", commit_total(s)},
                                    {"commit_limit", commit_limit(m)}});
      return Value::object({{"cpu_sets", std::move(sets)}, {"processors", std::move(processors)}, {"memory", std::move(memory)}});
    });
  }

  // Another program trims a process or purges a list, as a memory tool would.
  Result<Value> memory(const Value& request) {
    const Value* action = request.find("action");
    if (!action || !action->as_string()) return fail("missing \"action\"");
    const std::uint64_t at = now();
    // "trim" needs "pid" and "purge" needs "list"; the member that the chosen action does not use
    // is accepted and ignored.
    if (*action->as_string() == "trim") {
      auto pid = number_at(request, "pid");
      if (!pid) return std::unexpected(pid.error());
      bool trimmed = false;
      machine_.mutate(MachineArea::processes | MachineArea::memory, [&](MachineState& s) {
        SimProcess* p = find_running(s, static_cast<std::uint32_t>(*pid), at);
        if (!p) return;
        trim_working_set(s, *p, at);
        trimmed = true;
      });
      if (!trimmed) return fail("no running process " + std::to_string(*pid));
      // Both actions answer with the system as it reads afterwards, so the sender sees the effect
      // on the lists at once. `show_system` must be called outside the callback, where it takes
      // its own time and its own view of the state.
      return show_system();
    }
    if (*action->as_string() != "purge") return fail("unknown memory action " + json::write_compact(*action));
    const Value* list = request.find("list");
    const std::string name = list && list->as_string() ? *list->as_string() : "";
    // A name that is none of the three leaves this empty, and the request is refused before the
    // machine is touched.
    std::optional<MemoryList> which;
    if (name == "standby") which = MemoryList::standby;
    if (name == "low_priority_standby") which = MemoryList::low_priority_standby;
    if (name == "modified") which = MemoryList::modified;
    if (!which) return fail("\"list\" must be \"standby\", \"low_priority_standby\" or \"modified\"");
    machine_.mutate(MachineArea::processes | MachineArea::memory, [&](MachineState& s) { purge_list(s, *which, at); });
    return show_system();
  }

  // The release site's conditions, all at once: members left out are as published.
  Result<Value> release_server(const Value& request) {
    // "op" is taken out because the record has no such member, and `read_request_record` would
    // refuse it as unknown.
    Value given = Value::object();
    for (const auto& m : *request.as_object())
      if (m.key != "op") given.push(m.key, m.value);
    auto conditions = read_request_record<SimReleaseServer>(given);
    if (!conditions) return fail("release_server: " + conditions.error().message);
    // 100 and 599 are both accepted; the check comes before `mutate`, so a bad status leaves the
    // earlier conditions in force.
    if (conditions->status < 100 || conditions->status > 599) return fail("\"status\" must be an HTTP status");
    // Replaces the whole record instead of merging into it: a status set by one request does not
    // survive the next request that leaves it out.
    machine_.mutate(MachineArea::network_adapters, [&](MachineState& s) { s.release_server = *conditions; });
    return Value::object({{"release_server", json::encode(*conditions)}});
  }

  // The person's answer to the next installer window, after those queued before it.
  Result<Value> installer_answer(const Value& request) {
    Value given = Value::object();
    for (const auto& m : *request.as_object())
      if (m.key != "op") given.push(m.key, m.value);
    auto answer = read_request_record<SimInstallerAnswer>(given);
    if (!answer) return fail("installer_answer: " + answer.error().message);
    if (answer->answer != "install" && answer->answer != "cancel" && answer->answer != "fail")
      return fail("\"answer\" must be \"install\", \"cancel\" or \"fail\"");
    // The length is taken inside the callback, right after the push, so it counts this answer too:
    // the first one queued gives 1.
    std::size_t queued = 0;
    machine_.mutate(MachineArea::identity, [&](MachineState& s) {
      s.installer_answers.push_back(*answer);
      queued = s.installer_answers.size();
    });
    return Value::object({{"queued", static_cast<std::uint64_t>(queued)}});
  }

  // What the shell started, oldest first.
  Result<Value> installer_runs() {
    // The callback returns a copy of the list, so the encoding below works on it after the view of
    // the state has ended.
    const auto runs = machine_.with_state(MachineArea::identity, [](const MachineState& s) { return s.installer_runs; });
    return Value::object({{"runs", json::encode(runs)}});
  }

  Result<Value> fault(const Value& request) {
    const Value* spec = request.find("spec");
    if (!spec || !spec->as_string()) return fail("missing \"spec\"");
    // An empty spec means the same as the clear_faults op. It stands before the null test because
    // `clear_faults` makes that test itself.
    if (spec->as_string()->empty()) return clear_faults();
    if (!faults_) return fail(kNoProgramForFaults);
    faults_->arm_from_text(*spec->as_string());
    return Value::object({{"armed", *spec->as_string()}});
  }

  // Every fault, crash point and action armed and not yet reached goes.
  Result<Value> clear_faults() {
    if (!faults_) return fail(kNoProgramForFaults);
    faults_->clear();
    return Value::object({{"cleared", true}});
  }

  static constexpr const char* kNoProgramForFaults =
      "a fault is armed in the program it is for: no desktop of a test build runs on this machine";

  SimMachine& machine_;
  // Null where no program that takes faults runs on the machine; both fault handlers test it
  // before use.
  FaultPlan* faults_;
  SimDesktopDialogs* dialogs_;
  FileSystem* files_;
  // References to strings held elsewhere, here and for the drive root, so no temporary may be
  // passed to the constructor that ends before `run` does.
  const std::string& program_files_;
  const std::string& drive_root_;
};

}  // namespace

// Each failure, from text that is not JSON to a refusal deep in a handler, comes back as an
// "error" object, so the caller has an answer to send in every case that returns.
std::string SimControl::handle(std::string_view request) {
  auto parsed = json::parse(request);
  if (!parsed) return error_answer("bad request: " + parsed.error().message);
  // The handlers dereference `as_object()` without a test of their own; this check is what allows
  // it.
  if (!parsed->is_object()) return error_answer("bad request: not an object");
  auto answer = Requests(machine_, faults_, dialogs_, files_, program_files_, drive_root_).run(*parsed);
  if (!answer) return error_answer(answer.error().message);
  return json::write_compact(*answer);
}

// Text that does not parse and JSON that is not an object count as errors too, so a cut-off answer
// is not taken for success. It also means that a successful answer must not have a top-level
// member named "error".
bool is_control_error(std::string_view answer) {
  auto parsed = json::parse(answer);
  return !parsed || !parsed->is_object() || parsed->find("error") != nullptr;
}

}  // namespace kova::platform::sim
