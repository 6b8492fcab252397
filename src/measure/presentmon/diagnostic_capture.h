#pragma once
// The offline half of the long-frame diagnostic: the official console parses the
// service's ETL file for the game's process into "diagnostic-{pid}-{nanos}.csv",
// watched for at most 10 seconds; a trace that lost ETW events voids the result;
// the CSV becomes the parse's part of the report and is deleted on every path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kova::platform {
struct Platform;
class FileSystem;
}  // namespace kova::platform

namespace kova::measure {

struct LongFrameDiagnosticReport;

inline constexpr std::uint64_t kDiagnosticConsoleLimitSeconds = 10;

// The partial report, or one message.
Result<LongFrameDiagnosticReport> analyze_diagnostic_etl(platform::Platform& platform,
                                                         std::uint32_t pid,
                                                         const std::string& folder,
                                                         const std::string& etl_path);

// The console's 11 arguments for one offline parse.
std::vector<std::string> diagnostic_console_arguments(const std::string& etl_path,
                                                      std::uint32_t pid,
                                                      const std::string& csv_path);

// The "ETW_LOSS: " message when the console's error text says ETW events, packets
// or buffers were lost; nullopt otherwise.
std::optional<std::string> etw_loss_message(std::string_view error_text);

// Deletes a diagnostic temporary file; one that is already gone counts as deleted, one
// that cannot be looked at is the failure.
Result<void> remove_diagnostic_temp_file(platform::FileSystem& files, const std::string& path);

}  // namespace kova::measure
