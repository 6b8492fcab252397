#pragma once
// What a Google Benchmark run measured, for the benchmarks that judge their figures
// after the run: each benchmark's real time per iteration, by its name, as the console
// prints it.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kova::bench {

class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  // Seconds per iteration of `name`; negative when it did not run.
  double seconds(const std::string& name) const {
    auto found = seconds_.find(name);
    return found == seconds_.end() ? -1 : found->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace kova::bench
