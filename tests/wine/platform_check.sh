#!/usr/bin/env bash
# kova-platform-check.exe under Wine: it writes its report, every area and case is
# passed, failed or not provable here, and nothing Wine implements failed.
#   platform_check.sh <wine64> <kova-platform-check.exe> <work folder>   (WINEPREFIX set by CTest)
set -uo pipefail
wine=$1 check=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

"$wine" "$check" >stdout.txt 2>stderr.txt
[ $? -eq 2 ] || fail "no OUT argument: expected exit 2"
"$wine" "$check" report.txt >stdout.txt 2>stderr.txt
code=$?
[ -f report.txt ] || { echo "FAIL: no report ($(tail -5 stdout.txt))"; exit 1; }
[ "$code" -eq 0 ] || fail "exit $code: $(grep ' failed' report.txt | head -5)"
[ "$(head -1 report.txt)" = "kova-platform-check 1" ] || fail "first line: $(head -1 report.txt)"
sed -n 2p report.txt | grep -q '^system: Wine ' || fail "system line: $(sed -n 2p report.txt)"
grep -vE '^(kova-platform-check 1|system: .*|(area|case) [^ ]+ (passed|failed|not provable here)( [a-z0-9_,]+)?|summary [0-9]+ passed, [0-9]+ failed, [0-9]+ not provable here)$' report.txt |
  head -3 | while read -r line; do echo "FAIL: malformed line: $line"; done | grep -q . && failures=$((failures + 1))
for area in Processes Placement Services Registry Files Waits NetworkInterfaces CoreAudio AudioStreams; do
  grep -q "^area $area passed$" report.txt || fail "area $area: $(grep "^area $area " report.txt)"
done
grep -q '^area Power not provable here$' report.txt || fail "Power: $(grep '^area Power ' report.txt)"
# Wine has no WebView2 runtime: the web view's cases say so.
grep -q '^area WebView not provable here$' report.txt || fail "WebView: $(grep '^area WebView ' report.txt)"
grep -q '^case WebViewContract.ThePagesBridgeMakesOneRoundTripOverTheMessageChannel not provable here webview2_runtime$' \
  report.txt || fail "the bridge's case names what Wine cannot prove"
grep -q '^area WindowsProgram not provable here$' report.txt ||
  fail "WindowsProgram: $(grep '^area WindowsProgram ' report.txt)"
grep -q '^case ProcessesContract.TheIoPriorityGoesThroughNtdll not provable here io_priority$' report.txt ||
  fail "the io priority case names what Wine cannot prove"
# Wine's desktop shell starts what the program opens for the user; it has no integrity
# levels to show the start unelevated.
grep -q '^case DesktopShellContract.WhatTheProgramOpensForTheUserIsStartedByTheDesktopShellUnelevated not provable here integrity_levels$' \
  report.txt || fail "the shell's start: $(grep 'DesktopShellContract.What' report.txt)"
# Wine's trust check finds the changed byte of a signed loader as Windows does.
grep -q '^case DesktopShellContract.TheLoadersSignatureChainsToMicrosoftAndAFailedCheckIsNamedAsOne passed$' report.txt ||
  fail "the loader's signature: $(grep 'DesktopShellContract.TheLoaders' report.txt)"
# Without a display Wine makes no windows to size.
grep -q '^case MainWindowContract.TheFirstSizeFollowsTheDpiOfTheMonitorTheWindowOpensOn not provable here windows$' \
  report.txt || fail "the first size: $(grep 'MainWindowContract' report.txt)"
# A filtered run reports the cases it ran and no others, here with a temporary folder
# named as a user's profile may be ("José", "张伟"): the files the cases open there are
# found by their wide names.
temp="$work/José 张伟"
mkdir -p "$temp" || exit 1
wide_temp=$("$wine" winepath -w "$temp" 2>/dev/null) wide_check=$("$wine" winepath -w "$check" 2>/dev/null)
wide_out=$("$wine" winepath -w "$work/filtered.txt" 2>/dev/null)
# (cmd's set takes the rest up to "&&"; the check's paths are the build's, without blanks.)
GTEST_FILTER='DesktopShellContract.*' "$wine" cmd /c "set TMP=$wide_temp&& set TEMP=$wide_temp&& $wide_check $wide_out" \
  >filtered-stdout.txt 2>&1
if [ -f filtered.txt ]; then
  ran=$(grep -c '^case ' filtered.txt)
  [ "$ran" -eq "$(grep -c '^case DesktopShellContract\.' report.txt)" ] && ! grep -q '^case [^D]' filtered.txt ||
    fail "the filtered run's cases: $(grep '^case ' filtered.txt | head -5)"
  counted=-1
  [[ $(tail -1 filtered.txt) =~ ^summary\ ([0-9]+)\ passed,\ ([0-9]+)\ failed,\ ([0-9]+)\ not\ provable\ here$ ]] &&
    counted=$((BASH_REMATCH[1] + BASH_REMATCH[2] + BASH_REMATCH[3]))
  [ "$counted" -eq "$ran" ] || fail "the filtered run's summary, $ran cases run: $(tail -1 filtered.txt)"
  diff <(grep '^case ' filtered.txt) <(grep '^case DesktopShellContract\.' report.txt) >/dev/null ||
    fail "with a temporary folder of a non-ASCII name: $(diff <(grep '^case ' filtered.txt) <(grep '^case DesktopShellContract\.' report.txt) | head -4)"
else
  fail "the filtered run wrote no report ($(tail -3 filtered-stdout.txt))"
fi
# The first size on a desktop smaller than the main window: a virtual desktop of Wine's,
# which has windows (explorer does not pass the exit code on; the report tells).
wide_first=$("$wine" winepath -w "$work/first_size.txt" 2>/dev/null)
GTEST_FILTER='MainWindowContract.*' "$wine" explorer /desktop=kova-first-size,1366x768,null "$wide_check" "$wide_first" \
  >first-size-stdout.txt 2>&1
grep -qE '^case MainWindowContract.TheFirstSizeFollowsTheDpiOfTheMonitorTheWindowOpensOn (passed|not provable here monitor_dpi_apart_from_system)$' \
  first_size.txt || fail "the first size on a 1366×768 desktop: $(grep -s MainWindowContract first_size.txt || tail -3 first-size-stdout.txt)"
# Maximised and after a change of DPI the window stays in that desktop's work area.
grep -qE '^case MainWindowContract.AMaximisedWindowCoversTheWorkAreaOfTheMonitorItIsOn (passed|not provable here secondary_monitor_larger_than_primary)$' \
  first_size.txt || fail "maximised on a 1366×768 desktop: $(grep -s MainWindowContract first_size.txt)"
grep -q '^case MainWindowContract.AChangeOfDpiKeepsTheWindowInsideTheWorkAreaOfItsNewMonitor passed$' \
  first_size.txt || fail "a change of DPI on a 1366×768 desktop: $(grep -s MainWindowContract first_size.txt)"
[ "$failures" -eq 0 ] || { cat report.txt; exit 1; }
echo "platform check report: $(tail -1 report.txt)"
