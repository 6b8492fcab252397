# Parses every PowerShell script the program sends or writes with PowerShell's own
# parser and runs the portable power-plan copy against a stand-in powercfg.
#   pwsh -File powershell_scripts.ps1 -Dump <kova-powershell-scripts> -Out <folder>
# Exits 0 when every check holds, 1 with one line per failed check otherwise.
using namespace System.Management.Automation.Language
param(
    [Parameter(Mandatory)] [string] $Dump,
    [Parameter(Mandatory)] [string] $Out
)
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version Latest

$failures = [System.Collections.Generic.List[string]]::new()
function Fail([string] $what) { $failures.Add($what) }

Remove-Item -Recurse -Force $Out -ErrorAction SilentlyContinue
& $Dump $Out
if ($LASTEXITCODE -ne 0) { throw "kova-powershell-scripts exited $LASTEXITCODE" }
$manifest = Get-Content -Raw -Encoding utf8 (Join-Path $Out 'manifest.json') | ConvertFrom-Json

function Parse([string] $text) {
    $tokens = $null
    $errors = $null
    $ast = [Parser]::ParseInput($text, [ref] $tokens, [ref] $errors)
    [pscustomobject]@{ Ast = $ast; Errors = @($errors) }
}

function Commands($ast) {
    @($ast.FindAll({ param($n) $n -is [CommandAst] }, $true))
}

# The single-quoted literal given to -Name (or another parameter) of a command.
function Argument([CommandAst] $command, [string] $parameter) {
    $elements = $command.CommandElements
    for ($i = 0; $i -lt $elements.Count - 1; $i++) {
        if ($elements[$i] -is [CommandParameterAst] -and $elements[$i].ParameterName -eq $parameter) {
            return $elements[$i + 1]
        }
    }
    $null
}

function Check-SingleQuoted($element, [string] $what) {
    if ($element -isnot [StringConstantExpressionAst] -or $element.StringConstantType -ne 'SingleQuoted') {
        Fail "${what}: not a single-quoted literal: $element"
        return $null
    }
    $element.Value
}

# Windows PowerShell reads a .ps1 without a byte-order mark in the machine's ANSI code
# page; a saved script must read the same in each of them.
$codePages = 936, 1252, 932, 950

