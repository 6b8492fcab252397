#include "support/runtime_drive/drive_background.h"

#include <set>

#include "games/background/background_isolation.h"
#include "storage/process_identity.h"

namespace kova::testing {

namespace {

namespace bg = games::background;

json::Value failed(std::string text) { return json::Value::object({{"error", std::move(text)}}); }

json::Value answer(const Result<void>& done) {
  return done ? json::Value::object({{"error", json::Value()}}) : failed(done.error().message);
}

std::optional<std::uint64_t> u64_of(const json::Value* object, const char* name) {
  const json::Value* value = object != nullptr ? object->find(name) : nullptr;
  return value != nullptr ? value->as_u64() : std::nullopt;
}

std::optional<storage::ProcessListEntry> process_of(const json::Value& step) {
  const json::Value* process = step.find("process");
  const json::Value* name = process != nullptr ? process->find("exe_name") : nullptr;
  auto pid = u64_of(process, "pid");
  if (name == nullptr || !name->as_string() || !pid) return std::nullopt;
  return storage::ProcessListEntry{*name->as_string(), static_cast<std::uint32_t>(*pid)};
}

std::optional<bg::BackgroundSnapshotKey> key_of(const json::Value& step) {
  const json::Value* key = step.find("key");
  auto created = u64_of(key, "creation_time");
  auto pid = u64_of(key, "pid");
  if (!created || !pid) return std::nullopt;
  return bg::BackgroundSnapshotKey{*created, static_cast<std::uint32_t>(*pid)};
}

std::optional<std::vector<std::uint32_t>> ids_of(const json::Value& step) {
  const json::Value* list = step.find("cpu_set_ids");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<std::uint32_t> ids;
  for (const json::Value& id : *list->as_array()) {
    if (!id.as_u64()) return std::nullopt;
    ids.push_back(static_cast<std::uint32_t>(*id.as_u64()));
  }
  return ids;
}

}  // namespace

json::Value drive_background(games::GamesContext& context, const json::Value& step) {
  const json::Value* call = step.find("call");
  const std::string name = call != nullptr && call->as_string() ? *call->as_string() : "";
  if (name == "apply") {
    auto process = process_of(step);
    auto ids = ids_of(step);
    if (!process || !ids) return failed("apply 需要 \"process\" 与 \"cpu_set_ids\"");
    auto outcome = bg::apply_background_hard_isolation(context, *process, *ids, u64_of(&step, "expected_creation_time"));
    if (!outcome) return failed(outcome.error().message);
    return json::Value::object(
        {{"key", json::Value::object({{"creation_time", outcome->key.creation_time}, {"pid", outcome->key.pid}})},
         {"changed", outcome->changed}});
  }
  if (name == "check") {
    auto process = process_of(step);
    auto key = key_of(step);
    if (!process || !key) return failed("check 需要 \"process\" 与 \"key\"");
    return answer(bg::check_background_isolation(context, *process, *key));
  }
  if (name == "restore") {
    auto key = key_of(step);
    const json::Value* process_name = step.find("process_name");
    if (!key || process_name == nullptr || !process_name->as_string()) {
      return failed("restore 需要 \"key\" 与 \"process_name\"");
    }
    // The governor hands in the list it took for the tick; the stand-in takes one now,
    // and without one it restores nothing.
    auto processes = storage::list_processes_checked(context.platform.processes);
    if (!processes) return failed(processes.error().message);
    return answer(bg::restore_background_snapshot(context, *key, *process_name->as_string(), *processes));
  }
  if (name == "restore_all") {
    std::set<std::string> names;
    if (const json::Value* given = step.find("names"); given != nullptr && given->is_array()) {
      for (const json::Value& one : *given->as_array()) {
        if (one.as_string()) names.insert(*one.as_string());
      }
    }
    return answer(bg::restore_background_snapshots(context, names));
  }
  if (name == "delete") {
    auto key = key_of(step);
    if (!key) return failed("delete 需要 \"key\"");
    bg::delete_background_snapshot(context, *key);
    return answer({});
  }
  return failed("未知的后台隔离调用 \"" + name + "\"");
}

}  // namespace kova::testing
