#pragma once
// A game's runtime policy: what is done to the game's process while it runs. One
// JSON form serves the stored document, the commands' answers and the save request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/policy/creation_time.h"
#include "json/record.h"

namespace kova::games {

inline constexpr std::uint32_t kRuntimePolicyVersion = 3;

// A thread the user confirmed after a thread analysis. Retired: it is refused on
// save and appears only in requests and older documents.
struct RuntimeThreadSelection {
  std::string analysis_id;
  std::uint32_t pid = 0;
  CreationTime process_creation_time;
  std::uint32_t tid = 0;
  CreationTime thread_creation_time;
  std::uint64_t confirmed_at = 0;

  bool operator==(const RuntimeThreadSelection&) const = default;

  static auto json_record() {
    using S = RuntimeThreadSelection;
    return json::record<S>("RuntimeThreadSelection", json::field("analysis_id", &S::analysis_id),
                           json::field("pid", &S::pid),
                           json::field("process_creation_time", &S::process_creation_time),
                           json::field("tid", &S::tid),
                           json::field("thread_creation_time", &S::thread_creation_time),
                           json::field("confirmed_at", &S::confirmed_at));
  }
};

struct RuntimePolicy {
  std::uint32_t schema_version = kRuntimePolicyVersion;
  std::uint64_t revision = 0;
  bool enabled = true;
  std::string game_id;
  std::string process_priority;
  std::string io_priority;
  std::string gpu_priority;
  std::string thread_mode;
  std::optional<RuntimeThreadSelection> thread_selection;
  std::string core_selection_mode;
  std::string core_schedule_mode;
  std::vector<std::uint32_t> cpu_set_ids;
  bool disable_fullscreen_optimizations = false;
  bool game_memory_priority_enabled = true;
  std::string game_memory_priority = "p5";
  std::string core_isolation_mode;
  std::uint8_t isolation_physical_cores = 2;
  std::string policy_source;
  std::uint64_t updated_at = 0;

  bool operator==(const RuntimePolicy&) const = default;

  static auto json_record() {
    using P = RuntimePolicy;
    using json::field;
    using json::field_or;
    return json::record<P>(
        "RuntimePolicy", field_or("schema_version", &P::schema_version, kRuntimePolicyVersion),
        field_or("revision", &P::revision, 0), field_or("enabled", &P::enabled, true),
        field("game_id", &P::game_id), field("process_priority", &P::process_priority),
        field("io_priority", &P::io_priority), field("gpu_priority", &P::gpu_priority),
        field("thread_mode", &P::thread_mode),
        field_or("thread_selection", &P::thread_selection, std::nullopt),
        field("core_selection_mode", &P::core_selection_mode),
        field("core_schedule_mode", &P::core_schedule_mode), field("cpu_set_ids", &P::cpu_set_ids),
        field_or("disable_fullscreen_optimizations", &P::disable_fullscreen_optimizations, false),
        json::aliased(field_or("game_memory_priority_enabled", &P::game_memory_priority_enabled, true),
                      "memory_priority_enabled"),
        field_or("game_memory_priority", &P::game_memory_priority, std::string("p5")),
        field_or("core_isolation_mode", &P::core_isolation_mode, std::string()),
        field_or("isolation_physical_cores", &P::isolation_physical_cores, 2),
        field("policy_source", &P::policy_source), field("updated_at", &P::updated_at));
  }
};

// The stored document's text: every key in order, pretty-printed.
std::string serialize_runtime_policy(const RuntimePolicy& policy);
// The commands' answer: the same keys, compact.
std::string encode_runtime_policy_reply(const RuntimePolicy& policy);
// Reads a policy from a value as the documents and requests give it; the message
// is the decoder's, without positions (the caller adds its own prefix).
Result<RuntimePolicy> runtime_policy_from_value(const json::Value& value);

}  // namespace kova::games
