/*
 * Answers a PowerShell command line by recognising its script and acting on the machine's state,
 * without interpreting the language. The script is cut out of the arguments, freed of its encoding
 * prefix and compared with the known queries as a whole; the change scripts are matched against
 * templates that capture their names and values. Each branch fills an exit code and UTF-8 texts,
 * which are recoded at the end unless the prefix asked for UTF-8. A known script must stay equal,
 * byte for byte, to what its caller sends, or it ends as an unknown command.
 */
#include "platform/sim/services/sim_powershell.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <functional>
#include <limits>
#include <vector>

#include "core/text.h"
#include "json/json.h"

namespace kova::platform::sim {
namespace {

constexpr std::string_view kUtf8Prefix =
    "$utf8 = New-Object System.Text.UTF8Encoding($false); [Console]::OutputEncoding = $utf8; "
    "$OutputEncoding = $utf8; ";
// Taken off only when the UTF-8 prefix follows it. A script that starts with this one alone keeps
// it and is answered as an unknown command.
constexpr std::string_view kQuietPrefix = "$ProgressPreference = 'SilentlyContinue'; ";

constexpr std::string_view kNetbiosQuery =
    "\n$items = @(\n"
    "  Get-CimInstance Win32_NetworkAdapterConfiguration -Filter 'IPEnabled=True' |\n"
    "    ForEach-Object {\n"
    "      [pscustomobject]@{\n"
    "        SettingID = $_.SettingID\n"
    "        Description = $_.Description\n"
    "        Option = [int]$_.TcpipNetbiosOptions\n"
    "      }\n"
    "    }\n"
    ")\n"
    "$items | ConvertTo-Json -Compress\n";

// Gives at most one row for an adapter, with the first registry value as a number; an adapter
// without the property gives no row.
constexpr std::string_view kRssQuery =
    "\n$items = @(\n"
    "  Get-NetAdapter -Physical -ErrorAction SilentlyContinue |\n"
    "    ForEach-Object {\n"
    "      $adapter = $_\n"
    "      $property = Get-NetAdapterAdvancedProperty -Name ($adapter.Name -replace '([*?\\[\\]`])', '`$1') "
    "-RegistryKeyword '*NumRssQueues' "
    "-AllProperties -ErrorAction SilentlyContinue\n"
    "      if ($null -ne $property) {\n"
    "        [pscustomobject]@{\n"
    "          Name = $adapter.Name\n"
    "          InterfaceGuid = $adapter.InterfaceGuid.ToString()\n"
    "          InterfaceDescription = $adapter.InterfaceDescription\n"
    "          Queues = [int]$property.RegistryValue[0]\n"
    "        }\n"
    "      }\n"
    "    }\n"
    ")\n"
    "$items | ConvertTo-Json -Compress\n";

// Values stay text here, unlike the queue count above, and null entries are left out of the valid
// values.
constexpr std::string_view kModerationQuery =
    "\n$items = @(\n"
    "  Get-NetAdapter -Physical -ErrorAction SilentlyContinue |\n"
    "    ForEach-Object {\n"
    "      $adapter = $_\n"
    "      Get-NetAdapterAdvancedProperty -Name ($adapter.Name -replace '([*?\\[\\]`])', '`$1') "
    "-RegistryKeyword '*InterruptModeration' "
    "-AllProperties -ErrorAction SilentlyContinue |\n"
    "        ForEach-Object {\n"
    "          [pscustomobject]@{\n"
    "            Name = $adapter.Name\n"
    "            Value = [string]$_.RegistryValue[0]\n"
    "            ValidValues = @($_.ValidRegistryValues | Where-Object { $_ -ne $null } | "
    "ForEach-Object { "
    "[string]$_ })\n"
    "          }\n"
    "        }\n"
    "    }\n"
    ")\n"
    "$items | ConvertTo-Json -Compress\n";

// Templates of the change scripts: '\x01' stands for the inside of a single-quoted
// literal, '\x02' for a decimal number.
constexpr std::string_view kSetNetbios =
    "$adapter = Get-CimInstance Win32_NetworkAdapterConfiguration -Filter 'IPEnabled=True' |\n"
    "  Where-Object { $_.SettingID -eq '\x01' } |\n"
    "  Select-Object -First 1\n"
    "if ($null -eq $adapter) { throw '找不到目标网络适配器' }\n"
    "$result = Invoke-CimMethod -InputObject $adapter -MethodName SetTcpipNetbios -Arguments @{ "
    "TcpipNetbiosOptions = \x02 }\n"
    "if ($result.ReturnValue -notin @(0, 1)) { throw ('SetTcpipNetbios 返回码: ' + "
    "$result.ReturnValue) }";
constexpr std::string_view kSetRss =
    "Set-NetAdapterAdvancedProperty -Name '\x01' -RegistryKeyword '*NumRssQueues' -RegistryValue "
    "\x02 "
    "-AllProperties -NoRestart -ErrorAction Stop";
// The value is a quoted literal, so text of any kind is captured, while the queue script above
// takes decimal digits only.
constexpr std::string_view kSetModeration =
    "Set-NetAdapterAdvancedProperty -Name '\x01' -RegistryKeyword '*InterruptModeration' "
    "-RegistryValue '\x01' "
    "-AllProperties -NoRestart -ErrorAction Stop";

// The characters PowerShell takes as a single quote: ' and U+2018..U+201B.
std::size_t quote_length(std::string_view s, std::size_t at) {
  // The result is the quote's length in bytes, 0 when no quote stands here. The typographic ones
  // take three bytes in UTF-8, E2 80 98 to E2 80 9B.
  if (at >= s.size()) return 0;
  if (s[at] == '\'') return 1;
  if (at + 2 < s.size() && static_cast<unsigned char>(s[at]) == 0xE2 &&
      static_cast<unsigned char>(s[at + 1]) == 0x80) {
    const auto c = static_cast<unsigned char>(s[at + 2]);
    if (c >= 0x98 && c <= 0x9B) return 3;
  }
  return 0;
}

// Matches `text` against a template; the captured literals (unquoted) and numbers
// in order, or nothing.
std::optional<std::vector<std::string>> match(std::string_view text, std::string_view tmpl) {
  std::vector<std::string> captured;
  std::size_t t = 0, i = 0;
  while (t < tmpl.size()) {
    if (tmpl[t] == '\x01') {
      // The literal's inside ends at a quote that is not doubled; a doubled quote
      // stands for one.
      std::string inner;
      // For the text a''b' this captures a'b and stops at the last quote, which is left for the
      // template's own closing quote to match. A literal that is never closed runs to the end of
      // the text, and the match then fails on that quote.
      while (i < text.size()) {
        const std::size_t q = quote_length(text, i);
        if (q == 0) {
          inner += text[i++];
          continue;
        }
        const std::size_t next = quote_length(text, i + q);
        if (next == 0) break;
        // The first quote of the pair is kept as it was written; the second is only skipped, even
        // when it is another kind of quote.
        inner.append(text.substr(i, q));
        i += q + next;
      }
      captured.push_back(std::move(inner));
      ++t;
    } else if (tmpl[t] == '\x02') {
      const std::size_t start = i;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      // A number needs at least one digit. Its range is not looked at here; to_int does that for
      // the NetBIOS option.
      if (i == start) return std::nullopt;
      captured.emplace_back(text.substr(start, i - start));
      ++t;
    } else {
      if (i >= text.size() || text[i] != tmpl[t]) return std::nullopt;
      ++i;
      ++t;
    }
  }
  // Text left over after the template means a different script, so one with a further command
  // appended does not match.
  if (i != text.size()) return std::nullopt;
  return captured;
}

int lower(int c) { return std::tolower(c); }

// PowerShell's wildcard patterns (what -Name of the NetAdapter cmdlets takes):
// * and ? and [set], ` escapes, letters compared without regard to case.
bool wildcard(std::string_view p, std::string_view s) {
  if (p.empty()) return s.empty();
  // The star first stands for nothing and then, if the rest fails, takes one more byte and tries
  // again. For a*c against abc it fails on the empty reading, takes b, and then matches c.
  if (p[0] == '*') return wildcard(p.substr(1), s) || (!s.empty() && wildcard(p, s.substr(1)));
  if (s.empty()) return false;
  if (p[0] == '?') return wildcard(p.substr(1), s.substr(1));
  if (p[0] == '[') {
    // A bracket that is never closed is no set; it falls through and is compared as an ordinary
    // character.
    const auto close = p.find(']', 1);
    if (close != std::string_view::npos) {
      const auto set = p.substr(1, close - 1);
      bool hit = false;
      for (std::size_t k = 0; k < set.size(); ++k) {
        // A range needs a character on both sides of its dash: [a-c] takes a, b and c, while in
        // [a-] the dash stands for itself.
        if (k + 2 < set.size() && set[k + 1] == '-') {
          hit = hit || (lower(static_cast<unsigned char>(s[0])) >=
                            lower(static_cast<unsigned char>(set[k])) &&
                        lower(static_cast<unsigned char>(s[0])) <=
                            lower(static_cast<unsigned char>(set[k + 2])));
          k += 2;
        } else {
          hit = hit || lower(static_cast<unsigned char>(s[0])) ==
                           lower(static_cast<unsigned char>(set[k]));
        }
      }
      return hit && wildcard(p.substr(close + 1), s.substr(1));
    }
  }
  // The character after a backtick is compared as itself, so an escaped star matches only a star.
  // A single backtick at the end of the pattern matches a backtick.
  if (p[0] == '`' && p.size() > 1) p = p.substr(1);
  return lower(static_cast<unsigned char>(p[0])) == lower(static_cast<unsigned char>(s[0])) &&
         wildcard(p.substr(1), s.substr(1));
}

// What a console in the machine's (non-UTF-8) code page makes of the text: every
// character outside ASCII becomes a double-byte sequence a UTF-8 reader cannot read.
std::string in_console_code_page(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += utf8[i++];
      continue;
    }
    // The lead byte tells how many bytes the character has, so a three-byte character shrinks to
    // the two bytes A1 A1. A stray continuation byte counts as a character of its own.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    out += "\xA1\xA1";
    // A sequence cut off at the end can carry the position past the size, which ends the loop.
    i += len;
  }
  return out;
}

