/*
 * Holds a timer-resolution request for this process and keeps it in step with the saved
 * configuration. Turning the tweak on or off and saving a custom target take the same path: take
 * the operation guard, load the configuration, change the live request, save, and put the earlier
 * request back if the save fails. Start-up uses the guard but saves nothing, and exit only drops
 * the request. Probing and verifying compare the owned request in the shared timer state with the
 * effective target, without the guard. Targets are milliseconds in the configuration and 100-ns
 * units in requests.
 */
#include "tweaks/measured/timer_precision.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "tweaks/measured/timer_config.h"
#include "tweaks/measured/timer_resolution.h"
#include "tweaks/tweak_definitions.h"
#include "tweaks/tweak_values.h"

namespace kova::tweaks {
namespace {

// Ten thousand 100-ns units make a millisecond: 5000 gives 0.5 and 156250 gives 15.625.
double to_ms(std::uint32_t value) { return value / 10000.0; }

// An absent number stays distinct from 0, which check_timer_apply_ready relies on when it tests
// is_number().
json::Value optional_number(const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(); }

// Puts the request back as it was before an operation whose save failed.
void put_back(TweakContext& context, const OwnedTimerSnapshot& before) {
  (void)replace_timer_request(context.platform, context.state.timer, before.owned, before.value);
}

// The validated target (100-ns units) of an effective target, against the machine's range.
Result<std::uint32_t> quantised_target(TweakContext& context, double target_ms) {
  // The bounds are queried for each target, and finest() and coarsest() sort them, so the check
  // holds whichever way round the system reports them.
  auto range = query_timer_resolution(context.platform);
  if (!range) return fail(range.error());
  return validate_timer_target(target_ms, to_ms(range->finest()), to_ms(range->coarsest()));
}

// Keeps only a reference, so the context must outlive the tweak. The request and the configuration
// belong to the context and are also changed by the free functions below.
class TimerPrecisionTweak final : public Tweak {
 public:
  explicit TimerPrecisionTweak(TweakContext& context) : context_(context) {}
  const TweakDefinition& definition() const override { return *find_tweak_definition(kTimerPrecisionId); }

  Result<TweakProbe> probe() override {
    auto state = read_timer_precision_state(context_);
    if (!state) return fail(state.error());
    const OwnedTimerSnapshot owned = read_owned_timer_request(context_.state.timer);
    // The system's current resolution is not considered here, because another process may have
    // caused it. The difference must stay under 100 units (0.01 ms): for a target of 0.5 ms an
    // owned 5099 counts as applied and 5100 does not.
    const bool applied =
        state->target_ms && owned.owned &&
        std::llabs(std::llround(*state->target_ms * 10000.0) - static_cast<long long>(owned.value)) < 100;
    auto view = serialize_timer_config_view(*state);
    if (!view) return fail(view.error());
    // A target that is missing or out of range does not fail the probe; the reason travels in the
    // view as "apply_hint".
    auto ready = check_timer_apply_ready(*view);
    view->push("apply_ready", ready.has_value());
    view->push("apply_hint", ready ? json::Value() : json::Value(ready.error().message));
    // Rounding undoes the division in to_ms, so the whole number of units comes back even if the
    // product lands just below it.
    const json::Value original = json::Value::map(
        {{"current_100ns", static_cast<std::uint64_t>(std::llround(state->current_ms * 10000.0))},
         {"current_ms", state->current_ms}});
    return TweakProbe{original, std::move(*view), applied};
  }

