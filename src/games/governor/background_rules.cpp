#include "games/governor/background_rules.h"

#include <set>

#include "games/governor/governor_files.h"
#include "games/governor/process_names.h"
#include "games/library/game_library.h"
#include "storage/file_removal.h"

namespace kova::games::governor {

Result<void> parse_background_rules(const BackgroundRules& rules) {
  if (rules.schema_version != 1)
    return fail("不支持的后台规则 schema_version " + std::to_string(rules.schema_version));
  std::set<std::string> seen;
  for (const BackgroundRule& rule : rules.rules) {
    std::string name = normalize_rule_name(rule.process_name);
    if (name.empty()) return fail("后台规则包含空进程名");
    if (rule.action != kActionExcluded && rule.action != kActionIsolateOnly)
      return fail("未知后台规则动作: " + rule.action);
    if (!seen.insert(name).second) return fail("后台规则包含重复进程名: " + name);
  }
  return {};
}

Result<std::optional<BackgroundRules>> load_background_rules(GamesContext& context) {
  auto path = governor_file_path(context, kBackgroundRulesFile);
  if (!path) return std::unexpected(path.error());
  DocumentRead read = read_document(context, *path);
  if (read.error) return fail("读取后台规则失败: " + *read.error);
  if (!read.text) return std::optional<BackgroundRules>{};
  auto rules = parse_background_rules_text(*read.text);
  if (!rules) return fail("后台规则 JSON 无法解析: " + rules.error().message);
  if (auto valid = parse_background_rules(*rules); !valid) return std::unexpected(valid.error());
  return std::optional<BackgroundRules>(std::move(*rules));
}

Result<void> save_background_rules(GamesContext& context, const BackgroundRules& rules) {
  if (auto valid = parse_background_rules(rules); !valid) return valid;
  auto path = governor_file_path(context, kBackgroundRulesFile);
  if (!path) return std::unexpected(path.error());
  return context.writer.write_text(*path, background_rules_text(rules));
}

Result<void> delete_background_rules(GamesContext& context) {
  auto path = governor_file_path(context, kBackgroundRulesFile);
  if (!path) return std::unexpected(path.error());
  auto present = file_exists(context, *path);
  if (!present) return fail("恢复旧后台规则失败: " + present.error().message);
  if (!*present) return {};
  if (auto removed = storage::delete_own_file(context.platform, *path); !removed)
    return fail("恢复旧后台规则失败: " + removed.error().message);
  return {};
}

Result<void> archive_legacy_background_list(GamesContext& context) {
  auto legacy = governor_file_path(context, kLegacySelectionFile);
  if (!legacy) return std::unexpected(legacy.error());
  auto present = file_exists(context, *legacy);
  if (!present) return fail("归档旧后台名单失败: " + present.error().message);
  if (!*present) return {};
  const std::string archive = *legacy + kLegacyArchiveSuffix;
  auto archived = file_exists(context, archive);
  if (!archived) return fail("归档旧后台名单失败: " + archived.error().message);
  if (*archived)
    if (auto removed = storage::delete_own_file(context.platform, archive); !removed)
      return fail(removed.error().message);
  if (auto moved = storage::rename_own_file(context.platform, *legacy, archive, true); !moved)
    return fail("归档旧后台名单失败: " + moved.error().message);
  return {};
}

Result<std::vector<std::string>> load_legacy_background_names(GamesContext& context) {
  auto path = governor_file_path(context, kLegacySelectionFile);
  if (!path) return std::unexpected(path.error());
  DocumentRead read = read_document(context, *path);
  if (read.error) return fail("读取旧后台名单失败: " + *read.error);
  if (!read.text) return std::vector<std::string>{};
  auto legacy = parse_legacy_selection_text(*read.text);
  if (!legacy) return fail("旧后台名单 JSON 无法解析: " + legacy.error().message);
  return std::move(legacy->process_names);
}

}  // namespace kova::games::governor
