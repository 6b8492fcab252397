#include "tuning/intel_vav_transaction/write_channel.h"

#include "platform/paths.h"
#include "tuning/hardware_tuning_files.h"

namespace kova::tuning::vav {
namespace {

VavWriteChannelStatus missing_channel() {
  return {.state = "missing",
          .detail = "Vav2 写入、精确回读与原始 64 位 MSR 恢复尚未验证"};
}

std::optional<VavVerification> read_verification(platform::Platform& platform) {
  auto path = hardware_tuning_file_path(platform.environment, kVavWriteChannelFile);
  if (!path) return std::nullopt;
  auto text = platform.files.read_file(*path);
  if (!text) return std::nullopt;
  auto record = json::decode_text<VavVerification>(*text);
  if (!record || record->schema != kVavVerificationSchema || !record->exact_restore)
    return std::nullopt;
  return *record;
}

}  // namespace

VavWriteChannelStatus verify_vav_write_channel(platform::Platform& platform,
                                               const PlatformBaseline& inventory) {
  const auto record = read_verification(platform);
  if (!record) return missing_channel();
  const std::uint64_t now = unix_time_ms(platform.clock);
  const std::uint64_t age = now > record->verified_at_unix_ms ? now - record->verified_at_unix_ms : 0;
  VavWriteChannelStatus status{
      .verified_at_unix_ms = record->verified_at_unix_ms,
      .age_ms = age,
      .verification_schema = record->schema,
      .original_encoded = record->original_encoded,
      .applied_encoded = record->applied_encoded,
      .restored_encoded = record->restored_encoded,
      .exact_restore = record->exact_restore,
  };
  if (record->hardware != hardware_fingerprint_from_platform(inventory)) {
    status.state = "hardware_changed";
    status.detail = "CPU、BIOS 或主板身份已变化，需要重新验证 Vav2 通道";
  } else if (age > kVavVerificationMaxAgeMs) {
    status.state = "expired";
    status.detail = "Vav2 通道验证已超过 30 天，需要重新验证";
  } else {
    status.state = "verified";
    status.verified = true;
    status.detail = "Vav2 写入、精确回读与完整原值恢复已验证";
  }
  return status;
}

Result<void> record_vav_write_channel(platform::Platform& platform, storage::AtomicWriter& writer,
                                      const VavProbeRoundTrip& probe,
                                      std::uint64_t baseline_started_at_unix_ms,
                                      const PlatformBaseline& inventory) {
  auto path = hardware_tuning_file_path(platform.environment, kVavWriteChannelFile);
  if (!path) return std::unexpected(path.error());
  const auto folder = platform::paths::parent(*path);
  if (!folder || folder->empty()) return fail(kVavVerificationFolderInvalid);
  const VavVerification record{
      .schema = kVavVerificationSchema,
      .verified_at_unix_ms = unix_time_ms(platform.clock),
      .baseline_started_at_unix_ms = baseline_started_at_unix_ms,
      .hardware = hardware_fingerprint_from_platform(inventory),
      .original_encoded = probe.original_encoded,
      .applied_encoded = probe.applied_encoded,
      .restored_encoded = probe.restored_encoded,
      .exact_restore = probe.exact_restore,
  };
  const std::string written = json::to_pretty(record);
  // The writer replaces the old record in one rename: a crash leaves the old record or
  // the new one, never neither.
  if (auto replaced = writer.write_text(*path, written); !replaced) return replaced;
  auto back = platform.files.read_file(*path);
  if (!back) return fail(platform::os_error_text(back.error()));
  if (*back != written) return fail(kVavVerificationReadBackDiffers);
  return {};
}

}  // namespace kova::tuning::vav