  Result<void> apply() override {
    // The guard lives until the method returns, so the request and the file change as one
    // operation. A second operation is refused at once instead of waiting.
    auto guard = begin_timer_operation(context_.state.timer, "启用");
    if (!guard) return fail(guard.error());
    auto config = load_timer_config(context_);
    if (!config) return fail(config.error());
    auto target = effective_timer_target(context_, *config);
    if (!target) return fail("尚无计时器目标值，请先扫描或在齿轮设置中输入参数");
    // Validated before anything is changed, so a bad target leaves both the request and the file
    // alone.
    auto v = quantised_target(context_, target->target_ms);
    if (!v) return fail(v.error());
    const OwnedTimerSnapshot before = read_owned_timer_request(context_.state.timer);
    if (auto replaced = replace_timer_request(context_.platform, context_.state.timer, true, *v); !replaced)
      return replaced;
    config->enabled = true;
    // The rounded value is saved, not the one entered: 0.50004 ms becomes 5000 units and is stored
    // as 0.5. This also fixes a scanned target in the configuration, where it takes precedence
    // over later scans.
    config->target_ms = to_ms(*v);
    config->source = target->source;
    // Without the rollback a failed save would leave a live request that the file does not know
    // about, and the next start would not repeat it.
    if (auto saved = save_timer_config(context_, *config); !saved) {
      put_back(context_, before);
      return fail(saved.error());
    }
    return {};
  }

  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    return with_rollback(apply());
  }

  // Having no target is an answer of false, while a failed read or query is an error.
  Result<bool> verify_applied() override {
    auto config = load_timer_config(context_);
    if (!config) return fail(config.error());
    auto target = effective_timer_target(context_, *config);
    if (!target) return false;
    auto v = quantised_target(context_, target->target_ms);
    if (!v) return fail(v.error());
    auto now = query_timer_resolution(context_.platform);
    if (!now) return fail(now.error());
    const OwnedTimerSnapshot owned = read_owned_timer_request(context_.state.timer);
    // Allows 0.01 ms of slack, so 5000 gives a limit of 5100. The cap keeps a value near the
    // 32-bit maximum from wrapping round to a tiny limit.
    const std::uint32_t limit = *v > std::numeric_limits<std::uint32_t>::max() - 100 ? std::numeric_limits<std::uint32_t>::max() : *v + 100;
    // The owned value must match exactly, but the system may run finer than asked, since another
    // process can request a smaller interval.
    return owned.owned && owned.value == *v && now->current <= limit;
  }

  // The snapshot is not needed: reverting means dropping this process's own request, after which
  // the system settles on what other processes ask for.
  Result<void> restore_snapshot(const json::Value&) override {
    auto guard = begin_timer_operation(context_.state.timer, "关闭");
    if (!guard) return fail(guard.error());
    // The configuration first: a read that fails leaves the request and the saved
    // "enabled" as they are, rather than a released timer the next start sets again.
    auto config = load_timer_config(context_);
    if (!config) return fail(config.error());
    const OwnedTimerSnapshot before = read_owned_timer_request(context_.state.timer);
    if (auto released = replace_timer_request(context_.platform, context_.state.timer, false, 0); !released)
      return released;
    // Only the flag changes. The target and its source stay saved, so a later apply uses them
    // again.
    config->enabled = false;
    if (auto saved = save_timer_config(context_, *config); !saved) {
      put_back(context_, before);
      return fail(saved.error());
    }
    return {};
  }

  Result<void> validate_snapshot(const json::Value& original) override {
    const json::Value* v = original.find("current_100ns");
    if (!v || !v->as_u64()) return fail("计时器快照缺少 current_100ns");
    return {};
  }
  bool supports_default_reset() const override { return false; }
  Result<void> reset_to_default() override { return refuse_default_reset(kTimerPrecisionId); }

 private:
  TweakContext& context_;
};

}  // namespace

