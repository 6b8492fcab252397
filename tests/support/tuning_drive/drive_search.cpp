#include "support/tuning_drive/drive_search.h"

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
#include "tuning/baseline/report.h"
#include "tuning/platform_recommendations.h"
#include "tuning/search_session.h"

namespace kova::testing {
namespace {

struct DrivePlatform {
  tuning::CpuVendor vendor = tuning::CpuVendor::other;
  std::vector<std::uint8_t> efficiency_classes;
  static auto json_record() {
    return json::record<DrivePlatform>(
        "platform", json::field("vendor", &DrivePlatform::vendor),
        json::field("efficiency_classes", &DrivePlatform::efficiency_classes));
  }
};

struct DriveBaseline {
  std::string run_id;
  tuning::baseline::BaselineStatus status = tuning::baseline::BaselineStatus::valid;
  static auto json_record() {
    return json::record<DriveBaseline>("baseline", json::field("run_id", &DriveBaseline::run_id),
                                       json::field("status", &DriveBaseline::status));
  }
};

struct RecommendationStep {
  DrivePlatform platform;
  DriveBaseline baseline;
  static auto json_record() {
    return json::record<RecommendationStep>("platform_recommendations",
                                            json::field("platform", &RecommendationStep::platform),
                                            json::field("baseline", &RecommendationStep::baseline));
  }
};

struct ResumeStep {
  std::string checkpoint;
  static auto json_record() {
    return json::record<ResumeStep>("search_resume",
                                    json::field("checkpoint", &ResumeStep::checkpoint));
  }
};

}  // namespace

Result<json::Value> drive_platform_recommendations(const json::Value& step) {
  auto input = json::decode<RecommendationStep>(step);
  if (!input) return std::unexpected(input.error());
  const auto constraints =
      tuning::build_domain_constraints(input->platform.vendor, input->platform.efficiency_classes);
  // Through the report's own text, so the answer is what the report file would hold.
  return json::parse(tuning::serialize_recommendation_report(tuning::build_tuning_recommendations(
      constraints, input->baseline.run_id, input->baseline.status)));
}

Result<json::Value> drive_search_resume(const json::Value& step) {
  auto input = json::decode<ResumeStep>(step);
  if (!input) return std::unexpected(input.error());
  auto session = tuning::resume_search_session(input->checkpoint);
  if (!session) return json::Value::object({{"error", session.error().message}});
  return json::encode(*session);
}

}  // namespace kova::testing