foreach ($entry in $manifest) {
    $path = Join-Path $Out $entry.file
    $bytes = [IO.File]::ReadAllBytes($path)
    $text = [Text.Encoding]::UTF8.GetString($bytes)
    $parsed = Parse $text
    foreach ($e in $parsed.Errors) { Fail "$($entry.file): $($e.Message) at line $($e.Extent.StartLineNumber)" }
    if ($parsed.Errors.Count -gt 0) { continue }

    if ($entry.how -eq 'file') {
        foreach ($page in $codePages) {
            $read = [Text.Encoding]::GetEncoding($page).GetString($bytes)
            $again = Parse $read
            foreach ($e in $again.Errors) { Fail "$($entry.file) read in code page ${page}: $($e.Message) at line $($e.Extent.StartLineNumber)" }
            if ($read -ne $text) { Fail "$($entry.file) reads otherwise in code page $page" }
        }
        # Under 'Stop', Windows PowerShell turns the first line a native program writes
        # to a redirected error stream into a terminating error: a redirected native
        # call must run where the preference is 'Continue'.
        foreach ($command in Commands $parsed.Ast) {
            if ($command.GetCommandName() -notlike '*.exe' -or $command.Redirections.Count -eq 0) { continue }
            $function = $command.Parent
            while ($null -ne $function -and $function -isnot [FunctionDefinitionAst]) { $function = $function.Parent }
            $continues = $null -ne $function -and @($function.Body.FindAll({ param($n)
                        $n -is [AssignmentStatementAst] -and "$($n.Left)" -eq '$ErrorActionPreference' -and
                        "$($n.Right)" -eq "'Continue'" }, $true)).Count -gt 0
            if (-not $continues) { Fail "$($entry.file): '$($command.Extent.Text)' redirects a native program's errors under 'Stop'" }
        }
    }

    # The console's switch to UTF-8 (New-Object System.Text.UTF8Encoding) comes first.
    $commands = @(Commands $parsed.Ast | Where-Object { $_.GetCommandName() -ne 'New-Object' })
    if ($entry.PSObject.Properties['adapter']) {
        # Exactly one command, its -Name a literal pattern that matches the adapter and
        # nothing else.
        if ($commands.Count -ne 1 -or $commands[0].GetCommandName() -ne 'Set-NetAdapterAdvancedProperty') {
            Fail "$($entry.file): runs $($commands.Count) commands: $($commands | ForEach-Object { $_.GetCommandName() })"
            continue
        }
        $pattern = Check-SingleQuoted (Argument $commands[0] 'Name') "$($entry.file) -Name"
        if ($null -ne $pattern) {
            if (-not ([WildcardPattern]::new($pattern, 'IgnoreCase')).IsMatch($entry.adapter)) {
                Fail "$($entry.file): -Name '$pattern' does not match the adapter '$($entry.adapter)'"
            }
            if ([WildcardPattern]::ContainsWildcardCharacters($pattern)) {
                Fail "$($entry.file): -Name '$pattern' is a pattern, not the adapter's name"
            }
        }
        if ($entry.PSObject.Properties['value']) {
            $value = Check-SingleQuoted (Argument $commands[0] 'RegistryValue') "$($entry.file) -RegistryValue"
            if ($null -ne $value -and $value -ne $entry.value) { Fail "$($entry.file): -RegistryValue reads '$value'" }
        }
    }
    if ($entry.PSObject.Properties['setting_id']) {
        $compare = @($parsed.Ast.FindAll({ param($n) $n -is [BinaryExpressionAst] -and $n.Operator -eq 'Ieq' }, $true))
        $ids = @($compare | ForEach-Object { $_.Right } | Where-Object { $_ -is [StringConstantExpressionAst] })
        if ($ids.Count -ne 1 -or $ids[0].StringConstantType -ne 'SingleQuoted' -or $ids[0].Value -ne $entry.setting_id) {
            Fail "$($entry.file): the adapter is not chosen by its setting id as one literal"
        }
        $names = $commands | ForEach-Object { $_.GetCommandName() }
        $unexpected = @($names | Where-Object { $_ -notin 'Get-CimInstance', 'Where-Object', 'Select-Object', 'Invoke-CimMethod' })
        if ($unexpected.Count -gt 0) { Fail "$($entry.file): runs $($unexpected -join ', ')" }
    }
}

# ---- The portable power-plan copy, run ------------------------------------------------
# A stand-in powercfg.exe on the search path answers as the mode in STANDIN_POWERCFG
# says and logs its arguments; a stand-in of the script's native class keeps the values
# written and can be told to read one back otherwise.
$copyEntry = $manifest | Where-Object file -eq 'portable_copy.ps1'
$copyScript = Join-Path $Out $copyEntry.file
$bin = Join-Path $Out 'bin'
New-Item -ItemType Directory -Force $bin | Out-Null
$powercfgLog = Join-Path $Out 'powercfg.log'
$standIn = @'
#!/bin/sh
echo "$*" >> "$STANDIN_POWERCFG_LOG"
case "$1:$STANDIN_POWERCFG" in
  /duplicatescheme:refuse)
    echo "Invalid Parameters -- try \"/?\" for help" >&2
    exit 1 ;;
  /duplicatescheme:*)
    echo "Power Scheme GUID: 0C1A2B3D-4E5F-4061-8293-A4B5C6D7E8F9  (Balanced)"
    exit 0 ;;
  /delete:undeletable)
    echo "Unable to perform operation. An unexpected error (0x5) has occurred: Access is denied." >&2
    exit 1 ;;
esac
exit 0
'@
$standInPath = Join-Path $bin 'powercfg.exe'
[IO.File]::WriteAllText($standInPath, $standIn.Replace("`r`n", "`n"))
& chmod +x $standInPath
$env:PATH = $bin + [IO.Path]::PathSeparator + $env:PATH
$env:STANDIN_POWERCFG_LOG = $powercfgLog

