// The portable copy script: a fixed PowerShell template and a fixed C# class. Only two
// values enter the template, each a single-quoted literal of a checked alphabet: the
// canonical source GUID and the Base64 of the re-parsed package. The script reads the
// package's values as [guid] and [uint32] arguments and never evaluates text.
#include <string_view>

#include "power_plan/package_transfer.h"
#include "storage/base64.h"

namespace kova::power_plan {
namespace {

constexpr std::string_view kNativeSource = R"(using System;
using System.ComponentModel;
using System.Runtime.InteropServices;

public static class BrumelPowerPlanNative
{
    public static readonly Guid NoSubgroup = new Guid("fea3413e-7e05-4911-9a71-700331f1c294");

    [DllImport("PowrProf.dll")]
    static extern uint PowerWriteACValueIndex(IntPtr rootKey, ref Guid scheme, IntPtr subgroup, ref Guid setting, uint value);
    [DllImport("PowrProf.dll")]
    static extern uint PowerWriteDCValueIndex(IntPtr rootKey, ref Guid scheme, IntPtr subgroup, ref Guid setting, uint value);
    [DllImport("PowrProf.dll")]
    static extern uint PowerReadACValueIndex(IntPtr rootKey, ref Guid scheme, IntPtr subgroup, ref Guid setting, out uint value);
    [DllImport("PowrProf.dll")]
    static extern uint PowerReadDCValueIndex(IntPtr rootKey, ref Guid scheme, IntPtr subgroup, ref Guid setting, out uint value);

    // The settings outside any subgroup are named by a null subgroup pointer.
    static uint WithSubgroup(Guid subgroup, Func<IntPtr, uint> call)
    {
        if (subgroup == NoSubgroup) return call(IntPtr.Zero);
        IntPtr block = Marshal.AllocHGlobal(Marshal.SizeOf(typeof(Guid)));
        try
        {
            Marshal.StructureToPtr(subgroup, block, false);
            return call(block);
        }
        finally
        {
            Marshal.FreeHGlobal(block);
        }
    }

    static void Check(uint status)
    {
        if (status != 0) throw new Win32Exception((int)status);
    }

    public static void Write(string scheme, Guid subgroup, Guid setting, uint value, bool dc)
    {
        Guid target = new Guid(scheme);
        Check(WithSubgroup(subgroup, block => dc
            ? PowerWriteDCValueIndex(IntPtr.Zero, ref target, block, ref setting, value)
            : PowerWriteACValueIndex(IntPtr.Zero, ref target, block, ref setting, value)));
    }

    public static uint Read(string scheme, Guid subgroup, Guid setting, bool dc)
    {
        Guid target = new Guid(scheme);
        uint value = 0;
        Check(WithSubgroup(subgroup, block => dc
            ? PowerReadDCValueIndex(IntPtr.Zero, ref target, block, ref setting, out value)
            : PowerReadACValueIndex(IntPtr.Zero, ref target, block, ref setting, out value)));
        return value;
    }
})";

constexpr std::string_view kTemplate = R"(# Brumel portable power-plan copy
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$source = '__SOURCE_GUID__'
$payload = '__DOCUMENT_BASE64__'
$native = @'
__NATIVE_SOURCE__
'@

if (-not (Get-Command powercfg.exe -ErrorAction SilentlyContinue)) { throw '找不到 powercfg.exe' }
if (-not ('BrumelPowerPlanNative' -as [type])) { Add-Type -TypeDefinition $native }

$document = [Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($payload)) | ConvertFrom-Json
$copy = $null
try {
    $output = @(& powercfg.exe /duplicatescheme ([guid]$source).ToString() 2>&1 | ForEach-Object { "$_" })
    if ($LASTEXITCODE -ne 0) { throw ('无法创建方案副本: ' + ($output -join ' ')) }
    $found = [regex]::Match(($output -join "`n"), '[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}')
    if (-not $found.Success) { throw 'powercfg 未返回副本 GUID' }
    $copy = $found.Value.ToLowerInvariant()
    foreach ($row in $document.settings) {
        $subgroup = [guid][string]$row.subgroup
        $setting = [guid][string]$row.setting
        $ac = [uint32]$row.ac
        $dc = [uint32]$row.dc
        [BrumelPowerPlanNative]::Write($copy, $subgroup, $setting, $ac, $false)
        [BrumelPowerPlanNative]::Write($copy, $subgroup, $setting, $dc, $true)
        $readAc = [BrumelPowerPlanNative]::Read($copy, $subgroup, $setting, $false)
        $readDc = [BrumelPowerPlanNative]::Read($copy, $subgroup, $setting, $true)
        if ($readAc -ne $ac -or $readDc -ne $dc) { throw ('回读不一致: ' + $setting.ToString()) }
    }
    Write-Output ('已创建并验证方案副本: ' + $copy)
    Write-Output '未激活原方案或副本；请在 Brumel 方案库中确认切换。'
} catch {
    $failure = $_
    if ($null -ne $copy) {
        & powercfg.exe /delete $copy *> $null
        if ($LASTEXITCODE -ne 0) { throw ($failure.Exception.Message + '；副本删除失败，请手动检查 ' + $copy) }
    }
    throw $failure
}
)";

// Whether every character of `text` is in `alphabet`: what a single-quoted
// PowerShell literal may hold without any way of ending it early.
bool only(std::string_view text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == std::string_view::npos;
}

void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

Result<std::string> build_portable_copy_script(const PackageDocument& document, std::string_view source) {
  auto scheme = validate_scheme_guid(source);
  if (!scheme) return std::unexpected(std::move(scheme.error()));
  if (scheme->is_zero()) return fail(kZeroSchemeGuid);
  const std::string source_text = scheme_guid_text(*scheme);
  auto reparsed = parse_power_plan_package(write_power_plan_package(document));
  if (!reparsed) return std::unexpected(std::move(reparsed.error()));
  const std::string payload = storage::base64_encode(write_power_plan_package(*reparsed));
  // Both hold by construction; checked all the same, since they are pasted into code.
  if (!only(source_text, "0123456789abcdef-") ||
      !only(payload, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")) {
    return fail("复制脚本参数含有不允许的字符");
  }
  std::string script(kTemplate);
  replace_once(script, "__NATIVE_SOURCE__", kNativeSource);
  replace_once(script, "__SOURCE_GUID__", source_text);
  replace_once(script, "__DOCUMENT_BASE64__", payload);
  return script;
}

}  // namespace kova::power_plan
