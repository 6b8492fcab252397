/*
 * Runs the two baseline tools by handing run_offline_mode one table each: the messages, the parser
 * of the input text, the computation and the JSON encoder of its result. The compare mode parses a
 * set, so even a single analyze report has to be wrapped in a JSON array to be read by it.
 */
#include "tuning/baseline/offline_modes.h"

#include <vector>

#include "tuning/baseline/analysis.h"
#include "tuning/baseline/capture.h"
#include "tuning/baseline/repeatability.h"
#include "tuning/baseline/report.h"

namespace kova::tuning::baseline {
namespace {

using ReportSet = std::vector<BaselineReport>;

Result<BaselineRepeatabilityReport> compare_set(ReportSet reports) {
  return compare_baselines(reports);
}

// The parameter owns its capture and ends with the call, so its samples do not outlive the
// analysis, which only reads them.
Result<BaselineReport> analyze_read(BaselineCapture capture) { return analyze_baseline(capture); }

constexpr OfflineMode<BaselineCapture, BaselineReport> kAnalyzeMode = {
    kBaselineAnalyzeMessages, deserialize_baseline_capture, analyze_read,
    json::encode<BaselineReport>};

constexpr OfflineMode<ReportSet, BaselineRepeatabilityReport> kCompareMode = {
    kBaselineCompareMessages, deserialize_baseline_report_set, compare_set,
    json::encode<BaselineRepeatabilityReport>};

}  // namespace

Result<void> run_hardware_baseline_analyze(platform::FileSystem& files,
                                           const std::string& input_path,
                                           const std::string& output_path) {
  return run_offline_mode(files, kAnalyzeMode, input_path, output_path);
}

Result<void> run_hardware_baseline_compare(platform::FileSystem& files,
                                           const std::string& input_path,
                                           const std::string& output_path) {
  return run_offline_mode(files, kCompareMode, input_path, output_path);
}

}  // namespace kova::tuning::baseline
