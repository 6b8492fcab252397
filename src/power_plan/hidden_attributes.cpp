#include "power_plan/hidden_attributes.h"

#include <optional>

#include "platform/guid.h"
#include "power_plan/power_plan_records.h"
#include "power_plan/scheme_guid.h"
#include "storage/json_document.h"

namespace kova::power_plan {
namespace {

constexpr std::uint32_t kHideBit = platform::kPowerAttributeHide;

// The setting a journal or request names: no subgroup is a null subgroup in every
// power call, and Windows' own no-subgroup GUID is taken the same way.
struct SettingTarget {
  std::optional<Guid> subgroup;
  Guid setting;

  const Guid* subgroup_pointer() const { return subgroup ? &*subgroup : nullptr; }
  std::string subgroup_text() const { return subgroup ? scheme_guid_text(*subgroup) : kNoSubgroupText; }
};

Result<SettingTarget> parse_target(std::string_view subgroup_text, std::string_view setting_text) {
  auto subgroup = parse_subgroup_key(subgroup_text);
  if (!subgroup) return std::unexpected(std::move(subgroup.error()));
  auto setting = validate_scheme_guid(setting_text);
  if (!setting) return std::unexpected(std::move(setting.error()));
  SettingTarget target{*subgroup, *setting};
  if (target.subgroup && scheme_guid_text(*target.subgroup) == kNoSubgroupText) target.subgroup.reset();
  return target;
}

std::uint32_t read_word(platform::PowerSchemes& power, const SettingTarget& target) {
  return power.read_setting_attributes(target.subgroup_pointer(), &target.setting);
}

std::uint32_t write_word(platform::PowerSchemes& power, const SettingTarget& target, std::uint32_t word) {
  return power.write_setting_attributes(target.subgroup_pointer(), &target.setting, word);
}

// The journal's path and its text (nullopt when there is no file).
struct JournalFile {
  std::string path;
  std::optional<std::string> text;
};

Result<JournalFile> read_journal_file(const HiddenAttributeContext& context) {
  auto path = attributes_pending_path(context.environment);
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = detail::read_record_text(context.files, *path);
  if (!text) return std::unexpected(std::move(text.error()));
  return JournalFile{std::move(*path), std::move(*text)};
}

}  // namespace

Result<std::string> attributes_pending_path(platform::Environment& environment) {
  return power_plan_record_path(environment, kAttributesPendingFile);
}

Result<void> set_setting_visibility(HiddenAttributeContext context, HiddenAttributeLock& lock,
                                    std::string_view setting_subgroup, std::string_view setting_guid,
                                    bool setting_hidden) {
  std::lock_guard held(lock.transaction);
  auto journal = read_journal_file(context);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (journal->text) {
    if (auto pending = decode_power_plan_record<AttributesPending>(*journal->text); !pending)
      return std::unexpected(std::move(pending.error()));
    return fail(kAttributeTransactionPending);
  }
  auto target = parse_target(setting_subgroup, setting_guid);
  if (!target) return std::unexpected(std::move(target.error()));

  const std::uint32_t old_word = read_word(context.power, *target);
  const std::uint32_t new_word = (old_word & ~kHideBit) | (setting_hidden ? kHideBit : 0u);
  if (new_word == old_word) return {};

  const AttributesPending pending{target->subgroup_text(), scheme_guid_text(target->setting), old_word, new_word};
  auto written = storage::write_json_atomic(context.writer, journal->path, pending);
  if (!written) return written;

  if (const std::uint32_t rc = write_word(context.power, *target, new_word); rc != 0) {
    (void)remove_record_file(context.files, journal->path);
    return fail(kAttributeWriteFailed + std::to_string(rc));
  }
  if (read_word(context.power, *target) == new_word) return remove_record_file(context.files, journal->path);

  // The word is not what was written: the old one goes back without a check, and the
  // journal goes with it. Kept, it would fail every later start once the word holds
  // a third value, with hide and show refused and nothing to clear it; the word is
  // the user's to set again.
  (void)write_word(context.power, *target, old_word);
  (void)remove_record_file(context.files, journal->path);
  return fail(kAttributeReadBackMismatch);
}

Result<void> restore_hidden_attributes_at_startup(HiddenAttributeContext context) {
  auto journal = read_journal_file(context);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (!journal->text) return {};
  // The journal is whole on disk before the word is written: an empty one was never
  // followed by a write, so there is nothing to roll back.
  if (journal->text->empty()) return remove_record_file(context.files, journal->path);
  auto pending = decode_power_plan_record<AttributesPending>(*journal->text);
  if (!pending) return std::unexpected(std::move(pending.error()));
  auto target = parse_target(pending->subgroup, pending->setting);
  if (!target) return std::unexpected(std::move(target.error()));

  const std::uint32_t current = read_word(context.power, *target);
  if (current == pending->old_word) return remove_record_file(context.files, journal->path);
  if (current != pending->new_word) return fail(kAttributeChangedOutside);
  // No read-back: a restore write Windows accepted ends the transaction.
  if (const std::uint32_t rc = write_word(context.power, *target, pending->old_word); rc != 0)
    return fail(kAttributeRestoreFailed + std::to_string(rc));
  return remove_record_file(context.files, journal->path);
}

}  // namespace kova::power_plan
