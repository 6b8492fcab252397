/*
 * Turns PDH processor counters, memory figures and process times into telemetry records.
 * sample_system_telemetry drives the sampler: the first call while shown opens a query and takes a
 * baseline, and calls from a second later produce records. The baseline is needed because a
 * processor rate comes from the difference between two collections. A failure or a hidden window
 * closes the query and drops the stored readings, so sampling starts over. The sampler has no lock
 * here, so calls that share one must not overlap.
 */
#include "games/resident/system_telemetry.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <numeric>

#include "core/text.h"
#include "games/cpu_sets/cpu_set_reader.h"

namespace kova::games::resident {
namespace {
using namespace std::chrono_literals;
using platform::pdh::kSuccess;

constexpr std::uint64_t kFirstSampleDelayNs = std::chrono::nanoseconds(1s).count();
constexpr std::uint64_t kRetryDelayNs = std::chrono::nanoseconds(5s).count();
// Only PDH_CSTATUS_VALID_DATA and PDH_CSTATUS_NEW_DATA carry a value.
constexpr std::uint32_t kFirstUnusableCstatus = 2;

Result<std::optional<SystemTelemetry>> pdh_failure(const char* step, std::uint32_t status) {
  return fail(std::string(step) + text::hex32(status));
}

// Accepts one leading plus, which from_chars would refuse, and needs the whole text to be a
// number: "+5" gives 5, while "12a" and "65536" give nothing.
std::optional<std::uint16_t> parse_u16(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Closes the query and forgets what it learned.
void close_sampler(TelemetrySampler& sampler, platform::Pdh& pdh) {
  // The check lets this run again on a closed sampler, as happens at each call while the window is
  // hidden. next_due_ns is left to the caller, which either clears it or sets a retry time.
  if (sampler.pdh_query) (void)pdh.close_query(*sampler.pdh_query);
  sampler.pdh_query.reset();
  sampler.pdh_counter = {};
  sampler.processor_order.clear();
  sampler.last_values.clear();
  sampler.process_tracker.clear();
}

std::vector<ProcessorKey> topology_order(platform::CpuSets& cpu_sets) {
  std::vector<ProcessorKey> order;
  auto topology = read_cpu_set_topology(cpu_sets);
  // An unreadable topology is no failure: take_sample then uses the processors PDH reports, in key
  // order.
  if (!topology) return order;
  for (const CpuSetInfo& c : topology->cpu_sets) order.emplace_back(c.group, c.logical_processor_index);
  return order;
}

// Opens the query and takes the baseline collection; the first rates follow at
// the next collection.
Result<void> open_sampler(TelemetrySampler& sampler, const ResidentState& state, const TelemetrySources& platform) {
  platform::PdhQuery query;
  if (auto status = platform.pdh.open_query(query); status != kSuccess)
    return fail("PdhOpenQueryW 失败: " + text::hex32(status));
  platform::PdhCounter counter;
  if (auto status = platform.pdh.add_english_counter(query, kProcessorTimeCounter, counter); status != kSuccess) {
    (void)platform.pdh.close_query(query);
    return fail("添加逐处理器 PDH 计数器失败: " + text::hex32(status));
  }
  if (auto status = platform.pdh.collect_query_data(query); status != kSuccess) {
    (void)platform.pdh.close_query(query);
    return fail("初始化 PDH 采样失败: " + text::hex32(status));
  }
  // Stored only after every PDH step succeeded. The failures above close the local query
  // themselves, so the sampler never keeps a half-opened one.
  sampler.pdh_query = query;
  sampler.pdh_counter = counter;
  sampler.processor_order = topology_order(platform.cpu_sets);
  sampler.last_values.clear();
  // The measurement that follows only stores baselines; its processor count of 0 rules out a
  // percentage.
  sampler.process_tracker.clear();
  (void)measure_game_cpu(sampler.process_tracker, state.game_process_ids(), 0, platform.processes, platform.clock);
  return {};
}

struct ProcessorLoads {
  std::optional<double> total;
  std::map<ProcessorKey, double> per_processor;
};

ProcessorLoads walk_items(const std::vector<platform::PdhInstanceValue>& items) {
  ProcessorLoads loads;
  for (const auto& item : items) {
    if (item.cstatus >= kFirstUnusableCstatus) continue;
    const double value = std::clamp(item.value, 0.0, 100.0);
    // A name such as "0,_Total" is neither the total nor a processor, since its second part is no
    // number, and is skipped.
    if (item.name == "_Total") {
      loads.total = value;
    } else if (auto key = parse_processor_instance(item.name)) {
      loads.per_processor[*key] = value;
    }
  }
  return loads;
}

Result<std::optional<SystemTelemetry>> take_sample(TelemetrySampler& sampler, const ResidentState& state,
                                                   const TelemetrySources& platform) {
  platform::Pdh& pdh = platform.pdh;
  if (auto status = pdh.collect_query_data(*sampler.pdh_query); status != kSuccess)
    return pdh_failure("PDH 采样失败: ", status);
  // Asks for the size first: with a zero buffer the expected answer is kMoreData, so even a
  // success status counts as a failure here.
  const auto probe = pdh.formatted_array(sampler.pdh_counter, platform::pdh::kFmtDouble, 0);
  if (probe.status != platform::pdh::kMoreData || probe.buffer_size == 0 || probe.item_count == 0)
    return pdh_failure("读取 PDH 缓冲区大小失败: ", probe.status);
  const auto array = pdh.formatted_array(sampler.pdh_counter, platform::pdh::kFmtDouble, probe.buffer_size);
  if (array.status != kSuccess) return pdh_failure("读取 PDH 逐处理器数据失败: ", array.status);

  const ProcessorLoads loads = walk_items(array.items);
  // Merged, not replaced, so a processor without a usable value this time keeps its last one.
  for (const auto& [key, value] : loads.per_processor) sampler.last_values[key] = value;
  std::vector<ProcessorKey> order = sampler.processor_order;
  if (order.empty())
    for (const auto& entry : loads.per_processor) order.push_back(entry.first);

  SystemTelemetry record;
  for (const ProcessorKey& key : order) {
    // A processor that read 40 and is now missing is reported as 40 again; one never seen is
    // reported as 0. The list thus keeps its length and order.
    auto now = loads.per_processor.find(key);
    auto last = sampler.last_values.find(key);
    record.logical_cpu_percent.push_back(now != loads.per_processor.end()   ? now->second
                                         : last != sampler.last_values.end() ? last->second
                                                                              : 0.0);
  }
  if (loads.total) {
    record.system_cpu_percent = *loads.total;
  } else if (!record.logical_cpu_percent.empty()) {
    const auto& values = record.logical_cpu_percent;
    // Without a total, the mean of the processors stands in: 20 and 40 give 30.
    record.system_cpu_percent = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
  } else {
    return fail("PDH 未返回有效处理器数据");
  }

  auto memory = platform.memory.global_memory_status();
  if (!memory) return fail("读取系统内存失败: " + platform::os_error_text(memory.error()));
  auto performance = platform.memory.performance_info();
  if (!performance) return fail("读取系统 Commit 信息失败: " + platform::os_error_text(performance.error()));

  // One copy serves both the measurement and game_active, so a tick in between cannot make them
  // disagree.
  const auto pids = state.game_process_ids();
  const auto game = measure_game_cpu(sampler.process_tracker, pids, record.logical_cpu_percent.size(),
                                     platform.processes, platform.clock);
  record.game_active = !pids.empty();
  const CpuSplit split = split_cpu(record.system_cpu_percent, record.game_active, game);
  record.background_cpu_percent = split.background;
  record.game_cpu_percent = split.game;

  record.memory_total_bytes = memory->total_phys;
  record.memory_available_bytes = memory->avail_phys;
  // The values are unsigned, so the comparison keeps the difference from wrapping.
  record.memory_used_bytes = memory->total_phys > memory->avail_phys ? memory->total_phys - memory->avail_phys : 0;
  record.memory_percent = memory->memory_load;
  // The commit counts are in pages, hence the page size.
  record.commit_used_bytes = performance->commit_total * performance->page_size;
  record.commit_limit_bytes = performance->commit_limit * performance->page_size;
  record.sampled_at_unix_ms = platform.clock.unix_ms_or_zero();
  record.available = true;
  return record;
}

}  // namespace

SystemTelemetry telemetry_failure_record(std::string error, std::uint64_t unix_ms) {
  SystemTelemetry record;
  record.sampled_at_unix_ms = unix_ms;
  record.error = std::move(error);
  return record;
}

// Without known game processes the whole load is background. With games but no measurement the
// split stays empty rather than blaming the background. Otherwise 70 and 25 leave 45, while 20 and
// 25 leave 0, as the two figures come from different clocks.
CpuSplit split_cpu(double system_percent, bool game_processes_known, std::optional<double> game_percent) {
  if (!game_processes_known) return {system_percent, std::nullopt};
  if (!game_percent) return {};
  return {std::max(system_percent - *game_percent, 0.0), game_percent};
}

// "3" becomes group 0, number 3, and "1,4" becomes group 1, number 4. With a second comma the rest
// fails to parse.
std::optional<ProcessorKey> parse_processor_instance(std::string_view name) {
  const auto comma = name.find(',');
  if (comma == std::string_view::npos) {
    auto number = parse_u16(name);
    if (!number) return std::nullopt;
    return ProcessorKey{0, *number};
  }
  auto group = parse_u16(name.substr(0, comma));
  auto number = parse_u16(name.substr(comma + 1));
  if (!group || !number) return std::nullopt;
  return ProcessorKey{*group, *number};
}

std::optional<double> measure_game_cpu(ProcessTracker& tracker, const std::vector<std::uint32_t>& pids,
                                       std::size_t logical_processors, platform::Processes& processes,
                                       platform::Clock& clock) {
  if (pids.empty()) {
    tracker.clear();
    return std::nullopt;
  }
  // A pid that left the list loses its reading, so it starts from a new baseline if it returns.
  std::erase_if(tracker, [&](const auto& entry) { return std::ranges::find(pids, entry.first) == pids.end(); });
  double sum = 0;
  bool measured = false;
  for (const std::uint32_t pid : pids) {
    const std::uint64_t now = clock.monotonic_ns();
    auto handle = processes.open_process(pid, platform::kProcessQueryLimitedInformation);
    // A process that cannot be read keeps its earlier reading, so its next share covers the longer
    // interval.
    if (!handle) continue;
    auto times = processes.process_times(*handle);
    (void)processes.close_handle(*handle);
    if (!times) continue;
    const std::uint64_t total = times->kernel > std::numeric_limits<std::uint64_t>::max() - times->user
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : times->kernel + times->user;
    if (auto earlier = tracker.find(pid); earlier != tracker.end()) {
      const ProcessCpuReading& before = earlier->second;
      // Nanoseconds become the 100 ns units of the process times.
      const std::uint64_t elapsed_100ns = now > before.at_ns ? (now - before.at_ns) / 100 : 0;
      // A total below the stored one, as after pid reuse, would wrap when subtracted; it gives no
      // share and just becomes the new baseline.
      if (total >= before.cpu_time && logical_processors != 0 && elapsed_100ns > 0) {
        // On 8 processors, 20,000,000 units of CPU time within one second (10,000,000 units) are 2
        // busy processors, or 25 percent.
        sum += static_cast<double>(total - before.cpu_time) / static_cast<double>(elapsed_100ns) /
               static_cast<double>(logical_processors) * 100.0;
        measured = true;
      }
    }
    tracker[pid] = {total, now};
  }
  // Baselines alone mean unknown, not 0 percent.
  if (!measured) return std::nullopt;
  return std::clamp(sum, 0.0, 100.0);
}

Result<std::optional<SystemTelemetry>> sample_system_telemetry(TelemetrySampler& sampler, bool shown,
                                                               std::uint64_t now_ns, const ResidentState& state,
                                                               const TelemetrySources& platform) {
  if (!shown) {
    close_sampler(sampler, platform.pdh);
    // With no due time left, the next call while shown opens the query at once.
    sampler.next_due_ns.reset();
    return std::nullopt;
  }
  if (sampler.next_due_ns && now_ns < *sampler.next_due_ns) return std::nullopt;
  if (!sampler.pdh_query) {
    if (auto opened = open_sampler(sampler, state, platform); !opened) {
      sampler.next_due_ns = now_ns + kRetryDelayNs;
      return std::unexpected(opened.error());
    }
    // Reads the clock again because opening takes time; counting from now_ns would shorten the
    // first interval.
    sampler.next_due_ns = platform.clock.monotonic_ns() + kFirstSampleDelayNs;
    return std::nullopt;
  }
  // Success leaves next_due_ns in the past, so from here on the caller's pace sets the sampling
  // interval.
  auto sample = take_sample(sampler, state, platform);
  if (!sample) {
    close_sampler(sampler, platform.pdh);
    sampler.next_due_ns = now_ns + kRetryDelayNs;
  }
  return sample;
}

}  // namespace kova::games::resident
