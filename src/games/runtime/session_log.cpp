#include "games/runtime/session_log.h"

#include <set>

#include "games/policy/policy_store.h"
#include "games/runtime/journal_files.h"
#include "json/json.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/json_document.h"
#include "storage/uuid.h"

namespace kova::games::runtime {

namespace {

constexpr std::size_t kNamedUnsettledDocuments = 3;

std::string document_path(const RuntimeSessionLog& log, const std::string& session_id) {
  return platform::paths::join(log.folder, session_id + ".json");
}

// One document of an earlier run: an open session is marked interrupted; anything
// else stays as it is. The message of a document that cannot be handled.
std::optional<std::string> settle_document(GamesContext& context, const std::string& path) {
  platform::Platform& p = context.platform;
  auto text = p.files.read_file(path);
  if (!text) return platform::os_error_text(text.error());
  auto record = json::decode_text<SessionRecord>(*text);
  if (!record) return "只读会话日志无法解析 " + path + ": " + record.error().message;
  if (record->schema_version != 1) {
    return "不支持的只读会话 schema_version " + std::to_string(record->schema_version) + ": " + path;
  }
  if (record->state != "observed" || record->ended_at) return std::nullopt;
  record->state = "interrupted";
  record->ended_at = unix_seconds(p.clock);
  if (auto written = storage::write_json_atomic(context.writer, path, *record); !written) {
    return written.error().message;
  }
  return std::nullopt;
}

}  // namespace

Result<SessionLogRecovery> recover_runtime_session_logs(GamesContext& context) {
  platform::Platform& p = context.platform;
  auto folder = storage::data_file_path(p.environment, std::string(kSessionFolder));
  if (!folder) return std::unexpected(folder.error());
  if (auto made = context.writer.create_folders(*folder); !made) return std::unexpected(made.error());
  auto entries = p.directories.list(*folder);
  if (!entries) return fail(platform::os_error_text(entries.error()));
  SessionLogRecovery recovery{{*folder, {}}, std::nullopt};
  std::size_t unsettled = 0;
  for (const auto& entry : *entries) {
    if (!is_json_journal(entry)) continue;
    // A bad document is left for a person to look at; the log works without it.
    auto message = settle_document(context, platform::paths::join(*folder, entry.name));
    if (!message) continue;
    // The message travels in every status event: it names the first few documents
    // and counts the rest, so a folder of thousands of damaged ones keeps it small.
    if (++unsettled > kNamedUnsettledDocuments) continue;
    if (!recovery.messages) {
      recovery.messages = std::move(*message);
    } else {
      recovery.messages->append("; ").append(*message);
    }
  }
  if (unsettled > kNamedUnsettledDocuments) {
    recovery.messages->append("; 另有 " + std::to_string(unsettled - kNamedUnsettledDocuments) +
                              " 个会话文档无法读取或标记，已原样保留");
  }
  return recovery;
}

Result<std::map<SessionKey, SessionSummary>> record_runtime_session(
    GamesContext& context, RuntimeSessionLog& log, const std::vector<ObservedGameInstance>& instances) {
  platform::Platform& p = context.platform;
  std::set<SessionKey> seen;
  for (const auto& instance : instances) seen.insert({instance.game_id, instance.creation_time, instance.pid});
  std::vector<SessionKey> ended;
  for (const auto& [key, record] : log.open) {
    if (!seen.contains(key)) ended.push_back(key);
  }
  // Closing comes first, so a game restarted between two ticks is closed and opened
  // again in one tick.
  for (const auto& key : ended) {
    auto node = log.open.extract(key);
    SessionRecord& record = node.mapped();
    record.state = "ended";
    record.ended_at = unix_seconds(p.clock);
    if (auto written = storage::write_json_atomic(context.writer, document_path(log, record.session_id), record);
        !written) {
      return std::unexpected(written.error());
    }
  }
  for (const auto& instance : instances) {
    const SessionKey key{instance.game_id, instance.creation_time, instance.pid};
    if (log.open.contains(key)) continue;
    SessionRecord record;
    record.session_id = storage::new_uuid_v4(p.random);
    record.game_id = instance.game_id;
    record.game_name = instance.game_name;
    record.process_name = instance.process_name;
    record.pid = instance.pid;
    record.creation_time = instance.creation_time;
    record.started_at = unix_seconds(p.clock);
    record.state = "observed";
    if (auto policy = load_game_policy(context, instance.game_id)) {
      record.policy_revision = policy->revision;
      record.policy_enabled = policy->enabled;
    } else {
      record.policy_error = policy.error().message;
    }
    if (auto written = storage::write_json_atomic(context.writer, document_path(log, record.session_id), record);
        !written) {
      return std::unexpected(written.error());
    }
    log.open.emplace(key, std::move(record));
  }
  std::map<SessionKey, SessionSummary> summaries;
  for (const auto& [key, record] : log.open) {
    summaries.emplace(key, SessionSummary{record.session_id, record.policy_revision, record.policy_enabled,
                                          record.policy_error});
  }
  return summaries;
}

}  // namespace kova::games::runtime
