#pragma once
// Windows PowerShell as the tweaks run it: one hidden powershell.exe from the system
// directory per script, "-NoProfile -NonInteractive -Command <script>", with the
// console switched to UTF-8 first. Without that switch the process writes its output
// and every localized error in the console's code page, which a UTF-8 reader cannot
// read on a Chinese (or any non-Latin) Windows.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/children.h"

namespace kova::tweaks {

// The command line's arguments for `script`: UTF-8 console, and with `quiet` the
// progress records of the cmdlets silenced as well.
std::vector<std::string> powershell_utf8_args(std::string_view script, bool quiet = false);

// Runs the script and answers standard output (exit code 0) or fails with standard
// error (any other), decoded as UTF-8 and trimmed.
Result<std::string> run_powershell_utf8(platform::SystemPrograms& programs, const std::string& script);
Result<std::string> run_powershell_utf8_quiet(platform::SystemPrograms& programs,
                                              const std::string& script);

// The inside of a single-quoted PowerShell literal holding `text`.
std::string powershell_quoted(std::string_view text);

}  // namespace kova::tweaks
