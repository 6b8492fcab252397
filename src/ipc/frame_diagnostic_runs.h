#pragma once
// The long-frame diagnostics of the process: the kept end of the last one, and while
// one runs, its length and how long it has run, so that a page reloaded during it
// counts the capture on from where it stands and then shows its report.
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/result.h"
#include "json/json.h"
#include "measure/kept_outcome.h"

namespace kova::ipc {

class FrameDiagnosticRuns {
  struct Current {
    std::uint8_t seconds = 0;
    std::uint64_t started_ns = 0;
  };

  // Marks the running one for the life of a run; set before the run counts as
  // running and cleared after it no longer does.
  class Mark {
   public:
    Mark(FrameDiagnosticRuns& runs, Current current) : runs_(runs) {
      std::lock_guard lock(runs_.mutex_);
      runs_.current_ = current;
    }
    ~Mark() {
      std::lock_guard lock(runs_.mutex_);
      runs_.current_.reset();
    }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

   private:
    FrameDiagnosticRuns& runs_;
  };

 public:
  // One diagnostic, from when it holds the frame-sampling flag.
  class Run {
   public:
    Run(FrameDiagnosticRuns& runs, std::uint8_t seconds, std::uint64_t started_ns)
        : mark_(runs, {seconds, started_ns}), run_(runs.kept_) {}
    void finish(const Result<json::Value>& outcome) { run_.finish(outcome); }

   private:
    Mark mark_;
    measure::KeptOutcome<json::Value>::Run run_;
  };

  // The kept outcome's members, then "duration_seconds" and "elapsed_ms" of the
  // running one (null when none runs).
  json::Value status(std::uint64_t now_ns) const {
    json::Value answer = json::encode(kept_.status());
    std::optional<Current> current;
    {
      std::lock_guard lock(mutex_);
      current = current_;
    }
    answer.push("duration_seconds", current ? json::Value(current->seconds) : json::Value(nullptr));
    answer.push("elapsed_ms", current ? json::Value((now_ns - current->started_ns) / 1'000'000) : json::Value(nullptr));
    return answer;
  }

 private:
  measure::KeptOutcome<json::Value> kept_;
  mutable std::mutex mutex_;
  std::optional<Current> current_;
};

}  // namespace kova::ipc
