#include "msi/msi_journal.h"

#include <algorithm>

#include "core/text.h"
#include "msi/msi_classify.h"
#include "msi/msi_registry.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/file_removal.h"
#include "storage/json_document.h"
#include "storage/presence.h"

namespace kova::msi {
namespace {

constexpr const char* kVerifiedMessage =
    "重启后设备健康且配置值保留；实际中断资源仍需系统级诊断确认";
constexpr const char* kPendingFailedMessage = "重启后设备身份、驱动或健康状态异常，请恢复原配置";
constexpr const char* kRestoredMessage = "重启后设备健康，原始配置已恢复";
constexpr const char* kRevertFailedMessage = "恢复后设备状态异常，快照已保留";
constexpr const char* kUnreadableRecordPrefix = "MSI 事务快照无法读取: ";
constexpr const char* kRevertedMessage = "原始配置已恢复并回读，等待重启确认设备状态";
constexpr const char* kRevertUnderwayMessage = "正在恢复原始配置；如被中断，下次启动时继续恢复";

std::string refused_entry_message(const std::string& instance_id) {
  return instance_id + " 不是 PCI 设备实例 ID，已拒绝恢复";
}

bool is_json_file(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "json") == 0;
}

Result<MsiTransaction> decode_transaction(const std::string& text) {
  auto decoded = json::decode_text<MsiTransaction>(text);
  if (!decoded) return fail(json::error_into_message(decoded.error()));
  return decoded;
}

Result<MsiTransaction> read_transaction(platform::FileSystem& files, const std::string& path) {
  auto text = files.read_file(path);
  if (!text) return fail(platform::os_error_text(text.error()));
  return decode_transaction(*text);
}

// A record's text as a transaction of the one schema this build reads.
Result<MsiTransaction> parse_transaction_text(const std::string& text) {
  auto transaction = decode_transaction(text);
  if (!transaction) return transaction;
  if (transaction->schema_version != 1) return fail(kUnsupportedSchema);
  return transaction;
}

// Writes every entry's earlier value back, last entry first; a failure does not stop the
// walk. The messages of the writes that failed, in that order.
std::vector<std::string> write_back_entries(platform::Registry& registry, const MsiTransaction& transaction) {
  std::vector<std::string> failures;
  for (auto entry = transaction.entries.rbegin(); entry != transaction.entries.rend(); ++entry) {
    if (!is_pci_instance_id(entry->instance_id)) {
      failures.push_back(refused_entry_message(entry->instance_id));
      continue;
    }
    if (auto written = write_msi_supported(registry, entry->instance_id, entry->old_override); !written)
      failures.push_back(written.error().message);
  }
  return failures;
}

std::string join_failures(const std::vector<std::string>& failures) {
  std::string joined;
  for (const auto& message : failures) joined += (joined.empty() ? "" : "；") + message;
  return joined;
}

// Every value is back: the record waits for the next boot to confirm the restore.
Result<MsiTransaction> record_reverted(MsiContext& context, MsiTransaction transaction) {
  transaction.status = MsiTransactionStatus::revert_pending;
  transaction.boot_marker = current_boot_marker(context.platform.boot);
  transaction.message = kRevertedMessage;
  transaction.revert_unfinished = false;
  if (auto saved = save_msi_transaction(context, transaction); !saved) return fail(std::move(saved.error()));
  return transaction;
}

// How a listing shows a record whose revert is under way or was cut short: its values
// are neither the change's nor all the earlier ones, so it claims neither, and no
// reboot verdict is taken over it.
MsiTransaction shown_while_unfinished(MsiTransaction transaction) {
  transaction.status = MsiTransactionStatus::revert_pending;
  transaction.message = kRevertUnderwayMessage;
  return transaction;
}

// The record's identifier as its file names it.
std::string record_name(const std::string& file_name) {
  return file_name.substr(0, file_name.size() - std::string_view(".json").size());
}

// A record that cannot be read is listed rather than dropped, so that the user learns
// that the journal of a change is damaged: as failed, named by its file, with the
// reason. Its status is final, so the listing never writes it back over the file.
MsiTransaction unreadable_record(const std::string& file_name, const std::string& reason) {
  MsiTransaction record;
  record.transaction_id = record_name(file_name);
  record.status = MsiTransactionStatus::failed;
  record.message = kUnreadableRecordPrefix + reason;
  return record;
}

const MsiDevice* find_device(const std::vector<MsiDevice>& devices,
                             const std::string& instance_id) {
  const std::string wanted = text::ascii_lower(instance_id);
  for (const auto& device : devices)
    if (text::ascii_lower(device.instance_id) == wanted) return &device;
  return nullptr;
}

// After a reboot: the same device, the same driver, running, and holding the value the
// record waited for.
bool entry_is_healthy(platform::Registry& registry, const std::vector<MsiDevice>& devices,
                      MsiTransactionStatus status, const MsiTransactionEntry& entry) {
  const MsiDevice* device = find_device(devices, entry.instance_id);
  if (!device || !device->started || device->problem_code != 0) return false;
  if (device->driver_version != entry.driver_version) return false;
  auto value = read_msi_supported(registry, device->instance_id);
  if (!value) return false;
  if (status == MsiTransactionStatus::pending_reboot)
    return *value == std::optional<std::uint32_t>(entry.target_enabled ? 1u : 0u);
  return *value == entry.old_override;
}

bool transaction_is_healthy(platform::Registry& registry, const std::vector<MsiDevice>& devices,
                            const MsiTransaction& transaction) {
  return std::all_of(transaction.entries.begin(), transaction.entries.end(),
                     [&](const MsiTransactionEntry& entry) {
                       return entry_is_healthy(registry, devices, transaction.status, entry);
                     });
}

// The verdict of a record changed in another boot; false when its status has none.
bool apply_reboot_verdict(MsiTransaction& transaction, bool healthy) {
  switch (transaction.status) {
    case MsiTransactionStatus::pending_reboot:
      transaction.status = healthy ? MsiTransactionStatus::verified : MsiTransactionStatus::failed;
      transaction.message = healthy ? kVerifiedMessage : kPendingFailedMessage;
      return true;
    case MsiTransactionStatus::revert_pending:
      transaction.status = healthy ? MsiTransactionStatus::restored : MsiTransactionStatus::failed;
      transaction.message = healthy ? kRestoredMessage : kRevertFailedMessage;
      return true;
    default:
      return false;
  }
}

void fill_pending_targets(const std::vector<MsiTransaction>& transactions,
                          std::vector<MsiDevice>& devices) {
  for (auto& device : devices) {
    const std::string id = text::ascii_lower(device.instance_id);
    for (const auto& transaction : transactions) {
      if (transaction.status != MsiTransactionStatus::pending_reboot) continue;
      const auto entry = std::find_if(
          transaction.entries.begin(), transaction.entries.end(),
          [&](const MsiTransactionEntry& e) { return text::ascii_lower(e.instance_id) == id; });
      if (entry != transaction.entries.end()) {
        device.pending_target = entry->target_enabled;
        break;
      }
    }
  }
}

}  // namespace

