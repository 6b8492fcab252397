#pragma once
// The fixed, deterministic CPU and memory workload a machine is measured under: each
// worker steps its own 64-bit linear congruential generator, folds every output into
// its checksum, checks its state against an independent jump from the seed after
// every batch and at the end, and (with memory checking on) writes and verifies a
// pattern over its own memory block. The run ends at its duration or its stop flag.
#include <atomic>
#include <cstdint>
#include <optional>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "tuning/workload/workload_report.h"

namespace kova::tuning::workload {

inline constexpr std::uint64_t kWorkloadLongestMs = 1'800'000;
inline constexpr std::uint32_t kWorkloadMostWorkers = 64;
inline constexpr std::uint64_t kWorkloadWorkerMemoryLimit = 256ULL << 20;
inline constexpr std::uint64_t kWorkloadMemoryLimit = 512ULL << 20;
inline constexpr std::uint64_t kWorkloadLongestBatchIntervalUs = 100'000;
inline constexpr const char* kBurstPeriodZero = "突发周期必须大于零";
inline constexpr const char* kWorkloadOutOfRange = "工作负载参数超出范围";
inline constexpr const char* kLcgMismatch = "工作负载 LCG 状态与独立跳步计算不一致";
inline constexpr const char* kFinalLcgMismatch = "工作负载最终 LCG 状态校验失败";
inline constexpr const char* kWorkerDied = "工作线程异常退出";
inline constexpr const char* kMemoryPatternMismatch = "工作负载内存模式校验失败";
inline constexpr const char* kInjectedChecksumFault = "注入的 checksum 校验错误";
inline constexpr const char* kInjectedMemoryFault = "注入的内存模式校验错误";

// A fault a run injects on purpose, to exercise what judges its report.
enum class InjectedFault { checksum, memory };

struct WorkloadSettings {
  std::uint64_t duration_ms = 0;
  std::uint32_t workers = 0;
  std::uint64_t memory_bytes_per_worker = 0;
  bool memory_check = false;
  // Burst mode: work for one period, rest for the next, and so on.
  std::optional<std::uint64_t> burst_period_ms;
  std::uint64_t batch_interval_us = 0;
  std::optional<InjectedFault> fault;
};

// While set, the workers sleep a millisecond at a time.
struct PauseControl {
  std::atomic<bool> paused{false};
};

// The run's report, or the settings' refusal.
Result<WorkloadReport> run_fixed_workload(platform::Threads& threads, platform::Clock& clock,
                                          const WorkloadSettings& settings, const std::atomic<bool>& stop,
                                          const PauseControl& pause);

// The generator's state `steps` steps after `seed`, computed by jumping (in about
// 64 squarings), not by stepping.
std::uint64_t lcg_state_after(std::uint64_t seed, std::uint64_t steps);

}  // namespace kova::tuning::workload
