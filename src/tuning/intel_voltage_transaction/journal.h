#pragma once
// The journal of one core voltage-offset change, "intel-voltage-offset-probe.json" in
// the hardware-tuning folder: written before the change, removed only after the
// original core word is back and read back exactly (or found already in force). A
// journal is replayed only for the backend, machine and offsets it was written for;
// any other journal stays for a person to examine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "storage/atomic_writer.h"
#include "tuning/intel_voltage_transaction/hardware_key.h"

namespace kova::tuning::voltage {

inline constexpr const char* kVoltageJournalFile = "intel-voltage-offset-probe.json";
inline constexpr std::uint32_t kVoltageJournalSchema = 4;
inline constexpr std::uint32_t kLegacyVoltageJournalSchema = 3;

inline constexpr const char* kJournalUnreadable =
    "旧版或损坏的电压日志不按新编码重放；保留并人工核对";
inline constexpr const char* kBackendMismatch =
    "电压日志后端、协议或模块身份不匹配；禁止跨后端重放，保留日志";
inline constexpr const char* kParametersMismatch =
    "电压恢复日志版本、硬件身份或参数范围不匹配；保留日志";
inline constexpr const char* kOffsetOutOfRange =
    "首次适配仅允许原偏移 0..约 -100 mV，向下 5/10/15 个编码步且不越界";

struct Journal {
  std::uint32_t schema = kVoltageJournalSchema;
  std::optional<BackendIdentity> backend;  // absent in legacy journals
  HardwareKey hardware;
  std::uint32_t original = 0;  // core data word before the change
  std::uint32_t target = 0;    // core data word written
  std::uint32_t ring = 0;      // ring data word before the change; never written

  bool operator==(const Journal&) const = default;

  static auto json_record() {
    using J = Journal;
    using namespace kova::json;
    return record<J>("Journal", field("schema", &J::schema), optional_field("backend", &J::backend),
                     field("hardware", &J::hardware), field("original", &J::original),
                     field("target", &J::target), field("ring", &J::ring));
  }
};

// The offset of a data word in steps of 1/1024 V: bits 31:21 as a signed number.
std::int32_t offset_steps(std::uint32_t data_word);

// One whole journal document; any refusal (syntax, a duplicated key, a missing
// field, a number outside 32 bits) is kJournalUnreadable.
Result<Journal> read_voltage_journal(std::string_view text);
// Compact, the keys in declaration order.
std::string write_voltage_journal_text(const Journal& journal);

// Schema 4 with the current backend, or (when legacy journals are allowed) schema 3
// without one while the current identity is the legacy identity; else kBackendMismatch.
Result<void> check_voltage_backend_identity(const Journal& journal, bool legacy_allowed,
                                            const BackendIdentity& current);
// The machine, then the offsets (the original in -102..0, 5, 10 or 15 steps lower,
// the target in -102..0), then bits 20:0 untouched.
Result<void> check_voltage_journal_parameters(const Journal& journal, const HardwareKey& current);

Result<std::string> voltage_journal_path(platform::Environment& environment);
// True unless the journal's metadata answers "not found"; also true when the data
// folder cannot be named. It fails closed: an unresolved change blocks the restores.
bool voltage_journal_pending(platform::Environment& environment, platform::FileSystem& files);
inline constexpr const char* kJournalCreateFailed = "电压恢复日志创建失败: ";
inline constexpr const char* kJournalReadBackMismatch = "电压恢复日志回读不一致，拒绝写入";
// Writes the journal compact through the atomic writer (which creates the folder,
// flushes and reads it back byte for byte): a crash leaves no journal or the whole
// one, never a torn one. An existing journal is never overwritten (kJournalCreateFailed
// and the system's text); the caller holds the hardware write lock.
Result<void> write_voltage_journal(platform::Environment& environment, platform::FileSystem& files,
                                   storage::AtomicWriter& writer, const Journal& journal);
// Deletes the journal; any failure (a missing file included) is the system's text.
Result<void> remove_voltage_journal(platform::Environment& environment,
                                    platform::FileSystem& files);

}  // namespace kova::tuning::voltage