std::uint64_t current_boot_marker(platform::Boot& boot) {
  return boot.boot_started_unix_ms() / 60'000;
}

bool is_valid_transaction_id(std::string_view transaction_id) {
  return !transaction_id.empty() &&
         std::all_of(transaction_id.begin(), transaction_id.end(), [](char c) {
           return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                  (c >= 'a' && c <= 'z');
         });
}

bool is_pci_instance_id(std::string_view instance_id) {
  constexpr std::string_view kPrefix = "PCI\\";
  if (!instance_id.starts_with(kPrefix)) return false;
  const std::string_view rest = instance_id.substr(kPrefix.size());
  const auto separator = rest.find('\\');
  if (separator == std::string_view::npos || separator == 0) return false;
  const std::string_view instance = rest.substr(separator + 1);
  return !instance.empty() && instance.find('\\') == std::string_view::npos;
}

Result<std::string> msi_transaction_path(platform::Environment& environment,
                                         const std::string& transaction_id) {
  if (!is_valid_transaction_id(transaction_id)) return fail(kInvalidTransactionId);
  auto folder = storage::data_file_path(environment, kJournalFolder);
  if (!folder) return fail(std::move(folder.error()));
  return platform::paths::join(*folder, transaction_id + ".json");
}

Result<MsiTransaction> parse_msi_transaction(platform::FileSystem& files, const std::string& path) {
  auto text = files.read_file(path);
  if (!text) return fail(platform::os_error_text(text.error()));
  return parse_transaction_text(*text);
}

Result<void> save_msi_transaction(MsiContext& context, const MsiTransaction& transaction) {
  auto path = msi_transaction_path(context.platform.environment, transaction.transaction_id);
  if (!path) return fail(std::move(path.error()));
  if (auto written = storage::write_json_atomic(context.writer, *path, transaction); !written)
    return written;
  auto read_back = read_transaction(context.platform.files, *path);
  if (!read_back) return fail(std::move(read_back.error()));
  if (read_back->transaction_id != transaction.transaction_id ||
      read_back->entries.size() != transaction.entries.size())
    return fail(kSaveReadBackMismatch);
  return {};
}

