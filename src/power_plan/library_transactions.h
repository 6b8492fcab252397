#pragma once
// The library's transactions on Windows schemes: switching to a listed scheme,
// deleting one, and settling an interrupted transaction. Each writes its journal
// before any scheme changes, checks every scheme involved against the values the
// library recorded, commits by saving the library with the journal's token, and
// never takes over a scheme the user switched to or changed meanwhile.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "power_plan/profile_library.h"

namespace kova::power_plan {

inline constexpr const char* kLibraryTransactionOpen = "存在未完成的方案事务，请先恢复";
inline constexpr const char* kLibraryRevisionChanged = "方案库版本已变化，请刷新后重试";
inline constexpr const char* kActiveSwitchedOutside = "当前方案已被外部切换，请刷新";
inline constexpr const char* kProfileMissing = "方案不存在";
inline constexpr const char* kSwitchedDuringTransaction = "方案已被外部切换";
inline constexpr const char* kActiveNotDeletable = "当前生效方案不可删除；请先切换其他方案";
inline constexpr const char* kKeepOneScheme = "必须保留至少一个可用的当前方案";
inline constexpr const char* kDeletePaused = "活动方案已变化，删除已暂停；未强制切换";
inline constexpr const char* kDeleteEntryMissing = "删除记录对应的方案缺失";
inline constexpr const char* kDeleteIdentityMismatch = "删除记录身份不一致，未操作方案";
inline constexpr const char* kStillEnumerable = "删除后仍能枚举到目标方案，保留事务";
inline constexpr const char* kPendingVersionUnsupported = "方案事务日志版本不支持";
inline constexpr const char* kOtherSchemeActive = "外部方案正在生效，保留事务记录，不强制切换";
inline constexpr const char* kSourceCopyConflict = "源/副本身份冲突";
inline constexpr const char* kEarlierJournalWithoutLibrary =
    "旧版方案事务日志未标明目标方案是否为副本，而方案库不存在，无法判断；保留事务记录，未删除方案";
inline constexpr const char* kRecoveredSuffix = "；事务状态已核对，请刷新方案库";
inline constexpr const char* kRecoveryUnfinished = "；恢复未完成：";

// Refuses a journal left open, a stale revision or an active scheme other than the
// one the caller saw; answers the library.
Result<Library> begin_library_transaction(const LibraryContext& context, std::uint64_t expected_revision,
                                          const std::string& expected_active);

// The scheme must hold exactly the recorded rows, in order; an empty record never
// passes. "方案 <guid> 的 AC/DC 快照已变化或缺失；未覆盖外部修改".
Result<void> verify_scheme_snapshot(platform::PowerSchemes& power, const std::string& guid,
                                    const std::vector<PlanValue>& recorded);

Result<void> switch_profile(const LibraryContext& context, const std::string& id, std::uint64_t expected_revision,
                            const std::string& expected_active);
// A delete that stops after its journal was written keeps it for the recovery.
Result<void> delete_profile(const LibraryContext& context, const std::string& id, std::uint64_t expected_revision,
                            const std::string& expected_active);
// The delete proper; the first attempt and the recovery both run it.
Result<void> continue_profile_delete(const LibraryContext& context, const ProfilesPending& pending);

// Settles a journal left behind: finishes a delete, confirms a commit, or returns to
// the scheme the transaction started from. True when a journal was found and settled;
// every refusal keeps the journal.
Result<bool> recover_library_transaction(const LibraryContext& context);

// After a step that ran with an open journal: a failure is settled at once and the
// outcome appended to its message.
Result<void> finish_library_transaction(const LibraryContext& context, Result<void> step);

}  // namespace kova::power_plan
