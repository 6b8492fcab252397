/*
 * Keeps each game's policy as one JSON document and brings what is read or saved to a common form
 * before validating it. Loading checks the version, fills in and migrates older fields, validates,
 * and writes the document back when its checks find it outdated. Saving normalises and validates
 * too, then tests the CPU plan against the machine and loads the stored document for its revision,
 * so a stored document that cannot be loaded also blocks the save.
 */
#include "games/policy/policy_store.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/sort_unique.h"
#include "core/text.h"
#include "games/game_id.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/presence.h"
#include "storage/file_removal.h"

namespace kova::games {
namespace {

// One checked text field: the label for the message, a pointer to the member, and the allowed
// values. Six slots fit the longest list, that of the memory priority.
struct Vocabulary {
  const char* label;
  std::string RuntimePolicy::*field;
  std::array<std::string_view, 6> values;  // unused slots are empty
};

bool in_vocabulary(const Vocabulary& v, const RuntimePolicy& policy) {
  const std::string& value = policy.*v.field;
  // Shorter lists leave empty slots in the array, so an empty value would match one of them; it is
  // refused before the search.
  return !value.empty() && std::find(v.values.begin(), v.values.end(), value) != v.values.end();
}

// Stops at the first field outside its list, so the order of the table decides which message comes
// back.
Result<void> check_vocabulary(std::initializer_list<Vocabulary> table, const RuntimePolicy& policy) {
  for (const auto& v : table) {
    if (!in_vocabulary(v, policy)) return fail(std::string(v.label) + " 包含不支持的值");
  }
  return {};
}

// A query that fails is the failure, never "no policy": the default saved in its
// place would replace the user's.
Result<bool> document_exists(GamesContext& context, const std::string& path) {
  auto present = storage::entry_present(context.platform.files, path);
  if (!present) return fail("读取游戏策略失败: " + platform::os_error_text(present.error()));
  return *present;
}

Result<void> check_plan_against_topology(GamesContext& context, const std::vector<std::uint32_t>& ids) {
  // An empty plan needs no topology. This lets a default policy be stored even when the topology
  // could not be read and its plan stayed empty.
  if (ids.empty()) return {};
  auto topology = context.read_topology();
  if (!topology) return std::unexpected(topology.error());
  return check_cpu_plan(*topology, ids,
                        {"策略中包含当前系统不存在的 CPU Set", "每游戏策略至少需要 2 个逻辑处理器",
                         "必须至少保留 1 个逻辑处理器给系统和后台进程"});
}

}  // namespace

Result<std::string> game_policy_path(GamesContext& context, std::string_view game_id) {
  auto folder = storage::data_file_path(context.platform.environment, kPolicyFolder);
  if (!folder) return std::unexpected(folder.error());
  return game_file_path(*folder, game_id, ".json", kInvalidGameIdFileName);
}

RuntimePolicy default_runtime_policy(GamesContext& context, std::string_view game_id) {
  RuntimePolicy policy;
  policy.schema_version = kRuntimePolicyVersion;
  policy.game_id = std::string(game_id);
  policy.process_priority = "high";
  policy.io_priority = "high";
  policy.gpu_priority = "high";
  policy.thread_mode = "auto";
  policy.core_selection_mode = "smart";
  policy.core_schedule_mode = "affinity";
  if (auto topology = context.read_topology()) policy.cpu_set_ids = default_cpu_plan(*topology);
  policy.game_memory_priority = "p5";
  policy.game_memory_priority_enabled = true;
  policy.core_isolation_mode = "off";
  policy.isolation_physical_cores = 2;
  policy.policy_source = "smart";
  return policy;
}

std::string normalize_game_memory_priority(std::string_view level) {
  return level == "normal" ? std::string("p5") : std::string(level);
}

Result<void> validate_runtime_policy(const RuntimePolicy& policy) {
  if (policy.schema_version != kRuntimePolicyVersion) {
    return fail("不支持的游戏策略 schema_version " + std::to_string(policy.schema_version));
  }
  if (text::trim_unicode_space(policy.game_id).empty()) return fail("游戏策略缺少 game_id");
  using P = RuntimePolicy;
  // The memory priority list has no "normal": load and save rename it to "p5" before they come
  // here, and a caller that skips that step gets a refusal.
  if (auto ok = check_vocabulary(
          {{"进程优先级", &P::process_priority, {"high", "realtime", "above_normal"}},
           {"I/O 优先级", &P::io_priority, {"high", "normal"}},
           {"GPU 调度优先级", &P::gpu_priority, {"high", "realtime", "normal"}},
           {"线程优先级", &P::thread_mode, {"auto", "off"}},
           {"游戏内存优先级", &P::game_memory_priority, {"p5", "p4", "p3", "very_low", "off", "low"}}},
          policy);
      !ok) {
    return ok;
  }
  if (policy.thread_selection) return fail("已停用手动线程选择，请使用智能自动或关闭");
  if (auto ok = check_vocabulary({{"核心选择模式", &P::core_selection_mode, {"smart", "manual"}},
                                  {"核心调度模式", &P::core_schedule_mode, {"cpu_sets", "affinity"}}},
                                 policy);
      !ok) {
    return ok;
  }
  // Load and save both set this field to "off" beforehand, so this refusal meets only policies
  // handed in directly.
  if (policy.core_isolation_mode != "off") {
    return fail("游戏策略不再支持独立核心隔离开关，请使用核心隔离总开关");
  }
  if (policy.isolation_physical_cores == 0) return fail("核心隔离数量至少为 1 个物理核心");
  return {};
}

Result<RuntimePolicy> load_game_policy(GamesContext& context, std::string_view game_id) {
  auto path = game_policy_path(context, game_id);
  if (!path) return std::unexpected(path.error());
  auto present = document_exists(context, *path);
  if (!present) return std::unexpected(present.error());
  if (!*present) return default_runtime_policy(context, game_id);
  auto text = context.platform.files.read_file(*path);
  if (!text) return fail("读取游戏策略失败: " + platform::os_error_text(text.error()));
  auto value = json::parse(*text);
  if (!value) return fail("游戏策略 JSON 无法解析: " + value.error().message);

  const json::Value* stored_version = value->find("schema_version");
  // An absent version counts as 1. That is below the current 3, so such a document is written anew
  // further down.
  const std::uint64_t version =
      stored_version && stored_version->as_u64() ? *stored_version->as_u64() : 1;
  if (version < 1 || version > kRuntimePolicyVersion) {
    return fail("不支持的游戏策略 schema_version " + std::to_string(version));
  }
  // Asked of the raw value, because the decoder fills in "p5" for an absent level and the two
  // cases could not be told apart afterwards.
  const bool had_level = value->find("game_memory_priority") != nullptr;
  auto converted = runtime_policy_from_value(*value);
  if (!converted) return fail("游戏策略字段无效: " + converted.error().message);
  RuntimePolicy policy = std::move(*converted);

  // Without a stored level the on/off flag decides: false gives "off". From here on the level
  // leads and the flag is derived from it, so a stored "off" beside a true flag ends with the flag
  // false.
  if (!had_level) policy.game_memory_priority = policy.game_memory_priority_enabled ? "p5" : "off";
  policy.game_memory_priority = normalize_game_memory_priority(policy.game_memory_priority);
  policy.game_memory_priority_enabled = policy.game_memory_priority != "off";
  // Stamped before the validation, which accepts the current version only. The number found in the
  // document lives on in `version` for the check below.
  policy.schema_version = kRuntimePolicyVersion;
  bool migrated = false;
  // The retired mode is turned off and loses its thread; validation would otherwise refuse the
  // whole document for either of them.
  if (policy.thread_mode == "confirm") {
    policy.thread_mode = "off";
    policy.thread_selection.reset();
    migrated = true;
  }
  // Remembered before the overwrite. An isolation that was on, or absent and therefore decoded as
  // an empty string, has to lead to a rewrite.
  const bool isolation_was_off = policy.core_isolation_mode == "off";
  policy.core_isolation_mode = "off";
  // This check and the validation come before the rewrite, so a refused document stays on disk as
  // it was.
  if (policy.game_id != game_id) return fail("游戏策略 game_id 与文件名不一致");
  if (auto valid = validate_runtime_policy(policy); !valid) return std::unexpected(valid.error());

  bool canonical = version == kRuntimePolicyVersion && !migrated && isolation_was_off;
  // Looked up by these exact keys: a document that still carries the alias
  // "memory_priority_enabled" instead counts as outdated and is written anew.
  for (const char* key : {"schema_version", "revision", "enabled", "game_memory_priority_enabled",
                          "game_memory_priority"}) {
    canonical = canonical && value->find(key) != nullptr;
  }
  const json::Value* stored_flag = value->find("game_memory_priority_enabled");
  // Compares the flag as stored, not as decoded, since the decoded one has already been replaced
  // by the derived value.
  canonical = canonical && stored_flag && stored_flag->as_bool() == policy.game_memory_priority_enabled;
  if (!canonical) {
    // A rewrite that fails makes the load fail as well, so reading a policy can end in a write
    // error.
    if (auto written = context.writer.write_text(*path, serialize_runtime_policy(policy)); !written) {
      return std::unexpected(written.error());
    }
  }
  return policy;
}

Result<RuntimePolicy> save_game_policy(GamesContext& context, RuntimePolicy policy) {
  // These fields are set rather than checked, so a caller may pass an older version number,
  // "normal" or a switched-on isolation and still be saved. A thread selection or an unknown mode
  // is not repaired and fails the validation.
  policy.schema_version = kRuntimePolicyVersion;
  policy.game_memory_priority = normalize_game_memory_priority(policy.game_memory_priority);
  policy.game_memory_priority_enabled = policy.game_memory_priority != "off";
  policy.core_isolation_mode = "off";
  if (auto valid = validate_runtime_policy(policy); !valid) return std::unexpected(valid.error());
  // Duplicates go before the counting: a manual plan of {4, 4} becomes {4} and is refused for
  // having fewer than 2 processors.
  sort_unique(policy.cpu_set_ids);
  if (policy.core_selection_mode == "manual" && policy.cpu_set_ids.size() < 2) {
    return fail("手动核心方案至少需要 2 个逻辑处理器");
  }
  if (auto plan = check_plan_against_topology(context, policy.cpu_set_ids); !plan) {
    return std::unexpected(plan.error());
  }
  // Replaces whatever source the caller sent; it follows from the selection mode alone.
  policy.policy_source = policy.core_selection_mode == "smart" ? "smart" : "user";
  auto path = game_policy_path(context, policy.game_id);
  if (!path) return std::unexpected(path.error());
  std::uint64_t previous = 0;
  auto present = document_exists(context, *path);
  if (!present) return std::unexpected(present.error());
  if (*present) {
    // Loading may first write an upgraded form of an older document. If it fails, the save ends
    // here and the new policy is not written.
    auto stored = load_game_policy(context, policy.game_id);
    if (!stored) return std::unexpected(stored.error());
    previous = stored->revision;
  }
  // The largest revision stays where it is instead of wrapping round to 0. A first save has no
  // predecessor and gets 0 + 1 = 1.
  policy.revision = previous == std::numeric_limits<std::uint64_t>::max() ? previous : previous + 1;
  policy.updated_at = unix_seconds(context.platform.clock);
  if (auto written = context.writer.write_text(*path, serialize_runtime_policy(policy)); !written) {
    return std::unexpected(written.error());
  }
  return policy;
}

// Unlike load_game_policy, which hands out the default without storing it, this sends the default
// through a save: it comes back with a revision and a save time, and the next read finds a
// document.
Result<RuntimePolicy> load_or_create_game_policy(GamesContext& context, std::string_view game_id) {
  auto path = game_policy_path(context, game_id);
  if (!path) return std::unexpected(path.error());
  auto present = document_exists(context, *path);
  if (!present) return std::unexpected(present.error());
  if (*present) return load_game_policy(context, game_id);
  return save_game_policy(context, default_runtime_policy(context, game_id));
}

Result<bool> game_policy_exists(GamesContext& context, std::string_view game_id) {
  auto path = game_policy_path(context, game_id);
  if (!path) return std::unexpected(path.error());
  return document_exists(context, *path);
}

Result<void> delete_game_policy(GamesContext& context, std::string_view game_id) {
  auto path = game_policy_path(context, game_id);
  if (!path) return std::unexpected(path.error());
  // Deleted without a look first: only "not found" is already done, and no query that
  // fails can stop a remove after the library has let the game go.
  if (auto removed = storage::delete_own_file(context.platform, *path);
      !removed && removed.error().code != storage::kEntryNotFound) {
    return fail(removed.error().message);
  }
  return {};
}

}  // namespace kova::games
