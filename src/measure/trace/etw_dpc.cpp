/*
 * Collects interrupt durations from a real-time kernel session and groups them by driver.
 * measure_dpc_isr_run claims the trace, claimed_run starts the session and a second thread that
 * processes it, and that thread's callback fills the shared slot under the trace's mutex. After
 * the wait the session is stopped and the thread joined before the slot is summarised, so the
 * report sees every delivered event.
 */
#include "measure/trace/etw_dpc.h"

#include <algorithm>
#include <chrono>

#include "measure/trace/trace_consumer.h"
#include "measure/trace/trace_properties.h"
#include "platform/platform.h"
#include "platform/stop_sleep.h"

namespace kova::measure {
namespace {

// Image events are needed beside the DPC and interrupt ones: they supply the address ranges by
// which a routine is matched to a driver.
constexpr std::uint32_t kDpcIsrEnableFlags = platform::kernel_flags::kProcess | platform::kernel_flags::kImageLoad |
                                             platform::kernel_flags::kDpc | platform::kernel_flags::kInterrupt;
constexpr std::uint32_t kKernelRealTimeMode =
    platform::trace_properties::kSystemLoggerMode | platform::trace_properties::kRealTimeMode;

// Built anew for each stop, since the control call writes its results into the block.
std::vector<std::uint8_t> stop_block() { return build_trace_properties(kDpcIsrBlock, kDpcIsrSessionName, 0, 0); }

// Whether a run holds the trace; released on every way out.
class RunClaim {
 public:
  explicit RunClaim(std::atomic<bool>& running) : running_(running) {
    bool idle = false;
    // Of two simultaneous claims only one finds false and swaps in true. The loser keeps held_
    // false, and its destructor leaves the winner's flag alone.
    held_ = running_.compare_exchange_strong(idle, true);
  }
  ~RunClaim() {
    if (held_) running_.store(false);
  }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& running_;
  bool held_ = false;
};

}  // namespace

void DriverDurations::add(const std::string& driver, double duration_us) {
  // The index stores positions, not pointers, so growth of entries_ does not invalidate it. The
  // size before the push is the new entry's position: 0 for the first driver, 1 for the second.
  auto [it, fresh] = index_.try_emplace(driver, entries_.size());
  if (fresh) entries_.push_back({driver, {}});
  entries_[it->second].second.push_back(duration_us);
}

void dpc_isr_event_callback(DpcIsrTrace& trace, const platform::EventRecord& record) {
  if (record.user_data.data() == nullptr || record.user_data.size() < 8) return;
  // Called on the processing thread; the lock also keeps the image list still while `driver` below
  // refers into it.
  std::lock_guard lock(trace.mutex);
  if (!trace.slot) return;
  DpcIsrSession& session = *trace.slot;
  if (auto image = decode_kernel_image(record)) {
    record_kernel_image(session.images, std::move(*image));
    return;
  }
  const auto sample = decode_perfinfo(record);
  if (!sample || sample->ticks < 0 || session.frequency <= 0) return;
  // Converted to double before multiplying, so large tick counts cannot overflow an integer. 250
  // ticks at 10,000,000 per second are 25 µs.
  const double us = static_cast<double>(sample->ticks) * 1'000'000.0 / static_cast<double>(session.frequency);
  const std::string& driver = driver_of(session.images, sample->routine);
  switch (sample->kind) {
    case InterruptKind::dpc: session.dpc.add(driver, us); break;
    case InterruptKind::isr: session.isr.add(driver, us); break;
    case InterruptKind::isr_msi: session.isr_msi.add(driver, us); break;
  }
}

std::vector<DriverLatencyStats> dpc_isr_driver_stats(const DriverDurations& durations) {
  std::vector<DriverLatencyStats> out;
  for (const auto& [driver, samples] : durations.entries()) {
    auto stats = summarize_stats(samples, kDpcIsrThresholdUs);
    if (!stats) continue;  // a driver is only listed with a duration
    out.push_back({driver, samples.size(), *stats});
  }
  // With counts a = 5, b = 9, c = 5 the result is b, a, c; a plain sort could swap a and c.
  std::stable_sort(out.begin(), out.end(),
                   [](const DriverLatencyStats& a, const DriverLatencyStats& b) { return a.count > b.count; });
  return out;
}

namespace {

// One run while the claim is held.
Result<DpcIsrReport> claimed_run(platform::Platform& platform, DpcIsrTrace& trace, std::uint64_t seconds,
                                 const std::stop_token& stop) {
  platform::EventTracing& etw = platform.event_tracing;

  const auto frequency = platform.timing.query_performance_frequency();
  if (!frequency || *frequency <= 0) return fail("QueryPerformanceFrequency failed");
  {
    std::lock_guard lock(trace.mutex);
    // Set before the session starts, because the callback drops events while there is no slot.
    // Replacing it whole keeps an earlier run's durations and images out of this one.
    trace.slot = DpcIsrSession{{}, {}, {}, {}, *frequency};
  }
  // A session a killed run left behind goes first.
  auto leftover = stop_block();
  (void)etw.control_trace(0, kDpcIsrSessionName, leftover, platform::kEventTraceControlStop);

  auto start_block = build_trace_properties(kDpcIsrBlock, kDpcIsrSessionName, kDpcIsrEnableFlags, kKernelRealTimeMode);
  std::uint64_t session = 0;
  if (const auto status = etw.start_trace(session, kDpcIsrSessionName, start_block); status != 0)
    return fail("StartTraceW failed: " + std::to_string(status));

  const std::uint64_t consumer = etw.open_trace(
      real_time_logfile(kDpcIsrSessionName, [&trace](const platform::EventRecord& r) { dpc_isr_event_callback(trace, r); }));
  if (consumer == platform::kInvalidProcessTraceHandle) {
    (void)etw.control_trace(session, kDpcIsrSessionName, start_block, platform::kEventTraceControlStop);
    // The session is already running at this point and does not end with this function, so it is
    // stopped before the failure is returned.
    return fail("OpenTraceW failed");
  }
  // ProcessTrace blocks until the session ends, so it needs a thread of its own. The lambdas refer
  // to `etw` and `trace`, which must outlive the join.
  auto thread = platform.threads.spawn("", 0, [&etw, consumer] { etw_process_trace_thread(etw, consumer); });
  if (!thread) {
    // With no processing thread to join, both the session and the consumer handle are released
    // here.
    auto stop = stop_block();
    (void)etw.control_trace(session, kDpcIsrSessionName, stop, platform::kEventTraceControlStop);
    (void)etw.close_trace(consumer);
    std::lock_guard lock(trace.mutex);
    trace.slot.reset();
    return fail("ProcessTrace thread start failed");
  }

  // False when `stop` cut the wait short; the session is stopped and the thread joined either way,
  // and only then is the result rejected.
  const bool collected = platform::sleep_unless_stopped(platform.clock, std::chrono::seconds(seconds), stop);

  // Must come before the join, as stopping the session is what lets the processing thread finish.
  // The same block then carries the lost event count.
  auto stopped = stop_block();
  (void)etw.control_trace(session, kDpcIsrSessionName, stopped, platform::kEventTraceControlStop);
  const std::uint32_t events_lost = events_lost_of(stopped);
  (*thread)->join();
  if (!collected) return fail(kDpcIsrStoppedByQuit);

  std::lock_guard lock(trace.mutex);
  if (!trace.slot) return fail("SESSION not initialized");
  // The duration is the requested one, not a measured time.
  return DpcIsrReport{static_cast<double>(seconds), events_lost, dpc_isr_driver_stats(trace.slot->dpc),
                      dpc_isr_driver_stats(trace.slot->isr), dpc_isr_driver_stats(trace.slot->isr_msi)};
}

}  // namespace

Result<DpcIsrReport> measure_dpc_isr_run(platform::Platform& platform, DpcIsrTrace& trace, std::uint64_t seconds,
                                         const std::stop_token& stop) {
  // The value is unsigned, so only the upper end needs a test: 0 and 600 pass, 601 fails.
  if (seconds > kMaxDpcIsrSeconds) return fail("DPC/ISR 采集时长必须在 0–600 秒之间");
  RunClaim claim(trace.running);
  if (!claim.held()) return fail("已有 DPC/ISR 采集正在进行，请等待其结束");
  // Created only once the claim is held, so a refused call does not touch the kept outcome.
  // Declared after the claim, it is also destroyed first, while `running` is still true.
  KeptOutcome<DpcIsrReport>::Run run(trace.outcome);
  auto report = claimed_run(platform, trace, seconds, stop);
  run.finish(report);
  return report;
}

DpcIsrStatus dpc_isr_status(const DpcIsrTrace& trace) { return trace.outcome.status(); }

json::Value serialize_dpc_isr_report(const DpcIsrReport& report) { return json::encode(report); }

}  // namespace kova::measure