Result<TimerPrecisionState> read_timer_precision_state(TweakContext& context) {
  auto config = load_timer_config(context);
  if (!config) return fail(config.error());
  auto range = query_timer_resolution(context.platform);
  if (!range) return fail(range.error());
  TimerPrecisionState state;
  state.enabled = config->enabled;
  if (auto target = effective_timer_target(context, *config)) {
    state.target_ms = target->target_ms;
    state.source = target->source;
  } else {
    // Reached when neither the configuration nor the scan summary has a target; target_ms then
    // stays empty.
    state.source = "unset";
  }
  const OwnedTimerSnapshot owned = read_owned_timer_request(context.state.timer);
  if (owned.owned) state.owned_ms = to_ms(owned.value);
  state.scan_ms = load_scanned_best_ms(context);
  state.min_ms = to_ms(range->finest());
  state.max_ms = to_ms(range->coarsest());
  state.current_ms = to_ms(range->current);
  return state;
}

Result<json::Value> serialize_timer_config_view(const TimerPrecisionState& state) {
  return json::Value::map({{"enabled", state.enabled},
                           {"target_ms", optional_number(state.target_ms)},
                           {"source", state.source},
                           {"min_ms", state.min_ms},
                           {"max_ms", state.max_ms},
                           {"current_ms", state.current_ms},
                           {"owned_ms", optional_number(state.owned_ms)},
                           {"scan_ms", optional_number(state.scan_ms)}});
}

// Works on the serialized view alone, without querying the system, so the range is the one read
// when the view was built. A missing key and a null are treated alike.
Result<std::uint32_t> check_timer_apply_ready(const json::Value& view) {
  const json::Value* target = view.find("target_ms");
  if (!target || !target->is_number()) return fail("尚无有效计时器目标值，请先扫描或在参数设置中输入");
  const json::Value* min = view.find("min_ms");
  const json::Value* max = view.find("max_ms");
  if (!min || !min->is_number() || !max || !max->is_number()) return fail("计时器合法范围未确认");
  return validate_timer_target(*target->as_f64(), *min->as_f64(), *max->as_f64());
}

Result<TimerPrecisionState> save_timer_precision_config(TweakContext& context, double target_ms) {
  auto guard = begin_timer_operation(context.state.timer, "保存参数");
  if (!guard) return fail(guard.error());
  auto v = quantised_target(context, target_ms);
  if (!v) return fail(v.error());
  auto config = load_timer_config(context);
  if (!config) return fail(config.error());
  const OwnedTimerSnapshot before = read_owned_timer_request(context.state.timer);
  // While disabled, only the file changes. If that save fails, put_back finds the request already
  // as it was and makes no system call.
  if (config->enabled) {
    if (auto replaced = replace_timer_request(context.platform, context.state.timer, true, *v); !replaced)
      return fail(replaced.error());
  }
  config->target_ms = to_ms(*v);
  config->source = "custom";
  if (auto saved = save_timer_config(context, *config); !saved) {
    put_back(context, before);
    return fail(saved.error());
  }
  // The guard is still held here, which works because reading the state does not take it.
  return read_timer_precision_state(context);
}

Result<bool> reapply_timer_at_startup(TweakContext& context) {
  auto guard = begin_timer_operation(context.state.timer, "启动重应用");
  if (!guard) return fail(guard.error());
  auto config = load_timer_config(context);
  if (!config) return fail(config.error());
  // Disabled is a normal outcome and gives false; enabled without a usable target is an error.
  if (!config->enabled) return false;
  auto target = effective_timer_target(context, *config);
  if (!target) return fail("计时器已标记启用，但没有可用目标值");
  auto v = quantised_target(context, target->target_ms);
  if (!v) return fail(v.error());
  if (auto replaced = replace_timer_request(context.platform, context.state.timer, true, *v); !replaced)
    return fail(replaced.error());
  return true;
}

// Takes no operation guard, so a running operation cannot turn it away, though it waits for the
// request lock. The saved "enabled" is untouched, which lets the next start make the request
// again.
Result<void> release_timer_at_exit(TweakContext& context) {
  return replace_timer_request(context.platform, context.state.timer, false, 0);
}

std::unique_ptr<Tweak> make_timer_precision_tweak(TweakContext& context) {
  return std::make_unique<TimerPrecisionTweak>(context);
}

}  // namespace kova::tweaks