// ConvertTo-Json -Compress of a pipeline: nothing for no item, the object for one,
// an array for several.
std::string convert_to_json(std::vector<json::Value> items) {
  if (items.empty()) return "";
  if (items.size() == 1) return json::write_compact(items[0]) + "\r\n";
  return json::write_compact(json::Value(json::Array(std::move(items)))) + "\r\n";
}

std::string thrown(std::string_view message) {
  return std::string(message) + "\r\n    + CategoryInfo          : OperationStopped: (" +
         std::string(message) +
         ":String) [], RuntimeException\r\n    + FullyQualifiedErrorId : " + std::string(message) +
         "\r\n";
}

std::string cmdlet_error(std::string_view message, std::string_view id) {
  return "Set-NetAdapterAdvancedProperty : " + std::string(message) +
         "\r\n    + CategoryInfo          : ObjectNotFound: "
         "(MSFT_NetAdapterAdvancedPropertySettingData) "
         "[Set-NetAdapterAdvancedProperty], CimJobException\r\n    + FullyQualifiedErrorId : " +
         std::string(id) + "\r\n";
}

// What a script leaves behind, with both texts in UTF-8; run() recodes them afterwards where
// needed.
struct Outcome {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// The MMAgent scripts: the compression query and the two switches (what each one
// sets; none for the query).
struct MemoryAgentScript {
  std::string_view text;
  std::string_view cmdlet;
  std::optional<bool> sets_compression;
};
constexpr MemoryAgentScript kMemoryAgentScripts[] = {
    {"Get-MMAgent | Select-Object -ExpandProperty MemoryCompression", "Get-MMAgent", std::nullopt},
    {"Enable-MMAgent -MemoryCompression", "Enable-MMAgent", true},
    {"Disable-MMAgent -MemoryCompression", "Disable-MMAgent", false},
};

// The result points into the static table, so it stays valid; null means the script is not one of
// these.
const MemoryAgentScript* memory_agent_script(std::string_view script) {
  for (const auto& s : kMemoryAgentScripts)
    if (script == s.text) return &s;
  return nullptr;
}

// The MMAgent cmdlets work on the memory manager's CIM provider, which refuses a
// caller without an elevated token.
Outcome run_memory_agent(SimMachine& machine, const MemoryAgentScript& script) {
  const std::string cmdlet(script.cmdlet);
  // The check covers the query as well as the switches, so a caller without elevation does not
  // learn the setting either.
  if (!machine.self_elevated())
    return {1, "",
            cmdlet +
                " : Access denied\r\n    + CategoryInfo          : PermissionDenied: "
                "(MSFT_MMAgent:root/Microsoft/...gent/MSFT_MMAgent) [" +
                cmdlet + "], CimException\r\n    + FullyQualifiedErrorId : HRESULT 0x80070005," +
                cmdlet + "\r\n"};
  // This asks whether the script is a switch at all, not what it sets: for Disable-MMAgent the
  // optional holds false and the branch is still taken.
  if (script.sets_compression) {
    machine.mutate(MachineArea::memory_agent,
                   [&](MachineState& s) { s.memory_agent.memory_compression = *script.sets_compression; });
    return {};
  }
  const bool on =
      machine.with_state(MachineArea::memory_agent,
                         [](const MachineState& s) { return s.memory_agent.memory_compression; });
  return {0, on ? "True\r\n" : "False\r\n", ""};
}

std::optional<std::uint32_t> to_int(const std::string& text) {
  // Ten digits are as many as 2147483647 has, the largest value accepted, and the limit keeps the
  // 64-bit sum from overflowing. So 2147483648 has a passing length but is refused at the end, and
  // leading zeros are allowed within the ten digits.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0x7FFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::string value_or_empty(const std::vector<std::string>& values) {
  return values.empty() ? "" : values[0];
}

// The script of "-NoProfile [-NonInteractive] [-ExecutionPolicy <policy>] -Command
// <script>"; empty for any other command line.
std::string_view command_script(const ChildRequest& request) {
  // The options are accepted in this order only, and exactly one argument must follow -Command.
  // "-NoProfile -Command X" gives X; with a further argument Y the result is empty.
  const auto& a = request.args;
  std::size_t at = 0;
  if (at >= a.size() || a[at] != "-NoProfile") return {};
  ++at;
  if (at < a.size() && a[at] == "-NonInteractive") ++at;
  // The policy's value is skipped without being read.
  if (at + 1 < a.size() && a[at] == "-ExecutionPolicy") at += 2;
  if (at + 2 != a.size() || a[at] != "-Command") return {};
  // The view points into the request's arguments, so it must not be used after the request is
  // gone.
  return a[at + 1];
}

constexpr std::string_view kDeviceGuardQuery =
    "(Get-CimInstance -Namespace 'root\\Microsoft\\Windows\\DeviceGuard' -ClassName Win32_DeviceGuard "
    "-ErrorAction Stop).VirtualizationBasedSecurityStatus";

// The DeviceGuard class's VBS status as the property prints: a number on its line, a
// text as it is; a machine without the class fails the query.
Outcome run_device_guard_query(const SimDeviceGuard& guard) {
  if (guard.vbs_status.is_null())
    return {1, "",
            "Get-CimInstance : Invalid class \r\n"
            "    + CategoryInfo          : MetadataError: (:) [Get-CimInstance], CimException\r\n"
            "    + FullyQualifiedErrorId : HRESULT 0x80041010,"
            "Microsoft.Management.Infrastructure.CimCmdlets.GetCimInstanceCommand\r\n"};
  if (const std::string* text = guard.vbs_status.as_string()) return {0, *text, ""};
  return {0, json::write_compact(guard.vbs_status) + "\r\n", ""};
}

// Returns a copy, which does not follow later changes of the machine.
SimDeviceGuard device_guard_of(SimMachine& machine) {
  return machine.with_state(MachineArea::boot, [](const MachineState& s) { return s.device_guard; });
}

// "Start-Sleep -Seconds N" with N a whole number of seconds.
std::optional<double> sleep_seconds(std::string_view script) {
  constexpr std::string_view kSleep = "Start-Sleep -Seconds ";
  if (!script.starts_with(kSleep)) return std::nullopt;
  const std::string_view digits = script.substr(kSleep.size());
  // At most nine digits count. "Start-Sleep -Seconds 5" gives 5, while "1.5", a sign or a trailing
  // space gives nothing, and the script is then treated like the others.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  double seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds;
}

}  // namespace

