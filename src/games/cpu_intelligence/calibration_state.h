#pragma once
// The process's one CPU calibration slot: a second calibration is refused, not
// queued, and a status read while one measures says so, with the last progress it
// reported and, afterwards, how it ended.
#include <mutex>
#include <optional>
#include <string>

#include "games/cpu_intelligence/cpu_records.h"

namespace kova::games {

class CpuCalibrationSlot {
 public:
  // One calibration for as long as it holds the slot; `held()` is false when another
  // one measures. Ending without `finish` (an abnormal end) keeps the last outcome.
  class Claim {
   public:
    explicit Claim(CpuCalibrationSlot& slot) : slot_(slot) {
      std::lock_guard lock(slot_.mutex_);
      held_ = !slot_.status_.running;
      slot_.status_.running = true;
    }
    ~Claim() {
      if (!held_) return;
      std::lock_guard lock(slot_.mutex_);
      slot_.status_.running = false;
      slot_.status_.progress.reset();
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    bool held() const { return held_; }

    void progress(const CpuCalibrationProgress& progress) {
      std::lock_guard lock(slot_.mutex_);
      slot_.status_.progress = progress;
    }
    // The run's end: none, or the message it failed with.
    void finish(std::optional<std::string> error) {
      std::lock_guard lock(slot_.mutex_);
      ++slot_.status_.finished_runs;
      slot_.status_.last_error = std::move(error);
    }

   private:
    CpuCalibrationSlot& slot_;
    bool held_ = false;
  };

  CpuCalibrationRunStatus status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }
  bool running() const { return status().running; }

 private:
  mutable std::mutex mutex_;
  CpuCalibrationRunStatus status_;
};

}  // namespace kova::games
