#include "games/runtime/game_memory_priority_kind.h"

#include <set>

#include "games/game_id.h"
#include "games/memory/process_memory_priority.h"
#include "games/runtime/journal_files.h"
#include "games/runtime/kind_state.h"
#include "games/runtime/priority_journal.h"
#include "json/json.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/json_document.h"
#include "storage/presence.h"
#include "storage/process_identity.h"

namespace kova::games::runtime {

namespace {

using Key = GameMemoryInstanceKey;
using State = GameMemoryPriorityState;
using Instance = GameMemoryPriorityInstanceState;
using Target = GameMemoryPriorityTarget;
using Journal = GameMemoryPriorityJournal;

constexpr std::string_view kVersionRefused = "运行时内存事务版本不受支持: ";

Key key_of(const Target& target) { return {target.game_id, target.creation_time, target.pid}; }

bool valid_level(std::uint32_t level) { return level >= 1 && level <= 5; }

std::string taken_over_text(const std::string& process_name) {
  return process_name + " 的游戏内存优先级由其他程序接管，工具已停止覆盖";
}

Result<Journal> read_journal(platform::FileSystem& files, const std::string& path) {
  auto text = files.read_file(path);
  if (!text) return fail(platform::os_error_text(text.error()));
  auto journal = json::decode_text<Journal>(*text);
  if (!journal) return fail("读取游戏内存优先级事务失败: " + journal.error().message);
  return journal;
}

// A journal that cannot be looked for is the failure, never "no journal": one written
// in its place would lose the level from before ours.
Result<bool> journal_exists(platform::FileSystem& files, const std::string& path) {
  auto present = storage::entry_present(files, path);
  if (!present) return fail("读取游戏内存优先级事务失败: " + platform::os_error_text(present.error()));
  return *present;
}

Result<void> write_journal(GamesContext& context, const std::string& path, const Journal& journal) {
  return storage::write_json_atomic(context.writer, path, journal);
}

// Whether the instance a journal or state speaks of still runs at its path. A
// snapshot, creation time or path that cannot be read says nothing either way.
enum class Presence { running, gone, unknown };
struct InstanceCheck {
  Presence presence = Presence::unknown;
  std::string error;  // for unknown
};
InstanceCheck check_instance(platform::Platform& p, std::uint32_t pid, std::uint64_t creation_time,
                             const std::string& image_path) {
  auto in_snapshot = process_is_listed(p.processes, pid);
  if (!in_snapshot) return {Presence::unknown, in_snapshot.error().message};
  const bool listed = *in_snapshot;
  if (!listed) return {Presence::gone, {}};
  auto created = storage::process_creation_time(p.processes, pid);
  if (!created) return {Presence::unknown, created.error().message};
  if (*created != creation_time) return {Presence::gone, {}};
  auto image = storage::query_process_image_path(p.processes, pid);
  if (!image) return {Presence::unknown, image.error().message};
  if (normalize_path_for_compare(p.files, *image) != normalize_path_for_compare(p.files, image_path)) {
    return {Presence::gone, {}};
  }
  return {Presence::running, {}};
}

// Sets the journal's applied level and writes it again; the earlier level when it did.
Result<std::optional<std::uint32_t>> rewrite_applied(GamesContext& context, const std::string& path,
                                                     std::uint32_t level) {
  auto present = journal_exists(context.platform.files, path);
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::optional<std::uint32_t>();
  auto journal = read_journal(context.platform.files, path);
  if (!journal) return std::unexpected(journal.error());
  const std::uint32_t earlier = journal->applied_priority;
  journal->applied_priority = level;
  if (auto written = write_journal(context, path, *journal); !written) return std::unexpected(written.error());
  return std::optional<std::uint32_t>(earlier);
}

// The level is set only after the journal names it, so a crash in between never
// leaves a journal that the next start would read as an outside change. When the set
// fails the journal is put back to the level still in place.
Result<void> change_level(GamesContext& context, platform::ProcessHandle process, const Target& target) {
  auto path = game_memory_priority_journal_path(context.platform.environment, target.game_id, target.pid,
                                                target.creation_time);
  if (!path) return std::unexpected(path.error());
  auto earlier = rewrite_applied(context, *path, target.target_level);
  if (!earlier) return std::unexpected(earlier.error());
  auto set = memory::set_process_memory_priority(context.platform.memory, process, target.process_name,
                                                 target.target_level);
  if (!set) {
    if (*earlier) (void)rewrite_applied(context, *path, **earlier);
    return set;
  }
  return {};
}

Result<Instance> first_sight(GamesContext& context, const State& state, const Target& target,
                             const std::string& image_path, platform::ProcessHandle process, std::uint32_t current) {
  platform::Platform& p = context.platform;
  auto path = game_memory_priority_journal_path(p.environment, target.game_id, target.pid, target.creation_time);
  if (!path) return std::unexpected(path.error());
  Instance instance;
  instance.target = target;
  instance.image_path = image_path;
  auto present = journal_exists(p.files, *path);
  if (!present) return std::unexpected(present.error());
  if (*present) {
    auto journal = read_journal(p.files, *path);
    if (!journal) return std::unexpected(journal.error());
    if (journal->schema_version != 1) return fail(std::string(kVersionRefused) + std::to_string(journal->schema_version));
    if (journal->game_id != target.game_id || journal->pid != target.pid ||
        journal->creation_time != target.creation_time ||
        normalize_path_for_compare(p.files, journal->exe_path) != normalize_path_for_compare(p.files, image_path)) {
      return fail("游戏内存优先级事务身份校验失败");
    }
    if (!valid_level(journal->original_priority) || !valid_level(journal->applied_priority)) {
      return fail(std::string(kJournalValuesInvalid));
    }
    if (current != journal->applied_priority) return fail("检测到其他程序已修改游戏内存优先级，已停止覆盖");
    instance.owned = true;
    instance.original_level = journal->original_priority;
    // An adopted journal that names another level is brought up to date before the
    // set, as on a policy change.
    if (current != target.target_level) {
      if (auto changed = change_level(context, process, target); !changed) return std::unexpected(changed.error());
    }
  } else {
    instance.original_level = current;
    instance.owned = current != target.target_level;
    if (instance.owned) {
      const Journal journal{1,         target.game_id, target.pid,           target.process_name,   target.creation_time,
                            image_path, current,       target.target_level, p.clock.unix_ms_or_zero()};
      if (auto written = write_journal(context, *path, journal); !written) return std::unexpected(written.error());
      auto set = memory::set_process_memory_priority(p.memory, process, target.process_name, target.target_level);
      if (!set) return std::unexpected(set.error());
    }
  }
  instance.phase = instance.owned ? phase::kApplied : phase::kAlreadyTarget;
  instance.error = state.startup_error;
  instance.observed_level = target.target_level;
  return instance;
}

Result<void> tracked(GamesContext& context, Instance& instance, const Target& target,
                     platform::ProcessHandle process, std::uint32_t current) {
  if (!instance.owned || instance.phase == phase::kExternalOwner) {
    // A level the tool found in place stays "already_target" for as long as it holds.
    if (!instance.owned && instance.phase == phase::kAlreadyTarget && current == target.target_level) {
      instance.target = target;
      instance.observed_level = current;
      return {};
    }
    instance.phase = phase::kExternalOwner;
    instance.observed_level = current;
    instance.error = taken_over_text(instance.target.process_name);
    return {};
  }
  if (current != instance.observed_level) {
    instance.phase = phase::kExternalOwner;
    instance.owned = false;
    instance.observed_level = current;
    instance.error = taken_over_text(instance.target.process_name);
    auto path = game_memory_priority_journal_path(context.platform.environment, target.game_id, target.pid,
                                                  target.creation_time);
    if (!path) return std::unexpected(path.error());
    (void)remove_file_if_present(context.platform, *path);
    return {};
  }
  if (target.target_level != instance.target.target_level) {
    if (auto changed = change_level(context, process, target); !changed) return changed;
    instance.target = target;
    instance.observed_level = target.target_level;
    instance.phase = phase::kApplied;
    instance.error.reset();
    return {};
  }
  instance.target = target;
  instance.observed_level = current;
  return {};
}

GameMemoryPriorityOutcome degraded(const Target& target, const std::string& error) {
  return {target.game_id,        std::string(phase::kDegraded), memory_priority_label(target.target_level),
          std::nullopt,          error,
          target.creation_time, target.pid};
}

// One journal of the start-up walk; the entry's error when it stays or fails.
std::optional<std::string> replay_journal(GamesContext& context, const std::string& path, const Journal& journal) {
  platform::Platform& p = context.platform;
  const InstanceCheck check = check_instance(p, journal.pid, journal.creation_time, journal.exe_path);
  if (check.presence == Presence::unknown) return check.error;
  if (check.presence == Presence::running) {
    auto process = memory::open_process_for_memory_priority(p.processes, journal.pid);
    if (!process) return process.error().message;
    auto level = memory::get_process_memory_priority(p.memory, process->handle(), journal.process_name);
    if (!level) return level.error().message;
    if (*level == journal.applied_priority) {
      auto set = memory::set_process_memory_priority(p.memory, process->handle(), journal.process_name,
                                                     journal.original_priority);
      if (!set) return set.error().message;
    }
  }
  return remove_file_if_present(p, path);
}

// The messages of one folder, in listing order.
std::vector<std::string> replay_folder(GamesContext& context, const std::string& folder) {
  platform::Platform& p = context.platform;
  std::vector<std::string> messages;
  auto listed = storage::list_if_present(p.directories, folder);
  if (!listed) {
    messages.push_back(platform::os_error_text(listed.error()));
    return messages;
  }
  if (!*listed) return messages;
  for (const auto& entry : **listed) {
    if (!is_json_journal(entry)) continue;
    const std::string path = platform::paths::join(folder, entry.name);
    auto text = p.files.read_file(path);
    if (!text) {
      messages.push_back(path + ": 读取运行时内存事务失败: " + platform::os_error_text(text.error()));
      continue;
    }
    auto journal = json::decode_text<Journal>(*text);
    if (!journal) {
      messages.push_back(path + ": 解析运行时内存事务失败: " + journal.error().message);
      continue;
    }
    auto error = [&]() -> std::optional<std::string> {
      if (journal->schema_version != 1) return std::string(kVersionRefused) + std::to_string(journal->schema_version);
      // An elevated process replays only levels the tool itself could have written.
      if (!valid_level(journal->original_priority) || !valid_level(journal->applied_priority)) {
        return std::string(kJournalValuesInvalid);
      }
      return replay_journal(context, path, *journal);
    }();
    if (error) messages.push_back(journal->process_name + "(" + std::to_string(journal->pid) + "): " + *error);
  }
  return messages;
}

std::optional<std::string> join_texts(const std::vector<std::string>& texts) {
  std::string joined;
  for (const auto& text : texts) joined += (joined.empty() ? "" : "; ") + text;
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace

std::string memory_priority_label(std::uint32_t level) {
  switch (level) {
    case 1: return "最低保护 (P1)";
    case 2: return "低保护 (P2)";
    case 3: return "标准 (P3)";
    case 4: return "较高保护 (P4)";
    case 5: return "最高保护 (P5)";
    default: return "P" + std::to_string(level);
  }
}

Result<std::string> game_memory_priority_journal_path(platform::Environment& environment, std::string_view game_id,
                                                      std::uint32_t pid, std::uint64_t creation_time) {
  return priority_journal_path(environment, kGameMemoryJournalFolder,
                               PriorityInstanceKey{std::string(game_id), pid, creation_time});
}

std::vector<GameMemoryPriorityOutcome> maintain_game_memory_priority(GamesContext& context, State& state,
                                                                     const std::vector<Target>& targets) {
  platform::Platform& p = context.platform;
  std::set<Key> handed_in;
  for (const auto& target : targets) handed_in.insert(key_of(target));
  std::vector<Key> departed;
  for (const auto& [key, instance] : state.instances) {
    if (!handed_in.contains(key)) departed.push_back(key);
  }
  // A journal a failed release keeps waits for the next start-up recovery.
  InstanceFailures released;
  for (const auto& key : departed)
    if (auto failed = release_game_memory_priority_instance(context, state, key))
      released.add(key.game_id + "(" + std::to_string(key.pid) + ")", *failed);
  state.release_error = released.joined();
  std::erase_if(state.instance_errors, [&](const auto& entry) { return !handed_in.contains(entry.first); });

  std::vector<GameMemoryPriorityOutcome> outcomes;
  for (const auto& target : targets) {
    const Key key = key_of(target);
    if (auto known = state.instance_errors.find(key); known != state.instance_errors.end()) {
      outcomes.push_back(degraded(target, known->second));
      continue;
    }
    auto handled = [&]() -> Result<void> {
      auto image = storage::query_process_image_path(p.processes, target.pid);
      if (!image) {
        return fail("无法读取游戏 " + target.process_name + "(" + std::to_string(target.pid) + ") 的进程路径: " +
                    image.error().message);
      }
      auto process = memory::open_process_for_memory_priority(p.processes, target.pid);
      if (!process) return std::unexpected(process.error());
      auto current = memory::get_process_memory_priority(p.memory, process->handle(), target.process_name);
      if (!current) return std::unexpected(current.error());
      if (auto found = state.instances.find(key); found != state.instances.end()) {
        return tracked(context, found->second, target, process->handle(), *current);
      }
      auto instance = first_sight(context, state, target, *image, process->handle(), *current);
      if (!instance) return std::unexpected(instance.error());
      state.instances.emplace(key, std::move(*instance));
      return {};
    }();
    if (!handled) {
      state.instance_errors[key] = handled.error().message;
      outcomes.push_back(degraded(target, handled.error().message));
      continue;
    }
    const Instance& instance = state.instances.at(key);
    outcomes.push_back({target.game_id, instance.phase, memory_priority_label(instance.target.target_level),
                        memory_priority_label(instance.observed_level), instance.error, target.creation_time,
                        target.pid});
  }
  return outcomes;
}

std::optional<std::string> release_game_memory_priority_instance(GamesContext& context, State& state,
                                                                 const Key& key) {
  auto found = state.instances.find(key);
  if (found == state.instances.end()) return std::nullopt;
  const Instance instance = std::move(found->second);
  state.instances.erase(found);
  if (!instance.owned) return std::nullopt;
  platform::Platform& p = context.platform;
  auto path = game_memory_priority_journal_path(p.environment, key.game_id, key.pid, key.creation_time);
  if (!path) return path.error().message;
  // The pid is the game's only while it still has the creation time and path seen at
  // first sight; a pid taken by another process is left alone.
  const InstanceCheck check = check_instance(p, key.pid, key.creation_time, instance.image_path);
  if (check.presence == Presence::unknown) return check.error;
  if (check.presence == Presence::gone) {
    (void)remove_file_if_present(p, *path);
    return std::nullopt;
  }
  const std::string& name = instance.target.process_name;
  auto process = memory::open_process_for_memory_priority(p.processes, key.pid);
  if (!process) return process.error().message;
  auto level = memory::get_process_memory_priority(p.memory, process->handle(), name);
  if (!level) return level.error().message;
  if (*level != instance.observed_level) {
    (void)remove_file_if_present(p, *path);
    return name + " 的游戏内存优先级已被其他程序修改，停止覆盖";
  }
  auto set = memory::set_process_memory_priority(p.memory, process->handle(), name, instance.original_level);
  if (!set) return set.error().message;
  return remove_file_if_present(p, *path);
}

std::optional<std::string> restore_game_memory_priority(GamesContext& context, State& state) {
  std::vector<Key> keys;
  for (const auto& [key, instance] : state.instances) keys.push_back(key);
  std::vector<std::string> failures;
  for (const auto& key : keys) {
    if (auto failed = release_game_memory_priority_instance(context, state, key)) failures.push_back(*failed);
  }
  return join_texts(failures);
}

State recover_memory_priority_journals(GamesContext& context) {
  State state;
  auto dir = storage::app_data_dir(context.platform.environment);
  if (!dir) {
    state.startup_error = dir.error().message;
    return state;
  }
  std::vector<std::string> folders;
  for (const auto folder : {kLegacyMemoryJournalFolder, kGameMemoryJournalFolder}) {
    if (auto joined = join_texts(replay_folder(context, platform::paths::join(*dir, std::string(folder))))) {
      folders.push_back(*joined);
    }
  }
  state.startup_error = join_texts(folders);
  return state;
}

}  // namespace kova::games::runtime
