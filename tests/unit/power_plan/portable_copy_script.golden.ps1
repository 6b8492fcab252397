# Brumel portable power-plan copy
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$source = '381b4222-f694-41f0-9685-ff5bb260df2e'
$payload = 'eyJmb3JtYXQiOiJicnVtZWwtcG93ZXItcGxhbiIsInNjaGVtYSI6MSwibmFtZSI6IkJhbGFuY2VkIGNvcHkiLCJkZXNjcmlwdGlvbiI6IiIsInNldHRpbmdzIjpbeyJzdWJncm91cCI6ImZlYTM0MTNlLTdlMDUtNDkxMS05YTcxLTcwMDMzMWYxYzI5NCIsInNldHRpbmciOiIwMDAwMDAwMi0wMDAwLTQwMDAtODAwMC0wMDAwMDAwMDAwMDAiLCJhYyI6MCwiZGMiOjF9LHsic3ViZ3JvdXAiOiI1NDUzMzI1MS04MmJlLTQ4MjQtOTZjMS00N2I2MGI3NDBkMDAiLCJzZXR0aW5nIjoiMDAwMDAwMDEtMDAwMC00MDAwLTgwMDAtMDAwMDAwMDAwMDAwIiwiYWMiOjEwMCwiZGMiOjUwfV19'
$native = @'
using System;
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
}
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
