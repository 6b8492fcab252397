#pragma once
// The per-CPU-Set calibration and the status behind "cpu_intelligence": every CPU
// Set measured in turn by one pinned worker, scored, turned into candidates and a
// recommendation, recorded in the history and stored as the profile.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/cpu_intelligence/cpu_records.h"
#include "games/games_context.h"
#include "json/enumeration.h"

namespace kova::games {

inline constexpr const char* kCpuIntelligenceTaskFailed = "CPU 核心画像任务失败: ";
inline constexpr const char* kCalibrationBusy = "核心校准正在进行，请等待当前校准完成";
inline constexpr const char* kCalibrationGameRunning = "检测到游戏正在运行，为避免引入卡顿，请退出游戏后再进行核心校准";
inline constexpr const char* kCalibrationTooFewMeasured = "可完成校准的逻辑处理器少于 2 个";
inline constexpr const char* kCalibrationStoppedByQuit = "应用正在退出，核心校准已停止，本轮结果未保存";

enum class CpuIntelligenceRequest { status, calibrate };

// Delivers one progress event; a failed delivery is the emitter's to ignore.
using CalibrationProgressSink = std::function<void(const CpuCalibrationProgress&)>;

// The CPU Sets severe in at least 2 of the 3 newest rounds of this topology and
// environment that are at most 30 days old; none with fewer than 3 such rounds.
std::set<std::uint32_t> cpu_history_risk_set(const CpuHistoryStore& store, const std::string& topology_fingerprint,
                                             const std::string& environment_fingerprint, std::uint64_t now);

// Appends this run's round to the stored history (the newest five are kept) and
// writes it.
Result<CpuHistoryStore> record_cpu_history_round(GamesContext& context, const std::string& topology_fingerprint,
                                                 std::uint64_t calibrated_at, const std::vector<CpuQuality>& cores);

Result<CpuIntelligenceStatus> cpu_intelligence_status(GamesContext& context);

// Refused while another calibration of this process runs or a library game runs.
// `stop` (the process's ending) ends it within one measurement window; a stopped run
// keeps no part of its rounds: neither the profile nor the history is written.
Result<CpuIntelligenceProfile> run_cpu_calibration(GamesContext& context, const CalibrationProgressSink& emit,
                                                   const std::stop_token& stop = {});

}  // namespace kova::games

namespace kova::json {

template <>
struct Enum<games::CpuIntelligenceRequest> {
  static constexpr std::pair<std::string_view, games::CpuIntelligenceRequest> variants[] = {
      {"status", games::CpuIntelligenceRequest::status}, {"calibrate", games::CpuIntelligenceRequest::calibrate}};
};

}  // namespace kova::json
