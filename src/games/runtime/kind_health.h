#pragma once
// The health check every maintained kind shares: when a tracked instance is read
// again (30 s after a check that found the target, 5 s otherwise), and what a read
// means: the target in place, a value the tool has no original for (never taken
// over), or a drift of the tool's own value, which the re-assert limiter turns into
// waiting, a rewrite due or contention.
#include <cstdint>

#include "games/runtime/kind_state.h"
#include "games/runtime/write_attempts.h"

namespace kova::games::runtime {

// Whether the instance is due for a read at `now`; a due one counts as checked.
template <class Instance>
bool take_health_check(Instance& instance, std::uint64_t now) {
  constexpr std::uint64_t kStableCheckSeconds = 30;
  constexpr std::uint64_t kDriftCheckSeconds = 5;
  const std::uint64_t age = now > instance.last_check ? now - instance.last_check : 0;
  if (age < (instance.stable ? kStableCheckSeconds : kDriftCheckSeconds)) return false;
  instance.last_check = now;
  return true;
}

// The instance after a read that found `current`.
template <class Instance, class Value>
void judge_health_read(Instance& instance, Value current, std::uint64_t now) {
  instance.current = current;
  if (current == instance.target) {
    instance.stable = true;
    instance.window.drift_since.reset();
    instance.phase = instance.applied_by_tool ? phase::kApplied : phase::kAlreadyTarget;
    instance.detail.reset();
    instance.rewrite_due = 0;
    return;
  }
  instance.stable = false;
  if (!instance.applied_by_tool) {
    instance.phase = phase::kExternalOwner;
    instance.detail = "当前值已被外部设置，工具没有原始快照，不接管";
    return;
  }
  const ReassertDecision decision = decide_reassert(instance.window, now);
  switch (decision.kind) {
    case ReassertDecision::Kind::wait:
      instance.phase = phase::kDriftPending;
      instance.detail = "检测到漂移，等待 5 秒复核后再决定是否重写";
      instance.rewrite_due = 0;
      break;
    case ReassertDecision::Kind::reassert:
      instance.phase = phase::kExternalOwner;
      instance.detail = "复核确认目标已漂移，准备限频重申";
      instance.rewrite_due = now;
      break;
    case ReassertDecision::Kind::contended:
      instance.phase = phase::kContended;
      instance.detail = "检测到持续外部竞争，已暂停重写，稍后再复核";
      instance.rewrite_due = decision.contended_until;
      break;
  }
}

}  // namespace kova::games::runtime