std::optional<double> SimPowerShell::lifetime(const ChildRequest& request) {
  const std::string_view script = command_script(request);
  // A hanging query has no end of its own, which infinity expresses; when it does not hang, the
  // script is no sleep either and the result is empty.
  if (script == kDeviceGuardQuery && device_guard_of(machine_).hang) return std::numeric_limits<double>::infinity();
  return sleep_seconds(script);
}

ChildOutcome SimPowerShell::run(const ChildRequest& request) {
  std::string_view script = command_script(request);
  ChildOutcome result;
  // Its time has passed by now: the run lets the program's lifetime pass first.
  if (sleep_seconds(script)) return result;
  // Empty stands both for an empty script and for a command line that command_script does not
  // accept, so the two fail alike.
  if (script.empty()) {
    result.exit_code = 1;
    result.stderr_data = "-Command: missing script\r\n";
    return result;
  }
  bool utf8 = false;
  // The prefixes are removed before the comparisons, so a query is recognised with or without
  // them; only the encoding of the answer differs.
  if (script.starts_with(kQuietPrefix) &&
      script.substr(kQuietPrefix.size()).starts_with(kUtf8Prefix)) {
    script.remove_prefix(kQuietPrefix.size() + kUtf8Prefix.size());
    utf8 = true;
  } else if (script.starts_with(kUtf8Prefix)) {
    script.remove_prefix(kUtf8Prefix.size());
    utf8 = true;
  }

  Outcome o;
  // The adapters are copied once, so the rows of a query come from one picture of the machine. The
  // change branches do not write to this copy; they go back to the state through mutate.
  const auto adapters = machine_.with_state(MachineArea::network_adapters,
                                            [](const MachineState& s) { return s.network_adapters; });
  if (script == kDeviceGuardQuery) {
    // This copy is not refreshed, so clearing the flag on the machine does not end a run that
    // already hangs.
    const SimDeviceGuard guard = device_guard_of(machine_);
    // A query that never answers: only a time limit (or a kill) ends it.
    while (guard.hang) machine_.clock().sleep_for(std::chrono::hours(1));
    o = run_device_guard_query(guard);
  } else if (const auto* agent = memory_agent_script(script)) {
    o = run_memory_agent(machine_, *agent);
  } else if (script == kNetbiosQuery) {
    std::vector<json::Value> rows;
    for (const auto& ad : adapters)
      if (ad.ip_enabled)
        rows.push_back(json::Value::object({{"SettingID", ad.interface_guid},
                                            {"Description", ad.interface_description},
                                            {"Option", ad.netbios_option}}));
    o.out = convert_to_json(std::move(rows));
  } else if (script == kRssQuery) {
    std::vector<json::Value> rows;
    for (const auto& ad : adapters) {
      // The adapter is looked up by its own name with the wildcard characters escaped, as the
      // script does it. Without the escaping, a name such as "LAN [1]" would be read as a set and
      // would not match itself.
      if (!ad.physical || !wildcard(text::powershell_wildcard_literal(ad.name), ad.name)) continue;
      const auto it = std::find_if(ad.advanced.begin(), ad.advanced.end(),
                                   [](const auto& p) { return p.keyword == "*NumRssQueues"; });
      if (it == ad.advanced.end()) continue;
      // A queue count that is missing, not a number or out of range is reported as 0.
      rows.push_back(
          json::Value::object({{"Name", ad.name},
                               {"InterfaceGuid", ad.interface_guid},
                               {"InterfaceDescription", ad.interface_description},
                               {"Queues", to_int(value_or_empty(it->values)).value_or(0)}}));
    }
    o.out = convert_to_json(std::move(rows));
  } else if (script == kModerationQuery) {
    std::vector<json::Value> rows;
    for (const auto& ad : adapters) {
      if (!ad.physical || !wildcard(text::powershell_wildcard_literal(ad.name), ad.name)) continue;
      // Each property with the keyword gives a row of its own, so an adapter without it adds
      // nothing.
      for (const auto& p : ad.advanced) {
        if (p.keyword != "*InterruptModeration") continue;
        json::Value valid = json::Value::array();
        for (const auto& v : p.valid_values)
          if (v) valid.push_back(*v);
        rows.push_back(json::Value::object({{"Name", ad.name},
                                            {"Value", value_or_empty(p.values)},
                                            {"ValidValues", std::move(valid)}}));
      }
    }
    o.out = convert_to_json(std::move(rows));
  } else if (auto netbios = match(script, kSetNetbios)) {
    // The captures follow the order of the template's holes: first the adapter's ID, then the
    // option.
    const std::string& id = (*netbios)[0];
    const auto option = to_int((*netbios)[1]);
    // Stays empty when no adapter with an IP configuration has this ID, which becomes the script's
    // own "not found" error below.
    std::optional<std::uint32_t> answer;
    machine_.mutate(MachineArea::network_adapters, [&](MachineState& s) {
      for (auto& ad : s.network_adapters) {
        if (!ad.ip_enabled || !text::equal_ignoring_ascii_case(ad.interface_guid, id)) continue;
        // The WMI method refuses an option it does not know with "invalid input".
        answer = !option || *option > 2 ? 68u : ad.netbios_set_result;
        // Options 0 to 2 get the adapter's preset result and are stored only if that is 0 or 1;
        // option 3 answers 68 and changes nothing. An option that did not parse has also answered
        // 68, so it is not dereferenced here.
        if (*answer <= 1) ad.netbios_option = *option;
        // Only the first matching adapter is changed, as the script's Select-Object -First 1 asks.
        return;
      }
    });
    if (!answer)
      o = {1, "", thrown("找不到目标网络适配器")};
    else if (*answer > 1)
      o = {1, "", thrown("SetTcpipNetbios 返回码: " + std::to_string(*answer))};
  } else if (auto set = match(script, kSetRss), moderation = match(script, kSetModeration);
             set || moderation) {
    // The templates name different keywords, so at most one of them matches. In both, the first
    // capture is the adapter's name and the second the new value.
    const auto& c = set ? *set : *moderation;
    const std::string keyword = set ? "*NumRssQueues" : "*InterruptModeration";
    // Two flags, because an unknown adapter and an adapter without the keyword fail with different
    // errors.
    bool named = false, keyed = false;
    machine_.mutate(MachineArea::network_adapters, [&](MachineState& s) {
      for (auto& ad : s.network_adapters) {
        // The name is a pattern here, so one call can change several adapters. A caller that means
        // a single adapter has to escape the wildcard characters in its name.
        if (!wildcard(c[0], ad.name)) continue;
        named = true;
        for (auto& p : ad.advanced)
          if (p.keyword == keyword) {
            // The new value replaces the whole list and is stored as text, without a comparison
            // with the valid values.
            p.values = {c[1]};
            keyed = true;
          }
      }
    });
    // One adapter that has the keyword is enough for success, even if others that matched the name
    // lack it.
    if (!named)
      o = {1, "",
           cmdlet_error("No MSFT_NetAdapter objects found with property 'Name' equal to '" + c[0] +
                            "'.  Verify the value of the property and retry.",
                        "CmdletizationQuery_NotFound_Name,Set-NetAdapterAdvancedProperty")};
    else if (!keyed)
      o = {
          1, "",
          cmdlet_error(
              "No matching keyword value found. The following are valid keyword values: " + keyword,
              "Windows System Error 87,Set-NetAdapterAdvancedProperty")};
  } else {
    // The error names the script's first word, up to a space or line break; a script with neither
    // is named whole.
    o = {1, "",
         "The term '" + std::string(script.substr(0, script.find_first_of(" \n"))) +
             "' is not recognized as the name of a cmdlet, function, script file, or operable "
             "program.\r\n"
             "    + FullyQualifiedErrorId : CommandNotFoundException\r\n"};
  }
  result.exit_code = o.exit_code;
  // Both streams are recoded together, so the Chinese error messages also become unreadable to a
  // UTF-8 reader when the script did not switch the console.
  result.stdout_data = utf8 ? o.out : in_console_code_page(o.out);
  result.stderr_data = utf8 ? o.err : in_console_code_page(o.err);
  return result;
}

// The name is compared exactly, with letter case and without wildcards, and the result is a copy.
std::optional<SimNetAdapter> SimPowerShell::adapter(const std::string& name) {
  return machine_.with_state(MachineArea::network_adapters, [&](const MachineState& s) -> std::optional<SimNetAdapter> {
    for (const auto& ad : s.network_adapters)
      if (ad.name == name) return ad;
    return std::nullopt;
  });
}

bool SimPowerShell::memory_compression() {
  return machine_.with_state(MachineArea::memory_agent,
                             [](const MachineState& s) { return s.memory_agent.memory_compression; });
}

// Writes the setting directly, without the elevation check that the scripts have to pass.
void SimPowerShell::outside_set_memory_compression(bool on) {
  machine_.mutate(MachineArea::memory_agent, [&](MachineState& s) { s.memory_agent.memory_compression = on; });
}

}  // namespace kova::platform::sim
