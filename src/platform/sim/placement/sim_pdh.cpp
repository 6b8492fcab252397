/*
 * Imitates PDH queries over the machine's processors, disk and memory. A counter path is parsed
 * and matched against a small table when added; collecting computes each counter's values and
 * stores them in the counter, and the formatting calls only read what was stored. Rates compare
 * running totals with those kept in the query from its previous collection, so they need two
 * collections before they can be read. One mutex guards the queries, the counters and the handle
 * numbers.
 */
#include "platform/sim/placement/sim_pdh.h"

#include <limits>
#include <optional>

#include "core/text.h"
#include "platform/sim/placement/sim_memory_model.h"
#include "platform/sim/placement/sim_placement.h"
#include "platform/sim/processes/sim_process_model.h"
#include "platform/sim/processes/sim_workloads.h"

namespace kova::platform::sim {
namespace {

// Each I/O operation keeps the disk busy this long, so the queue is the operations
// under way at any moment.
constexpr double kSecondsPerOperation = 0.0005;
// PDH_FMT_COUNTERVALUE_ITEM_W: a name pointer and a PDH_FMT_COUNTERVALUE.
constexpr std::uint32_t kArrayItemSize = 24;

// has_instance tells an empty instance from none: "\Memory()\Page Faults/sec" has one and is
// refused for an object without instances, while "\Memory\Page Faults/sec" is accepted.
struct CounterPath {
  std::string object, instance, counter;
  bool has_instance = false;
};

// "\Object(Instance)\Counter", also after a "\\machine" prefix.
std::optional<CounterPath> parse_path(std::string path) {
  if (path.rfind("\\\\", 0) == 0) {
    // The search starts after the two leading backslashes and finds the one that ends the machine
    // name, so "\\host\Memory\Page Faults/sec" continues as "\Memory\Page Faults/sec".
    const auto next = path.find('\\', 2);
    if (next == std::string::npos) return std::nullopt;
    path = path.substr(next);
  }
  if (path.empty() || path[0] != '\\') return std::nullopt;
  const auto last = path.rfind('\\');
  // A single backslash means there is no counter part, and a trailing one means it is empty; both
  // are refused.
  if (last == 0 || last + 1 >= path.size()) return std::nullopt;
  CounterPath out;
  std::string object = path.substr(1, last - 1);
  out.counter = path.substr(last + 1);
  const auto open = object.find('(');
  if (open != std::string::npos) {
    if (object.back() != ')') return std::nullopt;
    // Drops both parentheses: "PhysicalDisk(_Total)" has 20 characters with the opening one at 12,
    // so 20 - 12 - 2 leaves the 6 of "_Total".
    out.instance = object.substr(open + 1, object.size() - open - 2);
    out.has_instance = true;
    object = object.substr(0, open);
  }
  out.object = object;
  if (out.object.empty()) return std::nullopt;
  return out;
}

struct KnownCounter {
  const char* object;
  const char* counter;
  SimPdh::Kind kind;
  bool has_instances;
};
// Names are stored in lower case because add_english_counter lowers the path before comparing; an
// entry with a capital letter would never match.
constexpr KnownCounter kCounters[] = {
    {"processor information", "% processor time", SimPdh::Kind::processor_time, true},
    {"physicaldisk", "current disk queue length", SimPdh::Kind::disk_queue_length, true},
    {"physicaldisk", "disk write bytes/sec", SimPdh::Kind::disk_write_bytes, true},
    {"memory", "page faults/sec", SimPdh::Kind::page_faults, false},
};

// A queue length is a momentary figure and can be read after one collection. The other kinds
// describe the span between two.
bool is_rate(SimPdh::Kind kind) { return kind != SimPdh::Kind::disk_queue_length; }

// The processor instances: "group,index" for each processor, "group,_Total" for each
// group, "_Total" for all.
std::vector<PdhInstanceValue> processor_values(const MachineState& s, const std::vector<double>& busy) {
  std::vector<PdhInstanceValue> out;
  std::map<std::uint16_t, std::pair<double, int>> groups;
  double total = 0;
  for (std::size_t i = 0; i < s.cpu_sets.size(); ++i) {
    const SimCpuSet& c = s.cpu_sets[i];
    // busy must hold one entry for each CPU set, in the same order. Two processors of group 0 at
    // 20 and 60 give "0,0" and "0,1", then "0,_Total" at their mean of 40.
    out.push_back({std::to_string(c.group) + "," + std::to_string(c.logical_index), pdh::kCstatusValidData, busy[i]});
    groups[c.group].first += busy[i];
    ++groups[c.group].second;
    total += busy[i];
  }
  for (const auto& [g, sum] : groups)
    out.push_back({std::to_string(g) + ",_Total", pdh::kCstatusValidData, sum.first / sum.second});
  // Averages over processors, not over groups, so a larger group weighs more. With no processors
  // it reports 0 instead of dividing by zero.
  out.push_back({"_Total", pdh::kCstatusValidData, s.cpu_sets.empty() ? 0.0 : total / static_cast<double>(s.cpu_sets.size())});
  return out;
}

double disk_write_bytes_total(const MachineState& s, std::uint64_t now) {
  double total = 0;
  // Processes that have ended still count while they are listed. Leaving them out would make a
  // running total drop and the rate computed from it turn negative.
  for (const SimProcess& p : s.processes) total += static_cast<double>(process_io_totals(p, now).write_bytes);
  return total;
}

double page_faults_total(const MachineState& s, std::uint64_t now) {
  double total = 0;
  for (const SimProcess& p : s.processes) total += static_cast<double>(page_faults_now(p.working_set, now));
  return total;
}

double disk_queue_length(const MachineState& s, std::uint64_t now) {
  double operations_per_s = 0;
  for (const SimProcess& p : s.processes)
    if (process_runs(p, now))
      operations_per_s += (p.io_rate.read_bytes_per_s + p.io_rate.write_bytes_per_s) / static_cast<double>(kIoOperationBytes);
  // Rate times duration gives the average number under way: 2000 operations per second at 0.0005 s
  // each make a queue of 1.
  return operations_per_s * kSecondsPerOperation;
}

}  // namespace

std::uint32_t SimPdh::open_query(PdhQuery& query) {
  if (auto code = machine_.faults().check("PdhOpenQueryW")) return *code;
  std::lock_guard lock(mutex_);
  // Queries and counters draw from the same sequence, so a counter's number is never also a
  // query's.
  query.value = next_++;
  queries_[query.value] = {};
  return pdh::kSuccess;
}

std::uint32_t SimPdh::add_english_counter(PdhQuery query, const std::string& path, PdhCounter& counter) {
  if (auto code = machine_.faults().check("PdhAddEnglishCounterW")) return *code;
  std::lock_guard lock(mutex_);
  if (!queries_.contains(query.value)) return pdh::kInvalidHandle;
  const auto parsed = parse_path(path);
  if (!parsed) return pdh::kCstatusBadCountername;
  const std::string object = text::ascii_lower(parsed->object);
  const std::string name = text::ascii_lower(parsed->counter);
  // Remembers that the object matched, so that a wrong counter name is told apart from an unknown
  // object at the end.
  bool object_known = false;
  for (const KnownCounter& k : kCounters) {
    if (object != k.object) continue;
    object_known = true;
    if (name != k.counter) continue;
    // An object with instances needs one in the path, and an object without them must not have
    // one.
    if (k.has_instances != parsed->has_instance) return pdh::kCstatusNoInstance;
    // The disk counters take "_Total" and nothing else, not even "*". A processor instance is not
    // checked here; one that does not exist simply matches no value on collection.
    if (k.kind != Kind::processor_time && k.has_instances && parsed->instance != "_Total")
      return pdh::kCstatusNoInstance;
    counter.value = next_++;
    counters_[counter.value] = Counter{query.value, k.kind, parsed->instance, {}, false};
    return pdh::kSuccess;
  }
  return object_known ? pdh::kCstatusNoCounter : pdh::kCstatusNoObject;
}

// Replaces the counter's values with those for the span from the query's last collection to now.
// The caller holds the mutex and must not have moved the query's baseline yet.
void SimPdh::collect_counter(Counter& c, const Query& q, std::uint64_t now, double disk_write_bytes,
                             double page_faults) {
  // On a query's first collection there is no earlier time to measure from, but then only queue
  // lengths get here, and they do not use this.
  const double seconds = static_cast<double>(now - q.last_time) / kFiletimePerSecond;
  c.has_values = true;
  switch (c.kind) {
    case Kind::processor_time: {
      const auto values = machine_.with_state(MachineArea::processes | MachineArea::processors, [&](const MachineState& s) {
        return processor_values(s, processor_busy(s, q.last_time, now));
      });
      c.values.clear();
      // "*" keeps every instance; any other name is matched without regard to case and may leave
      // the list empty.
      for (const PdhInstanceValue& v : values)
        if (c.instance == "*" || text::ascii_lower(c.instance) == text::ascii_lower(v.name)) c.values.push_back(v);
      return;
    }
    case Kind::disk_queue_length:
      c.values = {{"_Total", pdh::kCstatusValidData,
                   machine_.with_state(MachineArea::processes, [&](const MachineState& s) { return disk_queue_length(s, now); })}};
      return;
    case Kind::disk_write_bytes:
      // From 1,000,000 to 3,000,000 bytes over 2 seconds gives 1,000,000 per second. Two
      // collections at the same instant give 0 instead of a division by zero.
      c.values = {{"_Total", pdh::kCstatusValidData,
                   seconds > 0 ? (disk_write_bytes - q.last_disk_write_bytes) / seconds : 0.0}};
      return;
    case Kind::page_faults:
      c.values = {{"", pdh::kCstatusValidData, seconds > 0 ? (page_faults - q.last_page_faults) / seconds : 0.0}};
      return;
  }
}

std::uint32_t SimPdh::collect_query_data(PdhQuery query) {
  if (auto code = machine_.faults().check("PdhCollectQueryData")) return *code;
  const std::uint64_t now = machine_.clock().precise_filetime();
  // The totals are read once, so the counters of this query share them and the same figures become
  // the next baseline.
  const auto [disk, faults] = machine_.with_state(MachineArea::processes, [&](const MachineState& s) {
    return std::pair{disk_write_bytes_total(s, now), page_faults_total(s, now)};
  });
  std::lock_guard lock(mutex_);
  const auto it = queries_.find(query.value);
  if (it == queries_.end()) return pdh::kInvalidHandle;
  Query& q = it->second;
  bool any = false;
  for (auto& [id, c] : counters_) {
    if (c.query != query.value) continue;
    any = true;
    // A rate needs a collection before this one.
    if (q.collections == 0 && is_rate(c.kind)) {
      c.values.clear();
      c.has_values = false;
      continue;
    }
    collect_counter(c, q, now, disk, faults);
  }
  ++q.collections;
  // The baseline moves only after the loop; moved earlier, every rate would cover zero seconds and
  // read 0. It also moves when the query has no counters and the call answers no data.
  q.last_time = now;
  q.last_disk_write_bytes = disk;
  q.last_page_faults = faults;
  return any ? pdh::kSuccess : pdh::kNoData;
}

PdhValue SimPdh::formatted_value(PdhCounter counter, std::uint32_t format) {
  if (auto code = machine_.faults().check("PdhGetFormattedCounterValue")) return {*code, *code, 0};
  std::lock_guard lock(mutex_);
  const auto it = counters_.find(counter.value);
  if (it == counters_.end()) return {pdh::kInvalidHandle, pdh::kInvalidHandle, 0};
  if (!(format & pdh::kFmtDouble)) return {pdh::kInvalidArgument, pdh::kInvalidArgument, 0};
  const Counter& c = it->second;
  // A wildcard counter holds many values and can be read only through formatted_array.
  if (c.instance == "*") return {pdh::kInvalidArgument, pdh::kInvalidArgument, 0};
  // Covers both a rate still waiting for its second collection and a processor instance that
  // matched nothing.
  if (!c.has_values || c.values.empty()) return {pdh::kInvalidData, pdh::kCstatusInvalidData, 0};
  return with_odd_reading({pdh::kSuccess, c.values.front().cstatus, c.values.front().value});
}

// What a real counter can hand back although the call succeeds, armed for the next
// reading: another CStatus ("PdhCounterCStatus=2"), a negative value after a counter
// reset ("PdhCounterNegative=<magnitude>") or a value that is not a number
// ("PdhCounterNaN=1").
PdhValue SimPdh::with_odd_reading(PdhValue value) {
  // The armed oddities are independent and can combine, but not-a-number comes last and replaces a
  // negative value. Only single readings pass through here, not arrays.
  if (auto cstatus = machine_.faults().check("PdhCounterCStatus")) value.cstatus = *cstatus;
  if (auto magnitude = machine_.faults().check("PdhCounterNegative")) value.value = -static_cast<double>(*magnitude);
  if (machine_.faults().check("PdhCounterNaN")) value.value = std::numeric_limits<double>::quiet_NaN();
  return value;
}

PdhArray SimPdh::formatted_array(PdhCounter counter, std::uint32_t format, std::uint32_t buffer_size) {
  if (auto code = machine_.faults().check("PdhGetFormattedCounterArrayW")) return {*code};
  std::lock_guard lock(mutex_);
  const auto it = counters_.find(counter.value);
  if (it == counters_.end()) return {pdh::kInvalidHandle};
  if (!(format & pdh::kFmtDouble)) return {pdh::kInvalidArgument};
  const Counter& c = it->second;
  // Unlike the single reading, an empty list is not an error here: it needs 0 bytes and returns no
  // items.
  if (!c.has_values) return {pdh::kInvalidData};
  PdhArray out;
  out.item_count = static_cast<std::uint32_t>(c.values.size());
  for (const PdhInstanceValue& v : c.values)
    out.buffer_size += kArrayItemSize + static_cast<std::uint32_t>((v.name.size() + 1) * 2);
  // Supports the usual two calls: the first, with too small a buffer, learns the size, the second
  // gets the items. A lone "_Total" needs 24 + (6 + 1) * 2 = 38 bytes, the name counted as
  // two-byte characters with its terminator.
  if (buffer_size < out.buffer_size) {
    out.status = pdh::kMoreData;
    return out;
  }
  out.items = c.values;
  return out;
}

std::uint32_t SimPdh::close_query(PdhQuery query) {
  std::lock_guard lock(mutex_);
  if (!queries_.erase(query.value)) return pdh::kInvalidHandle;
  // The counters go with their query, so their handles turn invalid instead of pointing at a query
  // that no longer exists.
  std::erase_if(counters_, [&](const auto& entry) { return entry.second.query == query.value; });
  return pdh::kSuccess;
}

}  // namespace kova::platform::sim
