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

# Windows PowerShell turns a native program's first error line into a terminating
# error under 'Stop' once that stream is redirected; powercfg's own words are kept as
# text instead, with its exit code beside them.
function Invoke-Powercfg {
    $ErrorActionPreference = 'Continue'
    $lines = @(& powercfg.exe @args 2>&1 | ForEach-Object { "$_" })
    [pscustomobject]@{ Code = $LASTEXITCODE; Lines = $lines }
}

if (-not (Get-Command powercfg.exe -ErrorAction SilentlyContinue)) { throw ((-join [char[]](0x627E,0x4E0D,0x5230)) + ' powercfg.exe') }
if (-not ('BrumelPowerPlanNative' -as [type])) { Add-Type -TypeDefinition $native }

$document = [Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($payload)) | ConvertFrom-Json
$copy = $null
try {
    $run = Invoke-Powercfg /duplicatescheme ([guid]$source).ToString()
    if ($run.Code -ne 0) { throw (((-join [char[]](0x65E0,0x6CD5,0x521B,0x5EFA,0x65B9,0x6848,0x526F,0x672C)) + ': ') + ($run.Lines -join ' ')) }
    $found = [regex]::Match(($run.Lines -join "`n"), '[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}')
    if (-not $found.Success) { throw ('powercfg ' + (-join [char[]](0x672A,0x8FD4,0x56DE,0x526F,0x672C)) + ' GUID') }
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
        if ($readAc -ne $ac -or $readDc -ne $dc) { throw (((-join [char[]](0x56DE,0x8BFB,0x4E0D,0x4E00,0x81F4)) + ': ') + $setting.ToString()) }
    }
    Write-Output (((-join [char[]](0x5DF2,0x521B,0x5EFA,0x5E76,0x9A8C,0x8BC1,0x65B9,0x6848,0x526F,0x672C)) + ': ') + $copy)
    Write-Output ((-join [char[]](0x672A,0x6FC0,0x6D3B,0x539F,0x65B9,0x6848,0x6216,0x526F,0x672C,0xFF1B,0x8BF7,0x5728)) + ' Brumel ' + (-join [char[]](0x65B9,0x6848,0x5E93,0x4E2D,0x786E,0x8BA4,0x5207,0x6362,0x3002)))
} catch {
    $failure = $_
    if ($null -ne $copy) {
        $deleted = Invoke-Powercfg /delete $copy
        if ($deleted.Code -ne 0) { throw ($failure.Exception.Message + ((-join [char[]](0xFF1B,0x526F,0x672C,0x5220,0x9664,0x5931,0x8D25,0xFF0C,0x8BF7,0x624B,0x52A8,0x68C0,0x67E5)) + ' ') + $copy) }
    }
    throw $failure
}
