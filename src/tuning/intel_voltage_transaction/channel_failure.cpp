#include "tuning/intel_voltage_transaction/channel_failure.h"

#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_voltage_transaction/mailbox_rules.h"

namespace kova::tuning::voltage {
namespace {

// The longest start of `text` of at most `bytes` bytes that ends before a character.
std::string cut_at_character(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string serialize_channel_failure(ChannelFailure failure) {
  failure.reason = cut_at_character(failure.reason, kChannelFailureReasonBytes);
  return json::to_pretty(failure);
}

bool channel_failure_honoured(std::string_view file_text, const HardwareKey& current,
                              std::uint64_t now_unix_ms) {
  if (file_text.size() > kChannelFailureFileBytes) return false;
  auto record = json::decode_text<ChannelFailure>(file_text);
  if (!record) return false;
  return record->schema == 1 && record->protocol == kVoltageBackendProtocol &&
         hardware_key_equals(record->hardware, current) && record->exact_restore &&
         record->reason.size() <= kChannelFailureReasonBytes && record->timestamp <= now_unix_ms;
}

bool voltage_set_refused(platform::Platform& platform, const PlatformBaseline& baseline) {
  if (is_voltage_adapter_hardware(baseline)) return true;
  auto path = hardware_tuning_file_path(platform.environment, kChannelFailureFile);
  if (!path) return false;
  auto text = platform.files.read_file(*path);
  if (!text) return false;
  return channel_failure_honoured(*text, hardware_key_from_baseline(baseline),
                                  unix_time_ms(platform.clock));
}

}  // namespace kova::tuning::voltage
