#pragma once
// The journal of MSI changes: one document per transaction in "msi-transactions" of
// the data folder. Each listing checks the records written in an earlier boot against
// the devices just scanned and records the verdict; a revert writes every device's
// earlier value back, reads it back and waits for the next boot to confirm it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "msi/msi_device.h"
#include "platform/platform.h"
#include "storage/atomic_writer.h"

namespace kova::msi {

inline constexpr const char* kJournalFolder = "msi-transactions";
inline constexpr const char* kInvalidTransactionId = "MSI 事务 ID 无效";
inline constexpr const char* kUnsupportedSchema = "不支持的 MSI 事务快照版本";
inline constexpr const char* kSaveReadBackMismatch = "MSI 事务快照写入后回读不一致";
// The message of a record whose cut-short revert the start could not finish, then the
// failed writes' messages.
inline constexpr const char* kRevertNotFinishedAtStartPrefix =
    "上次中断的恢复在启动时未能完成，记录已回到恢复前的状态，可再次恢复: ";

enum class MsiTransactionStatus {
  prepared,
  pending_reboot,
  verified,
  revert_pending,
  restored,
  failed
};

struct MsiTransactionEntry {
  std::string instance_id;
  std::string device_name;
  std::string driver_version;
  // MSISupported before the change; nullopt when there was none.
  std::optional<std::uint32_t> old_override;
  bool target_enabled = false;

  static auto json_record() {
    using namespace json;
    return record<MsiTransactionEntry>(
        "MsiTransactionEntry", field("instance_id", &MsiTransactionEntry::instance_id),
        field("device_name", &MsiTransactionEntry::device_name),
        field("driver_version", &MsiTransactionEntry::driver_version),
        optional_field("old_override", &MsiTransactionEntry::old_override),
        field("target_enabled", &MsiTransactionEntry::target_enabled));
  }
};

struct MsiTransaction {
  std::uint32_t schema_version = 1;
  std::string transaction_id;
  std::uint64_t created_at_unix_ms = 0;
  // The boot in which the record was prepared or last reverted.
  std::uint64_t boot_marker = 0;
  MsiTransactionStatus status = MsiTransactionStatus::prepared;
  std::vector<MsiTransactionEntry> entries;
  std::string message;
  // Set before a revert writes its first value, the rest of the record left as it was,
  // and cleared once every value is back or the record is put back: a record left
  // with it names a revert that a stop cut short, which the next start finishes once.
  // Older records leave it out.
  bool revert_unfinished = false;

  static auto json_record() {
    using namespace json;
    return record<MsiTransaction>(
        "MsiTransaction", field("schema_version", &MsiTransaction::schema_version),
        field("transaction_id", &MsiTransaction::transaction_id),
        field("created_at_unix_ms", &MsiTransaction::created_at_unix_ms),
        field("boot_marker", &MsiTransaction::boot_marker),
        field("status", &MsiTransaction::status), field("entries", &MsiTransaction::entries),
        field("message", &MsiTransaction::message),
        field_or("revert_unfinished", &MsiTransaction::revert_unfinished, false));
  }
};

// What the journal operations work with: the machine and the one document writer.
struct MsiContext {
  platform::Platform& platform;
  storage::AtomicWriter& writer;
};

// The running boot in whole minutes since the Unix epoch. It comes from the boot's own
// start time, so setting the clock within a boot does not change it.
std::uint64_t current_boot_marker(platform::Boot& boot);

// Identifiers are "-", digits and ASCII letters only, so they can only name a file
// inside the journal folder.
bool is_valid_transaction_id(std::string_view transaction_id);
// Journal entries may only name PCI device instances ("PCI\<device>\<instance>"): the
// folder is the user's, the writes go to the machine's registry.
bool is_pci_instance_id(std::string_view instance_id);

Result<std::string> msi_transaction_path(platform::Environment& environment,
                                         const std::string& transaction_id);
Result<MsiTransaction> parse_msi_transaction(platform::FileSystem& files, const std::string& path);
Result<void> save_msi_transaction(MsiContext& context, const MsiTransaction& transaction);

// Every record, newest first, after the reboot check; fills the devices'
// pending_target. A file that cannot be read is listed as a failed record named by
// the file, with the reason as its message. A record whose revert is under way or was
// cut short is shown "revert_pending" with the message that says so, and gets no
// verdict. A folder that is not there is an empty journal; one whose listing fails
// fails the listing.
Result<std::vector<MsiTransaction>> list_msi_transactions(MsiContext& context,
                                                          std::vector<MsiDevice>& devices);
// Before the first value is written the record is marked (revert_unfinished), so a
// stop leaves it for the next start. When the mark's save or a write fails the record
// is put back byte for byte and the failures' messages are the answer, so the revert
// can be asked again.
Result<MsiTransaction> revert_msi_transaction(MsiContext& context,
                                              const std::string& transaction_id);
// The start-up step: every revert a stop left marked is run again, once. One whose
// writes fail again has its record put back to its before-revert form with
// kRevertNotFinishedAtStartPrefix and the messages, and is answered as
// "<transaction_id>: <messages>" in the list, as is a record that cannot be read (it
// may be marked; a later start finishes it once it reads); the step's own failure is
// only a journal it cannot list or a record it cannot save. An empty record is
// removed: records are whole on disk before any value is written.
Result<std::vector<std::string>> finish_unfinished_msi_reverts(MsiContext& context);

}  // namespace kova::msi

namespace kova::json {

template <>
struct Enum<msi::MsiTransactionStatus> {
  static constexpr std::pair<std::string_view, msi::MsiTransactionStatus> variants[] = {
      {"prepared", msi::MsiTransactionStatus::prepared},
      {"pending_reboot", msi::MsiTransactionStatus::pending_reboot},
      {"verified", msi::MsiTransactionStatus::verified},
      {"revert_pending", msi::MsiTransactionStatus::revert_pending},
      {"restored", msi::MsiTransactionStatus::restored},
      {"failed", msi::MsiTransactionStatus::failed}};
};

}  // namespace kova::json
