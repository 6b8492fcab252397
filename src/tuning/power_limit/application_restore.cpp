#include "tuning/power_limit/application_restore.h"

#include <cstdio>

#include "core/text.h"
#include "storage/file_removal.h"
#include "tuning/intel_pawnio/channel.h"
#include "tuning/power_limit/application_status.h"
#include "tuning/power_limit/journal.h"
#include "tuning/power_limit/paths.h"
#include "tuning/power_limit/register_journal_replay.h"

namespace kova::tuning::power_limit {
namespace {

using Record = IntelPowerLimitApplicationStatus;

// What tells the PL1 paths from the PL2 ones.
struct Limit {
  std::string name;
  std::uint64_t field;
  std::uint64_t enable_bit;
  ApplicationRecordRead (*read)(platform::Environment&, platform::FileSystem&);
  Result<void> (*remove)(platform::Environment&, platform::FileSystem&);

  std::string text(std::string_view before, std::string_view after = "") const {
    return std::string(before) + name + std::string(after);
  }
  std::string shape_refused() const {
    return "Intel " + name + " 应用记录的原值与应用值超出 " + name +
           " 限值字段，拒绝写入并保留应用记录";
  }
  std::string unfinished() const {
    return "检测到未完成 Intel " + name + " 应用事务，当前值无法安全恢复；保留应用记录";
  }
};

const Limit kPl1{"PL1", 0x7FFF, std::uint64_t{1} << 15, read_pl1_application_record,
                 delete_pl1_application_status};
const Limit kPl2{"PL2", std::uint64_t{0x7FFF} << 32, std::uint64_t{1} << 47,
                 read_pl2_application_record, delete_pl2_application_status};

// The record as its writer made it: only the limit field changed, the lock bit of the
// original clear, the limit enabled.
bool writable_original(const Limit& limit, const Record& record) {
  const std::uint64_t changed = record.original_raw ^ record.applied_raw;
  return (changed & ~limit.field) == 0 && (record.original_raw & kRegisterLockBit) == 0 &&
         (record.original_raw & limit.enable_bit) != 0;
}

std::string two_decimals(double watts) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", watts);
  return text;
}

Result<void> remove_record(platform::Platform& p, const Limit& limit) {
  return limit.remove(p.environment, p.files);
}

Result<std::uint64_t> read_power_limit(PawnIoHandle& msr) {
  return pawnio_read_msr(msr, kPackagePowerLimitMsr);
}

// Writes the original over the applied value and reads it back: whether it reads so.
Result<bool> put_original_back(PawnIoHandle& msr, const Record& record) {
  if (auto written = pawnio_write_msr(msr, kPackagePowerLimitMsr, record.original_raw); !written)
    return std::unexpected(written.error());
  auto back = read_power_limit(msr);
  if (!back) return std::unexpected(back.error());
  return *back == record.original_raw;
}

Result<std::string> restore_original(platform::Platform& p, HardwareWriteLock& lock,
                                     const Limit& limit) {
  const auto read = limit.read(p.environment, p.files);
  if (!read.record || !read.record->active)
    return fail(limit.text("当前没有可恢复的 Intel ", " 应用值"));
  const Record& record = *read.record;
  const HardwareWriteGuard held(lock.mutex);
  if (auto replayed = recover_power_limit_probe_journal(p, held); !replayed)
    return std::unexpected(replayed.error());
  auto msr = open_pawnio_msr_session(p.device_io);
  if (!msr) return std::unexpected(msr.error());
  auto current = read_power_limit(*msr);
  if (!current) return std::unexpected(current.error());
  if (*current == record.original_raw) {
    if (auto removed = remove_record(p, limit); !removed) return std::unexpected(removed.error());
    return limit.text("Intel ", " 已经是原值，应用记录已清理");
  }
  if (*current != record.applied_raw)
    return fail(
        limit.text("当前 ", " 既不是应用值也不是原值，拒绝覆盖；请人工确认 BIOS/主板软件是否改写"));
  if (!writable_original(limit, record)) return fail(limit.shape_refused());
  if (auto written = pawnio_write_msr(*msr, kPackagePowerLimitMsr, record.original_raw); !written)
    return fail(limit.text("Intel ", " 恢复写入失败：") + written.error().message);
  auto back = read_power_limit(*msr);
  if (!back) return std::unexpected(back.error());
  if (*back != record.original_raw)
    return fail(limit.text("Intel ", " 恢复回读不一致：0x") + text::hex64_digits(*back));
  if (auto removed = remove_record(p, limit); !removed) return std::unexpected(removed.error());
  return limit.text("Intel ", " 已恢复原值 ") + two_decimals(record.original_watts) + " W";
}

// The record a reconcile works from; a file that does not load is told on `notice`.
std::optional<Record> reconciled_record(platform::Platform& p, const Limit& limit,
                                        const NoticeLine& notice) {
  auto read = limit.read(p.environment, p.files);
  if (!read.unloadable.empty() && notice)
    notice(limit.text("Intel ", " 应用记录无法读取，已按无记录处理: ") + read.path + ": " +
           read.unloadable);
  return std::move(read.record);
}

// Undoes an interrupted application on an open session: the record goes once the
// register holds its original. `before_removal` runs just before the record goes.
Result<void> undo_pending(platform::Platform& p, const Limit& limit, const Record& record,
                          const std::function<void()>& before_removal) {
  auto msr = open_pawnio_msr_session(p.device_io);
  if (!msr) return std::unexpected(msr.error());
  auto current = read_power_limit(*msr);
  if (!current) return std::unexpected(current.error());
  if (*current != record.original_raw) {
    if (*current != record.applied_raw) return fail(limit.unfinished());
    if (!writable_original(limit, record)) return fail(limit.shape_refused());
    auto restored = put_original_back(*msr, record);
    if (!restored) return std::unexpected(restored.error());
    if (!*restored) return fail(limit.unfinished());
  }
  if (before_removal) before_removal();
  return remove_record(p, limit);
}

}  // namespace

