/*
 * Decides on each tick whether to start an automatic memory cleanup and records the reason when it
 * does not. memory_auto_cleanup_tick loads the settings afresh, finds out whether a library game
 * runs, lets due_for_a_check apply the time limits, and only then reads the system and asks
 * memory_pressure_hold_back. The times, the running flag and the last reason live in the context's
 * shared state under its lock, which is released while memory is read and while the cleanup runs.
 */
#include "games/memory/memory_auto_cleanup.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>

#include "games/games_context.h"
#include "games/memory/cleanup_targets.h"
#include "games/memory/memory_cleanup_run.h"
#include "games/memory/memory_settings.h"
#include "games/memory/memory_snapshots.h"

namespace kova::games::memory {
namespace {

constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Whole seconds since `since`; a clock that stepped back reads as 0.
std::uint64_t whole_seconds_since(std::uint64_t since, std::uint64_t now) {
  // The comparison guards the unsigned subtraction, which would otherwise wrap to a huge elapsed
  // time. Fractions are dropped, so 1.9 s counts as 1.
  return now > since ? (now - since) / kNsPerSecond : 0;
}

std::uint64_t available_percent(const MemorySystemSnapshot& system) {
  // An unknown total reads as fully available, which avoids a division by zero and leaves the
  // decision to the commit figure.
  if (system.total_physical_bytes == 0) return 100;
  const std::uint64_t available = system.available_physical_bytes;
  // Saturates instead of wrapping, since a wrapped product could pass for a shortage. The division
  // rounds down: 3 GiB free of 16 GiB gives 18, so a threshold of 18 is met.
  const std::uint64_t product = available > std::numeric_limits<std::uint64_t>::max() / 100
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : available * 100;
  return product / system.total_physical_bytes;
}

}  // namespace

std::optional<std::string> memory_pressure_hold_back(const MemorySystemSnapshot& system,
                                                     const MemoryOptimizationSettings& settings) {
  const std::uint64_t percent = available_percent(system);
  const bool pressure = percent <= settings.auto_cleanup_threshold_percent ||
                        system.commit_percent >= static_cast<double>(settings.auto_cleanup_commit_threshold_percent);
  if (!pressure)
    return "未达到内存压力：可用物理内存 " + std::to_string(percent) + "%，Commit " + one_decimal(system.commit_percent) +
           "%";
  // A reading that is absent holds nothing back. The guards are tried in order, and the first one
  // exceeded supplies the reason.
  if (system.page_faults_per_second && static_cast<double>(*system.page_faults_per_second) >
                                           static_cast<double>(settings.auto_cleanup_max_page_faults_per_second))
    return "缺页速率 " + std::to_string(*system.page_faults_per_second) + "/秒过高，暂缓清理以避免卡顿";
  if (system.disk_queue_length && *system.disk_queue_length > settings.auto_cleanup_max_disk_queue_length)
    return "磁盘队列 " + one_decimal(*system.disk_queue_length) + " 过高，暂缓清理以避免 I/O 竞争";
  if (system.disk_write_bytes_per_second &&
      *system.disk_write_bytes_per_second > settings.auto_cleanup_max_disk_write_bytes_per_second)
    return "磁盘写入速率 " + format_byte_size(*system.disk_write_bytes_per_second) + " 过高，暂缓清理以避免换页放大";
  return std::nullopt;
}

namespace {

// Steps under the state lock: the game's stability, the interval and the cooldown.
// True when the check goes on to read the system.
bool due_for_a_check(MemoryAutoCleanupFields& f, const MemoryOptimizationSettings& settings, bool game_running,
                     std::uint64_t now) {
  if (!game_running) {
    // The next game must prove stable from the start and gets its first check without waiting for
    // the interval. last_auto_clean is left alone, so the cooldown outlasts a game restart.
    f.game_stable_since.reset();
    f.last_check.reset();
    f.last_skip = kAutoCleanupWaitingForGame;
    return false;
  }
  if (!f.game_stable_since) f.game_stable_since = now;
  if (whole_seconds_since(*f.game_stable_since, now) < settings.auto_cleanup_min_game_uptime_seconds) {
    f.last_skip = "等待游戏稳定运行";
    return false;
  }
  if (f.last_check && whole_seconds_since(*f.last_check, now) < settings.auto_cleanup_interval_seconds) {
    f.last_skip = "未到下一次自动检查时间";
    return false;
  }
  // Set before the cooldown test, so a check refused by the cooldown still uses up the interval.
  // With a 30 s interval and 5 s of cooldown left, the next check comes after 30 s, not 5.
  f.last_check = now;
  if (f.last_auto_clean && whole_seconds_since(*f.last_auto_clean, now) < settings.auto_cleanup_cooldown_seconds) {
    f.last_skip = "仍在自动清理冷却时间内";
    return false;
  }
  return true;
}

}  // namespace

std::string format_byte_size(std::uint64_t bytes) {
  // 1,572,864 bytes give "1.5 MB" and exactly 1 GiB gives "1.0 GB", while one byte less rounds to
  // "1024.0 MB".
  if (bytes < kGiB) return one_decimal(static_cast<double>(bytes) / static_cast<double>(kMiB)) + " MB";
  return one_decimal(static_cast<double>(bytes) / static_cast<double>(kGiB)) + " GB";
}

void memory_auto_cleanup_tick(GamesContext& context, const std::function<void(std::string_view)>& error_line,
                              const std::stop_token& stop) {
  auto& state = context.state.memory_auto;
  const auto set_skip = [&state](std::string text) {
    std::lock_guard guard(state.lock);
    state.fields.last_skip = std::move(text);
  };
  auto settings = load_memory_settings(context);
  if (!settings) {
    error_line("自动内存清理读取设置失败: " + settings.error().message);
    return;
  }
  const std::uint64_t now = context.platform.clock.monotonic_ns();
  bool game_running = false;
  // When disabled, neither library nor process list is read, and the tick continues as if no game
  // ran, which resets the stability and interval times.
  if (settings->auto_cleanup_enabled) {
    auto running = is_library_game_running(context);
    // Returns before due_for_a_check, so an unknown answer does not count as the game having ended
    // and its stable time is kept.
    if (!running) return set_skip(running.error().message);
    game_running = *running;
  }
  {
    std::lock_guard guard(state.lock);
    if (!due_for_a_check(state.fields, *settings, game_running, now)) return;
  }
  auto system = read_system_memory(context.platform);
  if (!system) return set_skip("读取系统内存压力失败");
  if (auto held_back = memory_pressure_hold_back(*system, *settings)) return set_skip(std::move(*held_back));

  {
    std::lock_guard guard(state.lock);
    state.fields.running = true;
  }
  auto report = memory_optimizer_cleanup(context, true, stop);
  // Held until the function returns. set_skip takes this same lock, so last_skip is written
  // directly from here on.
  std::lock_guard guard(state.lock);
  // Cleared ahead of every return below, so a stopped or failed run does not leave the flag set.
  state.fields.running = false;
  if (stop.stop_requested()) return;
  if (!report) {
    // A manual run holds the cleanup: not a failure of the automatic one.
    if (report.error().message.find("正在进行") != std::string::npos) return;
    error_line("自动内存清理未执行: " + report.error().message);
    state.fields.last_skip = report.error().message;
    return;
  }
  // Starts no cooldown, but last_check is already spent, so the next attempt still waits for the
  // interval.
  if (report->outcome == "no_targets") return;
  // The clock is read again because the run itself takes time; the cooldown counts from its end,
  // not from the start of the tick.
  state.fields.last_auto_clean = context.platform.clock.monotonic_ns();
  state.fields.last_skip =
      "最近一次自动清理：" + report->outcome + "，释放 " + format_byte_size(report->working_set_released_bytes);
}

}  // namespace kova::games::memory
