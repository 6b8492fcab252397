/*
 * Keeps the faults armed for named operations and hands them out as calls reach those operations.
 * Arming fills maps keyed by operation name, directly or through arm_from_text; check consumes
 * them in a fixed order: action, crash, throw, failure code. Short writes and read alterations sit
 * in single slots that the take methods empty. One mutex guards it all, and check lets it go while
 * an action runs.
 */
#include "platform/sim/machine/fault_plan.h"

#include <algorithm>
#include <cctype>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace kova::platform::sim {

// Failures of one operation queue up, and a skip counts only once its entry is at the front: codes
// 5 and 6, each armed with skip 1, give pass, 5, pass, 6.
void FaultPlan::fail_next(const std::string& operation, std::uint32_t code, int skip) {
  std::lock_guard lock(mutex_);
  failures_[operation].push_back({code, skip});
}

void FaultPlan::short_write_next(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  short_write_ = bytes;
}

void FaultPlan::alter_next_read(std::function<std::string(std::string)> alter) {
  std::lock_guard lock(mutex_);
  alter_read_ = std::move(alter);
}

void FaultPlan::alter_next_handle_read(std::function<std::string(std::string)> alter, std::string file_name) {
  std::lock_guard lock(mutex_);
  alter_handle_read_ = std::move(alter);
  alter_handle_read_of_ = std::move(file_name);
}

void FaultPlan::crash_at(const std::string& operation, int skip) {
  std::lock_guard lock(mutex_);
  // One crash point per operation: arming it again replaces the count instead of queueing.
  crashes_[operation] = skip;
}

void FaultPlan::throw_at(const std::string& operation, int skip) {
  std::lock_guard lock(mutex_);
  throws_[operation] = skip;
}

void FaultPlan::act_before(const std::string& operation, std::function<void()> action, int skip) {
  std::lock_guard lock(mutex_);
  actions_[operation].push_back({std::move(action), skip});
}

void FaultPlan::clear() {
  std::lock_guard lock(mutex_);
  failures_.clear();
  actions_.clear();
  crashes_.clear();
  throws_.clear();
  short_write_.reset();
  alter_read_.reset();
  // The file name filter may stay: with no alteration armed the take returns nothing either way,
  // and the next arming overwrites it.
  alter_handle_read_.reset();
}

void FaultPlan::arm_from_text(const std::string& spec) {
  std::stringstream items(spec);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item.empty()) continue;
    int skip = 0;
    if (const auto at = item.find('@'); at != std::string::npos) {
      // For "WriteFile=112@1" the skip is 1 and the item shrinks to "WriteFile=112"; text after
      // '@' that is no number gives 0.
      skip = std::atoi(item.c_str() + at + 1);
      item.resize(at);
    }
    if (item.rfind("crash:", 0) == 0) {
      crash_at(item.substr(6), skip);
    } else if (item.rfind("throw:", 0) == 0) {
      throw_at(item.substr(6), skip);
    } else if (const auto eq = item.find('='); eq != std::string::npos) {
      fail_next(item.substr(0, eq), static_cast<std::uint32_t>(std::strtoul(item.c_str() + eq + 1, nullptr, 0)),
                skip);
    }
  }
}

std::optional<std::uint32_t> FaultPlan::check(const std::string& operation) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    if (auto a = actions_.find(operation); a != actions_.end() && !a->second.empty()) {
      auto& first = a->second.front();
      if (first.skip > 0) {
        --first.skip;
      } else {
        // Taken out of the queue before it runs, so an action that reaches the same operation does
        // not start itself again.
        action = std::move(first.run);
        a->second.erase(a->second.begin());
      }
    }
  }
  // Run unlocked: the other program's work may reach the machine's own operations.
  if (action) action();
  // Locked again only now, so a fault the action armed can strike this very call.
  std::lock_guard lock(mutex_);
  if (auto c = crashes_.find(operation); c != crashes_.end()) {
    // _Exit skips destructors and atexit handlers, so nothing is tidied up on the way out.
    if (c->second == 0) std::_Exit(kCrashExitCode);
    --c->second;
  }
  if (auto t = throws_.find(operation); t != throws_.end()) {
    if (t->second == 0) {
      throws_.erase(t);
      throw std::runtime_error("simulated failure escaping " + operation);
    }
    --t->second;
  }
  auto f = failures_.find(operation);
  if (f == failures_.end() || f->second.empty()) return std::nullopt;
  auto& first = f->second.front();
  if (first.skip > 0) {
    --first.skip;
    return std::nullopt;
  }
  const std::uint32_t code = first.code;
  f->second.erase(f->second.begin());
  return code;
}

std::optional<std::size_t> FaultPlan::take_short_write() {
  std::lock_guard lock(mutex_);
  auto out = short_write_;
  short_write_.reset();
  return out;
}

std::optional<std::function<std::string(std::string)>> FaultPlan::take_read_alteration() {
  std::lock_guard lock(mutex_);
  auto out = std::move(alter_read_);
  // A moved-from optional still counts as set; the reset is what makes the alteration single-use.
  alter_read_.reset();
  return out;
}

std::optional<std::function<std::string(std::string)>> FaultPlan::take_handle_read_alteration(
    std::string_view file_name) {
  std::lock_guard lock(mutex_);
  const auto blind = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  // A read of another file leaves the alteration armed; an empty filter matches whichever handle
  // is read first.
  if (!alter_handle_read_of_.empty() && !blind(alter_handle_read_of_, file_name)) return std::nullopt;
  auto out = std::move(alter_handle_read_);
  alter_handle_read_.reset();
  return out;
}

}  // namespace kova::platform::sim
