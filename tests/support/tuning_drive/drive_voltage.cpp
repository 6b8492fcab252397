#include "support/tuning_drive/drive_voltage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "json/json.h"
#include "tuning/intel_voltage_transaction/mailbox_rules.h"
#include "tuning/intel_voltage_transaction/replay.h"
#include "tuning/intel_voltage_transaction/voltage_restore_owner.h"

namespace kova::testing {
namespace {

json::Value error_answer(const std::string& message) {
  return json::Value::object({{"error", message}});
}

namespace voltage = tuning::voltage;
using namespace std::chrono_literals;

struct TransactionStep {
  std::uint32_t hold_seconds = 0;
  std::optional<std::uint64_t> stop_after_ms;
  std::optional<bool> cancel;
  std::string sampler;
  static auto json_record() {
    using S = TransactionStep;
    return json::record<S>("voltage_transaction", json::field("hold_seconds", &S::hold_seconds),
                           json::optional_field("stop_after_ms", &S::stop_after_ms),
                           json::optional_field("cancel", &S::cancel),
                           json::field("sampler", &S::sampler));
  }
};

// What the stand-in sees of its sampler: how often the owner's guard read it, and
// whether a reading was hot (the owner then restores at once).
struct SamplerSeen {
  std::atomic<int> readings{0};
  std::atomic<bool> tripped{false};
};

// A sampler at 60 °C, or (hot) at 60 °C for its first reading and 96 °C after.
class DriveSampler : public voltage::SensorSampler {
 public:
  DriveSampler(bool hot, std::shared_ptr<SamplerSeen> seen) : hot_(hot), seen_(std::move(seen)) {}
  std::optional<double> cpu_temperature_c() override {
    const bool trips = seen_->readings.fetch_add(1) > 0 && hot_;
    if (trips) seen_->tripped.store(true);
    return trips ? 96.0 : 60.0;
  }

 private:
  bool hot_;
  std::shared_ptr<SamplerSeen> seen_;
};

// `steps` encoded steps below the words read now, for this machine and backend.
Result<voltage::Journal> journal_below(platform::Platform& platform,
                                       const tuning::PlatformBaseline& baseline,
                                       std::int64_t steps) {
  auto read = voltage::read_voltage_offsets(platform, baseline.cpu_topology.cpu_sets);
  if (!read) return std::unexpected(read.error());
  const auto original = static_cast<std::uint32_t>(read->core.raw_response);
  const auto moved = static_cast<std::uint32_t>(voltage::offset_steps(original) - steps);
  return voltage::Journal{voltage::kVoltageJournalSchema,
                          voltage::current_voltage_backend_identity(),
                          voltage::hardware_key_from_baseline(baseline),
                          original,
                          (original & 0x1FFFFF) | ((moved & 0x7FF) << 21),
                          static_cast<std::uint32_t>(read->ring.raw_response)};
}

// Moves the machine clock to `until_ns` a slice at a time, giving the owner's guard
// a pass at each slice (bounded). It stops moving once the owner has ended or is
// about to restore after a hot reading: a restore's busy wait runs on this clock.
void hold_for(platform::Clock& clock, const voltage::VoltageRestoreOwner& owner,
              const SamplerSeen& seen, std::uint64_t until_ns) {
  auto settled = [&] { return owner.ended() || seen.tripped.load(); };
  while (!settled()) {
    const std::uint64_t now = clock.monotonic_ns();
    if (now >= until_ns) return;
    const int before = seen.readings.load();
    clock.sleep_for(std::chrono::nanoseconds(std::min<std::uint64_t>(until_ns - now, 250'000'000)));
    for (int i = 0; i < 200 && seen.readings.load() == before && !settled(); ++i)
      std::this_thread::sleep_for(5ms);
  }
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

namespace kova::testing {

Result<json::Value> drive_voltage_transaction(TuningDrive& drive, const json::Value& step) {
  auto input = json::decode<TransactionStep>(step);
  if (!input) return std::unexpected(input.error());
  if (input->sampler != "pass" && input->sampler != "hot" && input->sampler != "none")
    return fail("\"sampler\" 应为 \"pass\"、\"hot\" 或 \"none\"");
  const json::Value* given = step.find("journal");
  if (given == nullptr) return fail("缺少 \"journal\"");
  platform::Platform& p = drive.platform;
  auto pending = [&p] { return voltage::voltage_journal_pending(p.environment, p.files); };
  auto refused = [&](const std::string& message) {
    return json::Value::object({{"error", message}, {"journal_pending", pending()}});
  };

  const tuning::HardwareWriteGuard held(drive.lock.mutex);
  auto baseline = tuning::collect_platform_baseline(p);
  if (!baseline) return refused(baseline.error().message);
  Result<voltage::Journal> journal = given->as_i64() ? journal_below(p, *baseline, *given->as_i64())
                                                     : json::decode<voltage::Journal>(*given);
  if (!journal) return refused(journal.error().message);
  const auto processor = voltage::choose_mailbox_processor(baseline->cpu_topology.cpu_sets);
  if (!processor) return refused(voltage::kNoProcessor);

  auto seen = std::make_shared<SamplerSeen>();
  voltage::VoltageTransactionContext context{p, drive.writer};
  if (input->sampler != "none") {
    const bool hot = input->sampler == "hot";
    context.open_sampler = [hot, seen]() -> Result<std::unique_ptr<voltage::SensorSampler>> {
      return std::make_unique<DriveSampler>(hot, seen);
    };
  }
  auto cancel = std::make_shared<std::atomic<bool>>(input->cancel.value_or(false));
  auto owner = voltage::start_voltage_restore_owner(context, *processor, *journal,
                                                    voltage::hardware_key_from_baseline(*baseline),
                                                    input->hold_seconds, cancel);
  if (!owner) return refused(owner.error().message);

  if (const json::Value* request = step.find("during_hold")) {
    auto changed = json::parse(drive.control(json::write_compact(*request)));
    if (!changed || changed->find("error") != nullptr)
      return fail("during_hold: " + (changed ? json::write_compact(*changed) : "?"));
  }
  const std::uint64_t until_ns = input->stop_after_ms
                                     ? p.clock.monotonic_ns() + *input->stop_after_ms * 1'000'000
                                     : owner->restore_deadline_ns();
  hold_for(p.clock, *owner, *seen, until_ns);
  if (!input->stop_after_ms || seen->tripped.load())
    for (int i = 0; i < 1000 && !owner->ended(); ++i) std::this_thread::sleep_for(5ms);
  auto finished = voltage::finish_voltage_transaction(std::move(*owner));
  if (!finished) return refused(finished.error().message);
  return json::Value::object({{"completed", *finished}, {"journal_pending", pending()}});
}

}  // namespace kova::testing
