/*
 * Starts the probe on a spawned thread and drains its channel here until the channel closes, the
 * receive deadline passes or a stop is requested. The thread is then joined, and the collected
 * stamps go unsorted to the report builder.
 */
#include "measure/mouse/mouse_polling.h"

#include <chrono>
#include <memory>
#include <vector>

#include "measure/mouse/mouse_probe_window.h"
#include "measure/mouse/mouse_sample_channel.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

constexpr std::chrono::milliseconds kReceiveWait{50};

}  // namespace

Result<MouseRateReport> measure_mouse_polling(platform::Platform& platform,
                                              std::uint32_t duration_ms, std::stop_token stop) {
  // A failed read becomes 0, which makes every interval 0 in the report builder, so the
  // measurement still runs its full time and then fails there.
  const std::int64_t frequency = platform.timing.query_performance_frequency().value_or(0);
  auto channel = std::make_shared<MouseSampleChannel>();
  // The sender is made on the probe thread, so it closes the channel exactly when
  // the probe ends.
  auto probe = platform.threads.spawn("", 0, [&platform, channel, duration_ms, stop] {
    run_mouse_probe_window(platform, MouseSampleSender(channel), duration_ms, stop);
  });
  if (!probe) return fail("鼠标采样线程启动失败: " + platform::os_error_text(probe.error()));

  // The duration is widened to 64 bits before the grace is added, so the sum cannot wrap. For 3000
  // ms the deadline lies 3,200,000,000 ns ahead.
  const std::uint64_t receive_deadline =
      platform.clock.monotonic_ns() +
      (std::uint64_t{duration_ms} + kMouseReceiveGraceMs) * 1'000'000;
  std::vector<std::int64_t> stamps;
  for (;;) {
    std::int64_t stamp = 0;
    const auto received = channel->receive(stamp, kReceiveWait);
    if (received == MouseSampleChannel::Received::sample) {
      stamps.push_back(stamp);
      continue;
    }
    if (received == MouseSampleChannel::Received::closed) break;
    // Reached only after a wait that brought no stamp, so queued stamps are taken before the
    // deadline counts.
    if (platform.clock.monotonic_ns() > receive_deadline || stop.stop_requested()) break;
  }
  (*probe)->join();
  if (stop.stop_requested()) return fail(kMouseMeasurementStopped);
  return build_mouse_rate_report(std::move(stamps), frequency);
}

}  // namespace kova::measure
