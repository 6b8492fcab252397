#pragma once
// The answer of every hardware-tuning action while tuning is paused: only the
// recovery of earlier changes stays.
namespace kova::tuning {

inline constexpr const char* kHardwareTuningPaused =
    "硬件调优实验已暂停并从正式版隔离；仅保留历史恢复能力";

}  // namespace kova::tuning
