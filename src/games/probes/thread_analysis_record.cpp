#include "games/probes/thread_analysis_record.h"

#include "games/game_id.h"
#include "json/json.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/file_removal.h"

namespace kova::games::probes {

namespace {

constexpr std::string_view kNoRecord = "没有可用的线程分析结果，请重新分析";
constexpr std::string_view kInvalidRecord = "线程分析记录无效，请重新分析";

Result<ThreadAnalysisRecord> read_record(platform::Platform& platform, std::string_view game_id) {
  auto path = thread_analysis_path(platform.environment, game_id);
  if (!path) return fail(std::string(kNoRecord));
  auto text = platform.files.read_file(*path);
  if (!text) return fail(std::string(kNoRecord));
  auto record = json::decode_text<ThreadAnalysisRecord>(*text);
  if (!record) return fail(std::string(kInvalidRecord));
  return std::move(*record);
}

}  // namespace

Result<std::string> thread_analysis_dir(platform::Environment& environment) {
  auto data = storage::app_data_dir(environment);
  if (!data) return std::unexpected(data.error());
  return platform::paths::join(*data, std::string(kThreadAnalysisFolder));
}

Result<std::string> thread_analysis_path(platform::Environment& environment, std::string_view game_id) {
  auto folder = thread_analysis_dir(environment);
  if (!folder) return std::unexpected(folder.error());
  return game_file_path(*folder, game_id, ".json", kGameIdRefusedAsFileName);
}

Result<void> write_thread_analysis_record(GamesContext& context, const ThreadAnalysisRecord& record) {
  auto path = thread_analysis_path(context.platform.environment, record.game_id);
  if (!path) return std::unexpected(path.error());
  return context.writer.write_text(*path, json::write_pretty(json::encode(record)));
}

Result<ConfirmedThreadIdentity> validate_thread_confirmation(platform::Platform& platform, std::string_view game_id,
                                                             std::string_view analysis_id, std::uint32_t tid) {
  auto record = read_record(platform, game_id);
  if (!record) return std::unexpected(record.error());
  // A clock before 1970 cannot judge the age; the record is then taken as valid.
  const std::uint64_t now = unix_seconds(platform.clock);
  if (now != 0 && now > record->expires_at) {
    if (auto path = thread_analysis_path(platform.environment, game_id)) {
      (void)storage::remove_file_if_present(platform, *path);
    }
    return fail("线程分析结果已超过 5 分钟，请重新分析");
  }
  return load_thread_analysis(platform, game_id, analysis_id, tid);
}

Result<ConfirmedThreadIdentity> load_thread_analysis(platform::Platform& platform, std::string_view game_id,
                                                     std::string_view analysis_id, std::uint32_t tid) {
  auto record = read_record(platform, game_id);
  if (!record) return std::unexpected(record.error());
  if (record->schema != 1 || record->analysis_id != analysis_id) {
    return fail("线程分析结果已经被更新，请重新确认候选");
  }
  if (record->primary_tid != tid) return fail("只允许验证本次分析生成的单一主候选线程");
  for (const auto& row : record->candidates) {
    if (row.tid == tid && row.eligible_for_validation) {
      return ConfirmedThreadIdentity{record->creation_time, row.thread_creation_time, record->pid};
    }
  }
  return fail("该线程不在本次分析的验证白名单内");
}

}  // namespace kova::games::probes
