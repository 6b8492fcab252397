/*
 * Runs the official console over a recorded ETL file for one process and turns the CSV it writes
 * into a long-frame report. The console is located, its signature checked, and then it runs under
 * a time limit. Its error text, exit code and CSV decide the result. Once the console has started,
 * each way out tries to remove the CSV, and a failed removal shows up in the returned error.
 */
#include "measure/presentmon/diagnostic_capture.h"

#include <charconv>

#include "measure/presentmon/plain_file.h"
#include "core/text.h"
#include "measure/longframe/diagnostic_report.h"
#include "measure/presentmon/authenticode.h"
#include "measure/presentmon/console_run.h"
#include "measure/presentmon/diagnostic_csv.h"
#include "measure/presentmon/diagnostic_stamp.h"
#include "measure/presentmon/presentmon_capability.h"
#include "measure/presentmon/presentmon_sampling.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "measure/temp_work_folder.h"

namespace kova::measure {
namespace {

constexpr const char* kStartFailure = "启动官方 PresentMon 诊断失败: ";
constexpr double kBytesPerMib = 1024.0 * 1024.0;

// An optional "+" then decimal digits within 64 bits, written back plainly.
std::optional<std::string> count_token(std::string_view token) {
  // `from_chars` does not accept a leading plus, so it is taken off first.
  if (token.starts_with('+')) token.remove_prefix(1);
  // Tokens such as "1,024", "12.5" or "-3" are rejected whole instead of being read up to the
  // first odd character.
  if (token.empty() || token.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  // "+0042" comes back as "42"; a number beyond 64 bits gives no count.
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return std::to_string(value);
}

// A failure after which the CSV still has to go: the message, extended when it
// would not.
Result<LongFrameDiagnosticReport> failed_with_cleanup(platform::FileSystem& files,
                                                      const std::string& csv,
                                                      const std::string& message) {
  // The original message comes first in both cases, so a failed cleanup never hides why the run
  // failed.
  if (auto removed = remove_diagnostic_temp_file(files, csv); !removed)
    return fail(message + "；同时清理失败: " + removed.error().message);
  return fail(message);
}

// Decides what a finished console run is worth. Reported event loss is checked first and voids the
// run even when the exit code is 0 and a CSV exists.
Result<LongFrameDiagnosticReport> judged_run(platform::Platform& platform, const ConsoleRun& run,
                                             const std::string& csv) {
  const std::string error_text = text::sanitize_utf8(run.stderr_bytes);
  if (auto lost = etw_loss_message(error_text)) return fail(*lost);
  // An exit code of 0 without a CSV is still a failure: it falls through to the console's own
  // error text or, when that is blank, to the exit code.
  if (run.exit_code == 0) {
    auto written = plain_file_present(platform.files, csv);
    if (!written) return fail(failed_look_message(csv, written.error()));
    if (*written) return parse_diagnostic_csv(platform, csv);
  }
  const std::string_view said = text::trim_unicode_space(error_text);
  if (!said.empty()) return fail("官方 PresentMon 诊断失败: " + std::string(said));
  return fail("官方 PresentMon 诊断退出码 exit code: " + exit_code_text(run.exit_code));
}

}  // namespace

std::vector<std::string> diagnostic_console_arguments(const std::string& etl_path,
                                                      std::uint32_t pid,
                                                      const std::string& csv_path) {
  return {"--etl_file",       etl_path,       "--process_id",       std::to_string(pid),
          "--output_file",    csv_path,       "--track_etw_status", "--no_console_stats",
          "--no_track_input", "--v2_metrics", "--qpc_time"};
}

// Returns a message when the console's error text reports lost ETW data, and nullopt otherwise.
// Matching is done on a lower-case copy, so the capitals in the text do not matter.
std::optional<std::string> etw_loss_message(std::string_view error_text) {
  const std::string lowered = text::ascii_lower(error_text);
  const bool lost = lowered.find("etw events were lost") != std::string::npos ||
                    lowered.find("etw packets were lost") != std::string::npos ||
                    lowered.find("etw buffers were lost") != std::string::npos;
  // Lost packets alone also void the run, but the loop below lists no item for them, so the
  // message then says the amount is unknown.
  if (!lost) return std::nullopt;
  std::vector<std::string> items;
  // Views into `lowered`, which has to stay unchanged while the lines are walked.
  std::string_view rest = lowered;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline; the rest then becomes empty and ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("etw events were lost") == std::string_view::npos &&
        line.find("etw buffers were lost") == std::string_view::npos)
      continue;
    const char* kind = line.find("buffers were lost") != std::string_view::npos ? "缓冲" : "事件";
    // Stands when no word of the line is a plain number. The first one that is wins: "warning: 42
    // etw events were lost." gives "事件 42".
    std::string count = "数量未知";
    for (std::string_view token : text::split_unicode_space(line))
      if (auto number = count_token(token)) {
        count = *number;
        break;
      }
    items.push_back(std::string(kind) + " " + count);
  }
  const std::string listed = items.empty() ? "数量未知" : text::join(items, "、");
  return "ETW_LOSS: 官方 ETL 离线诊断丢失 ETW 事件（" + listed + "），本次结果已作废";
}