Result<std::vector<MsiTransaction>> list_msi_transactions(MsiContext& context,
                                                          std::vector<MsiDevice>& devices) {
  platform::Platform& platform = context.platform;
  auto folder = storage::data_file_path(platform.environment, kJournalFolder);
  if (!folder) return fail(std::move(folder.error()));

  std::vector<MsiTransaction> transactions;
  auto entries = storage::list_or_none(platform.directories, *folder);
  if (!entries) return fail(platform::os_error_text(entries.error()));
  for (const auto& entry : *entries) {
    if (!is_json_file(entry.name)) continue;
    auto transaction =
        parse_msi_transaction(platform.files, platform::paths::join(*folder, entry.name));
    // A record whose own identifier is not valid could never be saved or reverted.
    if (transaction && !is_valid_transaction_id(transaction->transaction_id))
      transaction = fail(kInvalidTransactionId);
    if (!transaction) {
      transactions.push_back(unreadable_record(entry.name, transaction.error().message));
      continue;
    }
    transactions.push_back(std::move(*transaction));
  }
  std::stable_sort(transactions.begin(), transactions.end(),
                   [](const MsiTransaction& a, const MsiTransaction& b) {
                     return a.created_at_unix_ms > b.created_at_unix_ms;
                   });

  for (auto& transaction : transactions) {
    if (transaction.revert_unfinished) {
      transaction = shown_while_unfinished(std::move(transaction));
      continue;
    }
    if (current_boot_marker(platform.boot) == transaction.boot_marker) continue;
    const bool healthy = transaction_is_healthy(platform.registry, devices, transaction);
    if (!apply_reboot_verdict(transaction, healthy)) continue;
    if (auto saved = save_msi_transaction(context, transaction); !saved)
      return fail(std::move(saved.error()));
  }
  fill_pending_targets(transactions, devices);
  return transactions;
}

Result<MsiTransaction> revert_msi_transaction(MsiContext& context,
                                              const std::string& transaction_id) {
  auto path = msi_transaction_path(context.platform.environment, transaction_id);
  if (!path) return fail(std::move(path.error()));
  auto original = context.platform.files.read_file(*path);
  if (!original) return fail(platform::os_error_text(original.error()));
  auto transaction = parse_transaction_text(*original);
  if (!transaction) return transaction;
  // The result is saved under the record's own identifier: one that cannot name a
  // journal file is refused before any device is written, or the restore would go
  // unrecorded.
  if (!is_valid_transaction_id(transaction->transaction_id)) return fail(kInvalidTransactionId);

  // The record goes back as it was, so the revert can be asked again; should even that
  // fail, the mark stays and the next start finishes the revert once.
  const auto put_back = [&](std::string message) {
    if (auto restored = context.writer.write_text(*path, *original); !restored)
      message += "；" + restored.error().message;
    return fail(std::move(message));
  };

  // The mark alone, the rest as it was: a crash from here on leaves a record the next
  // start finishes, and a failed write puts back exactly what was there. A mark whose
  // save failed may still be on disk (its read-back failed after the replace): it goes
  // too, or the next start would write the devices unasked.
  MsiTransaction marked = *transaction;
  marked.revert_unfinished = true;
  if (auto saved = save_msi_transaction(context, marked); !saved) return put_back(saved.error().message);

  const std::vector<std::string> failures = write_back_entries(context.platform.registry, marked);
  if (!failures.empty()) return put_back(join_failures(failures));
  return record_reverted(context, std::move(marked));
}

Result<std::vector<std::string>> finish_unfinished_msi_reverts(MsiContext& context) {
  platform::Platform& platform = context.platform;
  auto folder = storage::data_file_path(platform.environment, kJournalFolder);
  if (!folder) return fail(std::move(folder.error()));
  auto entries = storage::list_or_none(platform.directories, *folder);
  if (!entries) return fail(platform::os_error_text(entries.error()));
  std::vector<std::string> unfinished;
  std::vector<std::string> failures;
  for (const auto& entry : *entries) {
    if (!is_json_file(entry.name)) continue;
    const std::string path = platform::paths::join(*folder, entry.name);
    // Records reach the disk whole before any value is written: an empty one was never
    // followed by a write and has nothing to put back.
    if (auto examined = platform.files.metadata(path);
        examined && !examined->is_directory && examined->size == 0) {
      if (auto removed = storage::remove_file_if_present(platform, path); !removed)
        failures.push_back(entry.name + ": " + removed.error().message);
      continue;
    }
    // A record that cannot be read may hold a revert a stop cut short: it is reported
    // as not finished, and a later start finishes it once it reads. One that reads but
    // does not parse is the listing's to report.
    auto text = platform.files.read_file(path);
    if (!text) {
      if (platform::is_not_found(text.error())) continue;
      unfinished.push_back(record_name(entry.name) + ": " + kUnreadableRecordPrefix +
                           platform::os_error_text(text.error()));
      continue;
    }
    auto transaction = parse_transaction_text(*text);
    if (!transaction || !transaction->revert_unfinished) continue;
    if (!is_valid_transaction_id(transaction->transaction_id)) continue;
    const std::string id = transaction->transaction_id;
    const std::vector<std::string> written = write_back_entries(platform.registry, *transaction);
    if (written.empty()) {
      if (auto saved = record_reverted(context, std::move(*transaction)); !saved)
        failures.push_back(id + ": " + saved.error().message);
      continue;
    }
    // Once only: the record goes back to what it was before the revert, saying why, and
    // the revert waits for the user to ask again.
    const std::string joined = join_failures(written);
    transaction->revert_unfinished = false;
    transaction->message = kRevertNotFinishedAtStartPrefix + joined;
    if (auto saved = save_msi_transaction(context, *transaction); !saved) {
      failures.push_back(id + ": " + saved.error().message);
      continue;
    }
    unfinished.push_back(id + ": " + joined);
  }
  if (!failures.empty()) return fail(join_failures(failures));
  return unfinished;
}

}  // namespace kova::msi
