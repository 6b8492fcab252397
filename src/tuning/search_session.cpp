#include "tuning/search_session.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace kova::tuning {
namespace {

bool all_finite(const SearchConfig& c) {
  for (double v :
       {c.stock_floor, c.lower_bound, c.upper_bound, c.coarse_step, c.fine_step, c.safety_margin}) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// The candidate within the tolerance of `bound`, clamped to it; NaN never is.
std::optional<double> within_bound(double next, double bound) {
  if (std::isnan(next) || !(next <= bound + kSearchBoundTolerance)) return std::nullopt;
  return std::min(next, bound);
}

void finish(SearchSession& session, SearchStatus status) {
  session.status = status;
  session.current_candidate.reset();
  if (session.best_passed) {
    const double margin = *session.best_passed - session.config.safety_margin;
    session.recommended_value = std::isnan(margin) ? session.config.stock_floor
                                                   : std::max(session.config.stock_floor, margin);
  }
}

void pass_step(SearchSession& session, double candidate, double score) {
  if (!session.best_score || score > *session.best_score) {
    session.best_score = score;
    session.best_passed = candidate;
  }
  session.consecutive_failures = 0;
  const SearchConfig& config = session.config;
  const bool fine = session.phase == SearchPhase::fine;
  if (auto next = within_bound(candidate + (fine ? config.fine_step : config.coarse_step),
                               session.upper_bound)) {
    session.current_candidate = *next;
    return;
  }
  if (!fine) {
    session.phase = SearchPhase::fine;
    const double coarse_end = candidate + config.coarse_step;
    if (!std::isnan(coarse_end)) session.upper_bound = std::min(session.upper_bound, coarse_end);
    if (auto next = within_bound(candidate + config.fine_step, session.upper_bound)) {
      session.current_candidate = *next;
      return;
    }
  }
  finish(session, SearchStatus::complete);
}

void failure_step(SearchSession& session, double candidate) {
  session.consecutive_failures += 1;
  // The fuse comes before the bound moves: a tripping failure keeps bound and phase.
  if (session.consecutive_failures >= session.config.max_consecutive_failures) {
    finish(session, SearchStatus::tripped);
    return;
  }
  session.upper_bound =
      std::isnan(session.upper_bound) ? candidate : std::min(candidate, session.upper_bound);
  double next = candidate - session.config.fine_step;
  if (session.phase == SearchPhase::coarse) {
    // One coarse step back, then climb again in fine steps.
    session.phase = SearchPhase::fine;
    next = candidate - session.config.coarse_step;
  }
  const double floor = session.config.stock_floor;
  if (floor > next) {
    finish(session, SearchStatus::complete);
    return;
  }
  session.current_candidate = std::isnan(next) ? floor : std::max(floor, next);
}

}  // namespace

Result<void> validate_search_config(const SearchConfig& c) {
  if (!all_finite(c)) return fail(kSearchNonFinite);
  if (c.stock_floor < 0 || c.stock_floor > c.lower_bound || c.lower_bound > c.upper_bound ||
      c.coarse_step <= 0 || c.fine_step <= 0 || c.fine_step > c.coarse_step ||
      c.safety_margin < 0 || c.max_attempts == 0 || c.max_consecutive_failures == 0)
    return fail(kSearchOutOfRange);
  return {};
}

Result<SearchSession> start_search_session(const SearchConfig& config) {
  if (auto valid = validate_search_config(config); !valid) return std::unexpected(valid.error());
  // The lower bound rounded up to a whole coarse step; not clamped to the upper bound.
  double first = std::ceil(config.lower_bound / config.coarse_step) * config.coarse_step;
  if (std::isnan(first) || first < config.lower_bound) first = config.lower_bound;
  SearchSession session;
  session.config = config;
  session.current_candidate = first;
  session.upper_bound = config.upper_bound;
  return session;
}

Result<void> accept_search_outcome(SearchSession& session, EvaluationOutcome outcome) {
  if (session.status != SearchStatus::running) return fail("搜索会话当前不可接受结果");
  if (!session.current_candidate) return fail("搜索会话缺少当前候选值");
  // The attempt fuse trips on the outcome after the last allowed one, unrecorded.
  if (session.attempts >= session.config.max_attempts) {
    finish(session, SearchStatus::tripped);
    return {};
  }
  const double candidate = *session.current_candidate;
  session.attempts += 1;
  session.history.push_back({session.attempts, candidate, outcome});
  std::visit(
      [&](const auto& o) {
        using O = std::remove_cvref_t<decltype(o)>;
        if constexpr (std::is_same_v<O, evaluation::Passed>) {
          pass_step(session, candidate, o.score);
        } else if constexpr (std::is_same_v<O, evaluation::Failed>) {
          failure_step(session, candidate);
        } else if constexpr (std::is_same_v<O, evaluation::Interrupted>) {
          session.status = SearchStatus::paused;
        } else {
          finish(session, SearchStatus::halted);
        }
      },
      outcome);
  return {};
}

std::string checkpoint_search_session(const SearchSession& session) {
  return json::to_pretty(session);
}

Result<SearchSession> resume_search_session(std::string_view checkpoint) {
  auto session = json::decode_text<SearchSession>(checkpoint);
  if (!session) return std::unexpected(session.error());
  if (session->schema_version != 1) return fail("不支持的搜索 checkpoint 版本");
  if (auto valid = validate_search_config(session->config); !valid)
    return std::unexpected(valid.error());
  if (session->attempts != session->history.size()) return fail("checkpoint 尝试次数与历史不一致");
  if (session->status != SearchStatus::paused) return fail("只有暂停会话才能恢复");
  session->status = SearchStatus::running;
  return session;
}

}  // namespace kova::tuning