Result<void> remove_diagnostic_temp_file(platform::FileSystem& files, const std::string& path) {
  if (auto removed = remove_in_own_folder(files, path); !removed)
    return fail("删除临时文件 " + path + " 失败: " + removed.error().message);
  return {};
}

// Makes the CSV and removes it again; the ETL file is only passed to the console and is not
// removed here.
Result<LongFrameDiagnosticReport> analyze_diagnostic_etl(platform::Platform& platform,
                                                         std::uint32_t pid,
                                                         const std::string& folder,
                                                         const std::string& etl_path) {
  auto console = presentmon_console_to_run(platform, "未找到 Intel PresentMon 官方 Headless Console");
  if (!console) return std::unexpected(std::move(console.error()));
  // The process id and the stamp go into the name, so that analyses sharing a folder do not write
  // to the same file.
  const std::string csv = platform::paths::join(
      folder, "diagnostic-" + std::to_string(pid) + "-" +
                  std::to_string(diagnostic_file_stamp(platform.clock)) + ".csv");
  // The console is the vendor's, checked before every start like its library.
  if (auto trusted = verify_authenticode(platform.trust, *console); !trusted)
    return fail(kStartFailure + trusted.error().message);

  // The empty stop token can never be triggered, so `stopped` needs no check below.
  auto run =
      run_presentmon_console(platform, *console, diagnostic_console_arguments(etl_path, pid, csv),
                             kDiagnosticConsoleLimitSeconds, {});
  // The console never ran here, so there is no CSV to clean up.
  if (!run) return fail(kStartFailure + platform::os_error_text(run.error()));
  if (run->status_error)
    return failed_with_cleanup(platform.files, csv,
                               "读取诊断状态失败: " + platform::os_error_text(*run->status_error));
  // The message spells out its ten seconds, so it has to change together with
  // `kDiagnosticConsoleLimitSeconds`.
  if (run->timed_out)
    return failed_with_cleanup(platform.files, csv, "长帧诊断超过 10 秒安全截止，已结束");

  // The CSV is parsed into the report before the file is removed.
  auto judged = judged_run(platform, *run, csv);
  if (!judged) return failed_with_cleanup(platform.files, csv, judged.error().message);
  // A CSV that cannot be removed fails the whole analysis, even though its data was good.
  if (auto removed = remove_diagnostic_temp_file(platform.files, csv); !removed)
    return fail("诊断数据有效，但临时文件清理失败: " + removed.error().message);
  // 10,000 units of 100 ns make one millisecond: 12,500,000 units give 1250 ms.
  if (run->cpu_time_100ns)
    judged->sidecar_cpu_ms = static_cast<double>(*run->cpu_time_100ns) / 10'000.0;
  // A peak of 0 means that no read succeeded, so the field is left alone instead of reporting 0
  // MB; 104,857,600 bytes give 100.
  if (run->peak_working_set_bytes > 0)
    judged->sidecar_peak_working_set_mb =
        static_cast<double>(run->peak_working_set_bytes) / kBytesPerMib;
  return judged;
}

}  // namespace kova::measure
