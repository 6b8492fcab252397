#pragma once
// Hiding or showing one power setting in the Windows power options: bit 0 of the
// setting's attribute word, changed as a journalled transaction. The journal is
// written before the word and removed once the word reads back; a journal left by a
// process that stopped in between is rolled back at the next start, never completed.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/record.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/power.h"
#include "power_plan/scheme_guid.h"
#include "storage/atomic_writer.h"

namespace kova::power_plan {

inline constexpr const char* kAttributesPendingFile = "power-plan-attributes-pending.json";

inline constexpr const char* kAttributeTransactionPending = "存在未完成的隐藏属性事务，请先恢复";
inline constexpr const char* kAttributeWriteFailed = "隐藏属性写入失败: ";
inline constexpr const char* kAttributeReadBackMismatch = "隐藏属性回读不一致，已尝试恢复";
inline constexpr const char* kAttributeRestoreFailed = "隐藏属性恢复失败: ";
inline constexpr const char* kAttributeChangedOutside = "隐藏属性被外部修改，保留事务记录";

// The journal: which setting, the word before and the word being written.
struct AttributesPending {
  std::string subgroup;
  std::string setting;
  std::uint32_t old_word = 0;
  std::uint32_t new_word = 0;

  bool operator==(const AttributesPending&) const = default;
  static auto json_record() {
    using namespace json;
    return record<AttributesPending>("Pending", field("subgroup", &AttributesPending::subgroup),
                                     field("setting", &AttributesPending::setting),
                                     field("old", &AttributesPending::old_word),
                                     field("new", &AttributesPending::new_word));
  }
};

struct HiddenAttributeContext {
  platform::PowerSchemes& power;
  platform::FileSystem& files;
  platform::Environment& environment;
  storage::AtomicWriter& writer;
};

// Held from the journal test to the journal's removal, so that two changes in one
// process never both find no journal and overwrite each other's.
struct HiddenAttributeLock {
  std::mutex transaction;
};

Result<std::string> attributes_pending_path(platform::Environment& environment);

// Sets or clears the hide flag of one setting; every other bit stays as read. A word
// that does not read back as written gets the old word written back unchecked, and
// the journal goes: the change is over either way.
Result<void> set_setting_visibility(HiddenAttributeContext context, HiddenAttributeLock& lock,
                                    std::string_view setting_subgroup, std::string_view setting_guid,
                                    bool setting_hidden);

// Rolls back the transaction a journal left behind; no journal is success, and an
// empty one is removed (it was never followed by a write). A word that another
// program has changed since keeps the journal and fails.
Result<void> restore_hidden_attributes_at_startup(HiddenAttributeContext context);

}  // namespace kova::power_plan
