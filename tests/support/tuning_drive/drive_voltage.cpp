#include "support/tuning_drive/drive_voltage.h"

#include "json/json.h"
#include "tuning/intel_voltage_transaction/replay.h"

namespace kova::testing {
namespace {

json::Value error_answer(const std::string& message) {
  return json::Value::object({{"error", message}});
}

}  // namespace

Result<json::Value> drive_voltage_journal_pending(platform::Platform& platform,
                                                  const json::Value&) {
  return json::Value(
      tuning::voltage::voltage_journal_pending(platform.environment, platform.files));
}

Result<json::Value> drive_recover_voltage_journal(platform::Platform& platform,
                                                  const json::Value&) {
  tuning::HardwareWriteLock lock;
  auto done = tuning::voltage::recover_voltage_journal(platform, lock);
  if (!done) return error_answer(done.error().message);
  return json::Value();
}

Result<json::Value> drive_read_voltage_offsets(platform::Platform& platform, const json::Value&) {
  auto baseline = tuning::collect_platform_baseline(platform);
  if (!baseline) return error_answer(baseline.error().message);
  auto read = tuning::voltage::read_voltage_offsets(platform, baseline->cpu_topology.cpu_sets);
  if (!read) return error_answer(read.error().message);
  return json::encode(*read);
}

}  // namespace kova::testing