Result<std::string> restore_pl1_original(platform::Platform& platform, HardwareWriteLock& lock) {
  return restore_original(platform, lock, kPl1);
}

Result<std::string> restore_pl2_original(platform::Platform& platform, HardwareWriteLock& lock) {
  return restore_original(platform, lock, kPl2);
}

Result<void> recover_pl1_application(platform::Platform& platform, HardwareWriteLock& lock,
                                     const NoticeLine& notice) {
  const auto record = reconciled_record(platform, kPl1, notice);
  if (!record) return {};
  const HardwareWriteGuard held(lock.mutex);
  if (record->active) {
    auto journal = power_limit_probe_journal_path(platform.environment);
    if (!journal) return std::unexpected(journal.error());
    if (auto examined = platform.files.metadata(*journal); !examined) {
      if (platform::is_not_found(examined.error())) return {};
      return fail(platform::os_error_text(examined.error()));
    }
    auto msr = open_pawnio_msr_session(platform.device_io);
    if (!msr) return std::unexpected(msr.error());
    auto current = read_power_limit(*msr);
    if (!current) return std::unexpected(current.error());
    if (*current != record->applied_raw && *current != record->original_raw)
      return fail("Intel PL1 应用状态与恢复日志冲突，拒绝自动覆盖");
    return remove_journal_file(platform.files, *journal);
  }
  if (record->state != kApplicationPending) return remove_record(platform, kPl1);
  if (auto replayed = recover_power_limit_probe_journal(platform, held); !replayed)
    return std::unexpected(replayed.error());
  return undo_pending(platform, kPl1, *record, nullptr);
}

Result<void> recover_pl2_application(platform::Platform& platform, const HardwareWriteGuard&,
                                     const NoticeLine& notice) {
  const auto record = reconciled_record(platform, kPl2, notice);
  if (!record || record->active) return {};
  if (record->state != kApplicationPending) return remove_record(platform, kPl2);
  return undo_pending(platform, kPl2, *record, [&platform] {
    // The application journal says no more than the record: a failure to remove it
    // leaves a file nothing reads.
    if (auto journal = pl2_application_journal_path(platform.environment))
      (void)storage::remove_file_if_present(platform, *journal);
  });
}

}  // namespace kova::tuning::power_limit
