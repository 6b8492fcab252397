#pragma once
// The Vav write channel record "intel-vav-write-channel.json": proof that on this
// machine a Vav2 write, its exact read-back and the exact restore of the whole original
// MSR 0x610 value have been carried out. The write probe records it after a clean
// round trip; a Vav2 candidate may be written only while it is verified: present,
// exact, at most 30 days old and made on the same CPU, BIOS and baseboard.
//
// Callers hold hardware_write_lock while they use these.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/json.h"
#include "platform/platform.h"
#include "storage/atomic_writer.h"
#include "tuning/intel_vav_transaction/hardware_fingerprint.h"
#include "tuning/platform_inventory.h"

namespace kova::tuning::vav {

inline constexpr const char* kVavWriteChannelFile = "intel-vav-write-channel.json";
inline constexpr std::uint32_t kVavVerificationSchema = 2;
// 30 days of milliseconds; a record exactly this old is still verified.
inline constexpr std::uint64_t kVavVerificationMaxAgeMs = 2'592'000'000;
inline constexpr const char* kVavVerificationFolderInvalid = "Intel Vav 验证目录无效";
inline constexpr const char* kVavVerificationReadBackDiffers = "Intel Vav 验证记录回读不一致";

// The document: every key required when reading except the optional texts of the
// fingerprint; other keys are ignored.
struct VavVerification {
  std::uint32_t schema = kVavVerificationSchema;
  std::uint64_t verified_at_unix_ms = 0;
  // The reference baseline the probe ran against; stored, never judged here.
  std::uint64_t baseline_started_at_unix_ms = 0;
  HardwareFingerprint hardware;
  std::uint8_t original_encoded = 0;
  std::uint8_t applied_encoded = 0;
  std::uint8_t restored_encoded = 0;
  bool exact_restore = false;

  static auto json_record() {
    using V = VavVerification;
    using namespace kova::json;
    return record<V>("VavVerification", field("schema", &V::schema),
                     field("verified_at_unix_ms", &V::verified_at_unix_ms),
                     field("baseline_started_at_unix_ms", &V::baseline_started_at_unix_ms),
                     field("hardware", &V::hardware),
                     field("original_encoded", &V::original_encoded),
                     field("applied_encoded", &V::applied_encoded),
                     field("restored_encoded", &V::restored_encoded),
                     field("exact_restore", &V::exact_restore));
  }
};

struct VavWriteChannelStatus {
  // "verified", "expired", "hardware_changed" or "missing".
  std::string state;
  bool verified = false;
  std::optional<std::uint64_t> verified_at_unix_ms;
  std::optional<std::uint64_t> age_ms;
  std::optional<std::uint32_t> verification_schema;
  std::optional<std::uint8_t> original_encoded;
  std::optional<std::uint8_t> applied_encoded;
  std::optional<std::uint8_t> restored_encoded;
  std::optional<bool> exact_restore;
  std::string detail;

  static auto json_record() {
    using S = VavWriteChannelStatus;
    using namespace kova::json;
    return record<S>("VavWriteChannelStatus", field("state", &S::state),
                     field("verified", &S::verified),
                     optional_field("verified_at_unix_ms", &S::verified_at_unix_ms),
                     optional_field("age_ms", &S::age_ms),
                     optional_field("verification_schema", &S::verification_schema),
                     optional_field("original_encoded", &S::original_encoded),
                     optional_field("applied_encoded", &S::applied_encoded),
                     optional_field("restored_encoded", &S::restored_encoded),
                     optional_field("exact_restore", &S::exact_restore),
                     field("detail", &S::detail));
  }
};

// What the write probe's round trip showed: the Vav2 codes before, as written and read
// back, and after the restore, and whether the whole 64-bit original came back.
struct VavProbeRoundTrip {
  std::uint8_t original_encoded = 0;
  std::uint8_t applied_encoded = 0;
  std::uint8_t restored_encoded = 0;
  bool exact_restore = false;
};

// Never fails: a record that cannot be read, or of another schema, or inexact, is
// "missing". A changed machine is "hardware_changed" whatever the age; the age uses the
// system clock, a stamp in the future being age 0.
VavWriteChannelStatus verify_vav_write_channel(platform::Platform& platform,
                                               const PlatformBaseline& inventory);

// Writes the record (schema 2, now, the machine's fingerprint) over the old one in one
// rename, then reads the file back and compares it byte for byte with what was written.
Result<void> record_vav_write_channel(platform::Platform& platform, storage::AtomicWriter& writer,
                                      const VavProbeRoundTrip& probe,
                                      std::uint64_t baseline_started_at_unix_ms,
                                      const PlatformBaseline& inventory);

}  // namespace kova::tuning::vav
