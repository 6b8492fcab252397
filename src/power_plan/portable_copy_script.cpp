// The portable copy script: a fixed PowerShell template and a fixed C# class. Only two
// values enter the template, each a single-quoted literal of a checked alphabet: the
// canonical source GUID and the Base64 of the re-parsed package. The script reads the
// package's values as [guid] and [uint32] arguments and never evaluates text.
#include <string_view>
#include <vector>

#include "core/text.h"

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

// The script is plain ASCII: Windows PowerShell 5.1 reads a .ps1 without a byte-order
// mark in the machine's ANSI code page, where the bytes of a UTF-8 "。" before a closing
// quote end the string early. Its Chinese messages are built from character codes
// (the __TEXT_*__ placeholders).
constexpr std::string_view kTemplate = R"(# Brumel portable power-plan copy
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$source = '__SOURCE_GUID__'
$payload = '__DOCUMENT_BASE64__'
$native = @'
__NATIVE_SOURCE__
'@

# Windows PowerShell turns a native program's first error line into a terminating
# error under 'Stop' once that stream is redirected; powercfg's own words are kept as
# text instead, with its exit code beside them.
function Invoke-Powercfg {
    $ErrorActionPreference = 'Continue'
    $lines = @(& powercfg.exe @args 2>&1 | ForEach-Object { "$_" })
    [pscustomobject]@{ Code = $LASTEXITCODE; Lines = $lines }
}

if (-not (Get-Command powercfg.exe -ErrorAction SilentlyContinue)) { throw (__TEXT_NO_POWERCFG__) }
if (-not ('BrumelPowerPlanNative' -as [type])) { Add-Type -TypeDefinition $native }

$document = [Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($payload)) | ConvertFrom-Json
$copy = $null
try {
    $run = Invoke-Powercfg /duplicatescheme ([guid]$source).ToString()
    if ($run.Code -ne 0) { throw ((__TEXT_COPY_FAILED__) + ($run.Lines -join ' ')) }
    $found = [regex]::Match(($run.Lines -join "`n"), '[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}')
    if (-not $found.Success) { throw (__TEXT_NO_COPY_GUID__) }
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
        if ($readAc -ne $ac -or $readDc -ne $dc) { throw ((__TEXT_READ_BACK_DIFFERS__) + $setting.ToString()) }
    }
    Write-Output ((__TEXT_COPY_VERIFIED__) + $copy)
    Write-Output (__TEXT_NOT_ACTIVATED__)
} catch {
    $failure = $_
    if ($null -ne $copy) {
        $deleted = Invoke-Powercfg /delete $copy
        if ($deleted.Code -ne 0) { throw ($failure.Exception.Message + (__TEXT_DELETE_FAILED__) + $copy) }
    }
    throw $failure
}
)";

// The script's messages, each put in as an ASCII expression of its characters.
struct ScriptText {
  std::string_view placeholder;
  std::string_view text;
};
constexpr ScriptText kTexts[] = {
    {"__TEXT_NO_POWERCFG__", "找不到 powercfg.exe"},
    {"__TEXT_COPY_FAILED__", "无法创建方案副本: "},
    {"__TEXT_NO_COPY_GUID__", "powercfg 未返回副本 GUID"},
    {"__TEXT_READ_BACK_DIFFERS__", "回读不一致: "},
    {"__TEXT_COPY_VERIFIED__", "已创建并验证方案副本: "},
    {"__TEXT_NOT_ACTIVATED__", "未激活原方案或副本；请在 Brumel 方案库中确认切换。"},
    {"__TEXT_DELETE_FAILED__", "；副本删除失败，请手动检查 "},
};

// Whether every character of `text` is in `alphabet`: what a single-quoted
// PowerShell literal may hold without any way of ending it early.
bool only(std::string_view text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == std::string_view::npos;
}

void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

// A PowerShell expression in ASCII that evaluates to `utf8`: runs of printable ASCII
// as single-quoted literals, every other character as its code, joined.
std::string ascii_expression(std::string_view utf8) {
  const std::u16string units = text::utf8_to_utf16(utf8);
  std::vector<std::string> parts;
  std::string literal, codes;
  auto flush_literal = [&] {
    if (!literal.empty()) parts.push_back("'" + literal + "'");
    literal.clear();
  };
  auto flush_codes = [&] {
    if (!codes.empty()) parts.push_back("(-join [char[]](" + codes + "))");
    codes.clear();
  };
  for (char16_t unit : units) {
    if (unit >= 0x20 && unit < 0x7F) {
      flush_codes();
      if (unit == u'\'') literal += '\'';
      literal += static_cast<char>(unit);
    } else {
      flush_literal();
      if (!codes.empty()) codes += ',';
      codes += "0x" + text::hex32(unit).substr(6);
    }
  }
  flush_literal();
  flush_codes();
  return parts.empty() ? "''" : text::join(parts, " + ");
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
  for (const auto& t : kTexts) replace_once(script, t.placeholder, ascii_expression(t.text));
  return script;
}

}  // namespace kova::power_plan
