#include "tweaks/powershell.h"

#include "core/text.h"
#include "tweaks/hidden_program.h"
#include "tweaks/system_tweaks.h"

namespace kova::tweaks {
namespace {

constexpr std::string_view kUtf8Prefix =
    "$utf8 = New-Object System.Text.UTF8Encoding($false); [Console]::OutputEncoding = $utf8; "
    "$OutputEncoding = $utf8; ";
constexpr std::string_view kQuietPrefix = "$ProgressPreference = 'SilentlyContinue'; ";

std::string decoded_trimmed(std::string_view bytes) {
  return std::string(text::trim_unicode_space(text::sanitize_utf8(bytes)));
}

Result<std::string> run_with(platform::SystemPrograms& programs, std::vector<std::string> args) {
  platform::ChildRequest request;
  request.program = programs.system_directory() + "\\" + kPowerShell;
  request.args = std::move(args);
  request.time_limit = kPowerShellTimeLimit;
  // Untied: a change to the system it makes is left to finish when this program ends.
  request.tied_to_starter = false;
  auto outcome = programs.run(request);
  if (!outcome) return fail("PowerShell 启动失败: " + platform::os_error_text(outcome.error()));
  if (auto unfinished = unfinished_run_text("PowerShell", *outcome, request.time_limit))
    return fail(std::move(*unfinished));
  if (outcome->exit_code != 0) return fail(decoded_trimmed(outcome->stderr_data));
  return decoded_trimmed(outcome->stdout_data);
}

}  // namespace

std::vector<std::string> powershell_utf8_args(std::string_view script, bool quiet) {
  std::string text = quiet ? std::string(kQuietPrefix) : std::string();
  text.append(kUtf8Prefix).append(script);
  return {"-NoProfile", "-NonInteractive", "-Command", std::move(text)};
}

Result<std::string> run_powershell_utf8(platform::SystemPrograms& programs, const std::string& script) {
  return run_with(programs, powershell_utf8_args(script));
}

Result<std::string> run_powershell_utf8_quiet(platform::SystemPrograms& programs,
                                              const std::string& script) {
  return run_with(programs, powershell_utf8_args(script, true));
}

std::string powershell_quoted(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // ' and the typographic quotes U+2018..U+201B all end a literal in PowerShell.
    std::size_t len = 0;
    if (text[i] == '\'') {
      len = 1;
    } else if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      len = 3;
    }
    if (len == 0) {
      out += text[i];
      continue;
    }
    const auto quote = text.substr(i, len);
    out.append(quote).append(quote);
    i += len - 1;
  }
  return out;
}

}  // namespace kova::tweaks