Add-Type -TypeDefinition @'
using System;
using System.Collections.Generic;
public static class BrumelPowerPlanNative
{
    public static readonly Dictionary<string, uint> Values = new Dictionary<string, uint>();
    public static string Skew = null;
    static string Key(string scheme, Guid subgroup, Guid setting, bool dc)
    {
        return scheme + "/" + subgroup + "/" + setting + (dc ? "/dc" : "/ac");
    }
    public static void Write(string scheme, Guid subgroup, Guid setting, uint value, bool dc)
    {
        Values[Key(scheme, subgroup, setting, dc)] = value;
    }
    public static uint Read(string scheme, Guid subgroup, Guid setting, bool dc)
    {
        uint value = Values[Key(scheme, subgroup, setting, dc)];
        return setting.ToString() == Skew ? value + 1 : value;
    }
}
'@

$copyGuid = '0c1a2b3d-4e5f-4061-8293-a4b5c6d7e8f9'
$second = '00000001-0000-4000-8000-000000000000'
$cases = @(
    @{ Name = 'copies and verifies'; Mode = 'ok'; Skew = $null
       Output = @("已创建并验证方案副本: $copyGuid", '未激活原方案或副本；请在 Brumel 方案库中确认切换。')
       Error = $null; Calls = @("/duplicatescheme 381b4222-f694-41f0-9685-ff5bb260df2e") },
    @{ Name = 'powercfg refuses the copy'; Mode = 'refuse'; Skew = $null; Output = @()
       Error = '无法创建方案副本: Invalid Parameters -- try "/?" for help'
       Calls = @("/duplicatescheme 381b4222-f694-41f0-9685-ff5bb260df2e") },
    @{ Name = 'a value reads back otherwise'; Mode = 'ok'; Skew = $second; Output = @()
       Error = "回读不一致: $second"
       Calls = @("/duplicatescheme 381b4222-f694-41f0-9685-ff5bb260df2e", "/delete $copyGuid") },
    @{ Name = 'the copy cannot be deleted'; Mode = 'undeletable'; Skew = $second; Output = @()
       Error = "回读不一致: $second；副本删除失败，请手动检查 $copyGuid"
       Calls = @("/duplicatescheme 381b4222-f694-41f0-9685-ff5bb260df2e", "/delete $copyGuid") }
)
foreach ($case in $cases) {
    Remove-Item $powercfgLog -ErrorAction SilentlyContinue
    [BrumelPowerPlanNative]::Values.Clear()
    [BrumelPowerPlanNative]::Skew = $case.Skew
    $env:STANDIN_POWERCFG = $case.Mode
    $output = @()
    $message = $null
    try {
        $output = @(& $copyScript)
    } catch {
        $message = $_.Exception.Message
    }
    if ($message -ne $case.Error) { Fail "portable copy, $($case.Name): failed with '$message', not '$($case.Error)'" }
    if ($null -eq $case.Error -and (Compare-Object $output $case.Output -SyncWindow 0)) {
        Fail "portable copy, $($case.Name): printed '$($output -join ' | ')'"
    }
    $calls = if (Test-Path $powercfgLog) { @(Get-Content $powercfgLog) } else { @() }
    if (Compare-Object $calls $case.Calls -SyncWindow 0) { Fail "portable copy, $($case.Name): powercfg ran '$($calls -join ' | ')'" }
    if ($case.Mode -eq 'ok' -and $null -eq $case.Skew) {
        $written = [BrumelPowerPlanNative]::Values
        $expected = @{
            "$copyGuid/fea3413e-7e05-4911-9a71-700331f1c294/00000002-0000-4000-8000-000000000000/ac" = 0
            "$copyGuid/fea3413e-7e05-4911-9a71-700331f1c294/00000002-0000-4000-8000-000000000000/dc" = 1
            "$copyGuid/54533251-82be-4824-96c1-47b60b740d00/$second/ac" = 100
            "$copyGuid/54533251-82be-4824-96c1-47b60b740d00/$second/dc" = 50
        }
        if ($written.Count -ne $expected.Count) { Fail "portable copy wrote $($written.Count) values" }
        foreach ($key in $expected.Keys) {
            if (-not $written.ContainsKey($key) -or $written[$key] -ne $expected[$key]) { Fail "portable copy: $key is not $($expected[$key])" }
        }
    }
}

$count = @($manifest).Count
if ($failures.Count -gt 0) {
    $failures | ForEach-Object { Write-Output "FAILED: $_" }
    Write-Output "$($failures.Count) failed checks over $count scripts"
    exit 1
}
Write-Output "$count scripts parsed; the portable copy ran $($cases.Count) cases"
exit 0
