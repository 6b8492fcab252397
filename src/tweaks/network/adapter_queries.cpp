/*
 * Reads and changes NetBIOS, RSS queue and interrupt moderation settings of network adapters by
 * running PowerShell. Each query script prints compressed JSON, which read_rows parses into typed
 * rows; each setter builds a command, runs it and keeps only success or the error. NetBIOS
 * adapters are found by SettingID, the other two kinds by adapter name, so names and identifiers
 * pass through escaping before they enter a command.
 */
#include "tweaks/network/adapter_queries.h"

#include "core/text.h"


namespace kova::tweaks {
namespace {

// The prefix labels parsing and row errors only; an error from running PowerShell is passed on
// unchanged.
template <class T>
Result<std::vector<T>> read_rows(Result<std::string> output, std::string_view prefix) {
  if (!output) return fail(output.error());
  // No qualifying adapter: PowerShell prints nothing at all.
  if (output->empty()) return std::vector<T>{};
  auto value = json::parse(*output);
  if (!value) return fail(std::string(prefix) + json::error_into_message(value.error()));
  return read_adapter_rows<T>(*value, prefix);
}

// The setters' scripts have no result to parse, so their printed text is dropped.
Result<void> discard(Result<std::string> output) {
  if (!output) return fail(output.error());
  return {};
}

}  // namespace

// The pipe unrolls the array: one adapter prints as a bare JSON object, several as an array and
// none as nothing. The [int] cast turns a missing option into 0.
const std::string_view kNetbiosQueryScript =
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

// -Name takes a wildcard pattern, so the -replace puts a backtick before each special character:
// "LAN [1]" becomes "LAN `[1`]" and matches only itself. Adapters without the property yield $null
// and are left out, and only the first registry value is read as the count.
const std::string_view kRssQueryScript =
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

// The current value and the valid ones are kept as text, unlike the RSS count. The @( ) around
// ValidValues keeps it a JSON array even when it holds one entry or none.
const std::string_view kModerationQueryScript =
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

// Invoke-CimMethod hands back the method's own failure as a ReturnValue, not as a PowerShell
// error, so the script has to throw for it. Both 0 and 1 count as success. The explicit throw for
// a missing adapter keeps a vanished SettingID from passing as a successful change.
std::string netbios_option_script(std::string_view setting_id, std::uint32_t option) {
  return "$adapter = Get-CimInstance Win32_NetworkAdapterConfiguration -Filter 'IPEnabled=True' |\n"
         "  Where-Object { $_.SettingID -eq '" +
         powershell_quoted(setting_id) +
         "' } |\n"
         "  Select-Object -First 1\n"
         "if ($null -eq $adapter) { throw '找不到目标网络适配器' }\n"
         "$result = Invoke-CimMethod -InputObject $adapter -MethodName SetTcpipNetbios -Arguments "
         "@{ "
         "TcpipNetbiosOptions = " +
         std::to_string(option) +
         " }\n"
         "if ($result.ReturnValue -notin @(0, 1)) { throw ('SetTcpipNetbios 返回码: ' + "
         "$result.ReturnValue) }";
}

// The name is escaped twice, in this order: first as a wildcard literal, because -Name is a
// pattern, then for the single-quoted string around it. -ErrorAction Stop makes a cmdlet error end
// the command, and -NoRestart avoids interrupting the connection by restarting the adapter.
std::string rss_queue_count_command(std::string_view adapter, std::uint32_t queues) {
  return "Set-NetAdapterAdvancedProperty -Name '" + powershell_quoted(text::powershell_wildcard_literal(adapter)) +
         "' -RegistryKeyword '*NumRssQueues' -RegistryValue " + std::to_string(queues) +
         " -AllProperties -NoRestart -ErrorAction Stop";
}

// The value is text placed inside single quotes, so it needs quoting too, which the numeric queue
// count does not.
std::string nic_moderation_command(std::string_view adapter, std::string_view value) {
  return "Set-NetAdapterAdvancedProperty -Name '" + powershell_quoted(text::powershell_wildcard_literal(adapter)) +
         "' -RegistryKeyword '*InterruptModeration' -RegistryValue '" + powershell_quoted(value) +
         "' -AllProperties -NoRestart -ErrorAction Stop";
}

Result<std::vector<NetbiosAdapterState>> read_netbios_adapter_states(
    platform::SystemPrograms& programs) {
  return read_rows<NetbiosAdapterState>(run_powershell_utf8(programs, std::string(kNetbiosQueryScript)),
                                        "NetBIOS 状态解析失败: ");
}

Result<std::vector<RssAdapterState>> read_rss_adapter_states(platform::SystemPrograms& programs) {
  return read_rows<RssAdapterState>(run_powershell_utf8(programs, std::string(kRssQueryScript)),
                                    "RSS 状态解析失败: ");
}

Result<std::vector<NicAdapterState>> read_nic_moderation_states(
    platform::SystemPrograms& programs) {
  return read_rows<NicAdapterState>(
      run_powershell_utf8_quiet(programs, std::string(kModerationQueryScript)),
      "网卡中断节流状态解析失败: ");
}

Result<void> set_netbios_option(platform::SystemPrograms& programs, std::string_view setting_id,
                                std::uint32_t option) {
  return discard(run_powershell_utf8(programs, netbios_option_script(setting_id, option)));
}

// Success means the command ran without an error; the count is not read back here.
Result<void> set_rss_queue_count(platform::SystemPrograms& programs, std::string_view adapter,
                                 std::uint32_t queues) {
  return discard(run_powershell_utf8(programs, rss_queue_count_command(adapter, queues)));
}

// Takes the value as text, the form in which the moderation query prints it, so a value read
// earlier can be written back without conversion.
Result<void> set_nic_moderation_value(platform::SystemPrograms& programs, std::string_view adapter,
                                      std::string_view value) {
  return discard(run_powershell_utf8_quiet(programs, nic_moderation_command(adapter, value)));
}

}  // namespace kova::tweaks
