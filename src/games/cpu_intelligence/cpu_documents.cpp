#include "games/cpu_intelligence/cpu_documents.h"

#include "games/cpu_intelligence/cpu_fingerprints.h"
#include "storage/data_folder.h"

namespace kova::games {

Result<std::string> cpu_intelligence_profile_path(GamesContext& context) {
  return storage::data_file_path(context.platform.environment, "cpu-intelligence/profile-v7.json");
}

Result<std::string> cpu_history_path(GamesContext& context) {
  return storage::data_file_path(context.platform.environment, "cpu-intelligence/history-v1.json");
}

Result<CpuIntelligenceProfile> load_cpu_intelligence_profile(GamesContext& context,
                                                             const std::vector<CpuSetInfo>& cpu_sets) {
  auto path = cpu_intelligence_profile_path(context);
  if (!path) return std::unexpected(path.error());
  auto text = context.platform.files.read_file(*path);
  if (!text) return fail("读取本机核心校准失败，请退出游戏后重新校准: " + text.error().message);
  auto profile = json::decode_text<CpuIntelligenceProfile>(*text);
  if (!profile) return fail("本机核心校准损坏: " + profile.error().message);
  if (profile->schema_version != kCpuProfileSchemaVersion ||
      profile->topology_fingerprint != cpu_topology_fingerprint(cpu_sets)) {
    return fail(kCpuProfileNotFitting);
  }
  return std::move(*profile);
}

Result<CpuHistoryStore> load_cpu_history(GamesContext& context) {
  auto path = cpu_history_path(context);
  if (!path) return CpuHistoryStore{};
  auto text = context.platform.files.read_file(*path);
  if (!text) {
    if (platform::is_not_found(text.error())) return CpuHistoryStore{};
    return fail(std::string(kCpuHistoryReadFailed) + platform::os_error_text(text.error()));
  }
  auto store = json::decode_text<CpuHistoryStore>(*text);
  if (!store || store->schema_version != kCpuHistorySchemaVersion) return CpuHistoryStore{};
  return std::move(*store);
}

std::uint64_t cpu_round_age(std::uint64_t now, std::uint64_t calibrated_at) {
  return calibrated_at > now ? 0 : now - calibrated_at;
}

CpuHistoryStatus cpu_history_status(const CpuHistoryStore& store, const std::string& topology_fingerprint,
                                    const std::string& environment_fingerprint, std::uint64_t now) {
  CpuHistoryStatus status;
  status.rounds = store.rounds.size();
  for (auto round = store.rounds.rbegin(); round != store.rounds.rend(); ++round) {
    if (round->topology_fingerprint != topology_fingerprint) continue;
    status.topology_compatible = true;
    if (round->environment_fingerprint != environment_fingerprint) status.environment_changed = true;
    if (status.decision_rounds < 3) ++status.decision_rounds;
  }
  if (!store.rounds.empty()) {
    status.stale = cpu_round_age(now, store.rounds.back().calibrated_at) > kCpuHistoryFreshSeconds;
  }
  return status;
}

}  // namespace kova::games
