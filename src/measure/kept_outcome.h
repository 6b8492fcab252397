#pragma once
// A long measurement a page starts and the process keeps the end of: whether one
// runs and what the last finished one ended with. A page reloaded while a run goes
// on follows it to its end through this, and a fresh page shows the last outcome,
// which stays until the tool exits.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/record.h"

namespace kova::measure {

template <class Report>
struct TaskStatus {
  bool running = false;
  std::uint64_t finished_runs = 0;
  std::optional<Report> last_report;
  std::optional<std::string> last_error;

  static auto json_record() {
    using namespace json;
    using S = TaskStatus<Report>;
    return record<S>("TaskStatus", field("running", &S::running),
                     field("finished_runs", &S::finished_runs),
                     field("last_report", &S::last_report), field("last_error", &S::last_error));
  }
};

template <class Report>
class KeptOutcome {
 public:
  // One run, from when it holds its task's claim: a refused call makes none. Ending
  // without `finish` (an abnormal end) leaves the last outcome as it was.
  class Run {
   public:
    explicit Run(KeptOutcome& kept) : kept_(kept) {
      std::lock_guard lock(kept_.mutex_);
      kept_.status_.running = true;
    }
    ~Run() {
      std::lock_guard lock(kept_.mutex_);
      kept_.status_.running = false;
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void finish(const Result<Report>& outcome) {
      std::lock_guard lock(kept_.mutex_);
      TaskStatus<Report>& status = kept_.status_;
      status.running = false;
      ++status.finished_runs;
      status.last_report = outcome ? std::optional<Report>(*outcome) : std::nullopt;
      status.last_error =
          outcome ? std::nullopt : std::optional<std::string>(outcome.error().message);
    }

   private:
    KeptOutcome& kept_;
  };

  TaskStatus<Report> status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }

 private:
  mutable std::mutex mutex_;
  TaskStatus<Report> status_;
};

}  // namespace kova::measure
