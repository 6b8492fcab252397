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
grep -vE '^(kova-platform-check 1|system: .*|screen: [0-9]+x[0-9]+|(area|case) [^ ]+ (passed|failed|not provable here)( [a-z0-9_,]+)?|summary [0-9]+ passed, [0-9]+ failed, [0-9]+ not provable here)$' report.txt |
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
# named as a user's profile may be ("José", "张伟") and the report written under a
# folder of such a name: the files the cases open there, and the report, are found by
# their wide names.
temp="$work/José 张伟"
filtered=$work/张伟/filtered.txt
mkdir -p "$temp" "${filtered%/*}" || exit 1
wide_temp=$("$wine" winepath -w "$temp" 2>/dev/null) wide_check=$("$wine" winepath -w "$check" 2>/dev/null)
wide_out=$("$wine" winepath -w "$filtered" 2>/dev/null)
# (cmd's set takes the rest up to "&&"; the other paths are without blanks, since Wine
# hands cmd a quote inside its command as \".)
GTEST_FILTER='DesktopShellContract.*' "$wine" cmd /c "set TMP=$wide_temp&& set TEMP=$wide_temp&& $wide_check $wide_out" \
  >filtered-stdout.txt 2>&1
if [ -f "$filtered" ]; then
  ran=$(grep -c '^case ' "$filtered")
  [ "$ran" -eq "$(grep -c '^case DesktopShellContract\.' report.txt)" ] && ! grep -q '^case [^D]' "$filtered" ||
    fail "the filtered run's cases: $(grep '^case ' "$filtered" | head -5)"
  counted=-1
  [[ $(tail -1 "$filtered") =~ ^summary\ ([0-9]+)\ passed,\ ([0-9]+)\ failed,\ ([0-9]+)\ not\ provable\ here$ ]] &&
    counted=$((BASH_REMATCH[1] + BASH_REMATCH[2] + BASH_REMATCH[3]))
  [ "$counted" -eq "$ran" ] || fail "the filtered run's summary, $ran cases run: $(tail -1 "$filtered")"
  diff <(grep '^case ' "$filtered") <(grep '^case DesktopShellContract\.' report.txt) >/dev/null ||
    fail "with a temporary folder of a non-ASCII name: $(diff <(grep '^case ' "$filtered") <(grep '^case DesktopShellContract\.' report.txt) | head -4)"
else
  fail "the filtered run wrote no report at a path of a non-ASCII name ($(tail -3 filtered-stdout.txt))"
fi
# The first size on a desktop smaller than the main window: a virtual desktop of Wine's
# (explorer does not pass the exit code on; the report tells). Wine's null display
# driver makes every screen 1024×768, so the desktop is drawn by its X11 driver on a
# virtual X display where there is one. The case is judged on the screen the report
# says it ran on: any other size proves nothing of this one, and is not provable here.
asked=1366x768
wide_first=$("$wine" winepath -w "$work/first_size.txt" 2>/dev/null)
driver=,null display= x_server=
if command -v Xvfb >/dev/null; then
  # Xvfb picks a free display and writes its number once it takes connections.
  Xvfb -displayfd 3 -screen 0 "${asked}x24" -nolisten tcp 3>display.txt >xvfb.log 2>&1 &
  x_server=$!
  for _ in $(seq 200); do
    [ -s display.txt ] && break
    kill -0 "$x_server" 2>/dev/null || break
    sleep 0.05
  done
  [ -s display.txt ] && display=:$(head -1 display.txt) driver=
fi
DISPLAY=$display GTEST_FILTER='MainWindowContract.*' "$wine" explorer "/desktop=kova-first-size,$asked$driver" \
  "$wide_check" "$wide_first" >first-size-stdout.txt 2>&1
[ -n "$x_server" ] && { kill "$x_server" 2>/dev/null; wait "$x_server" 2>/dev/null; }
screen=$(sed -n 's/^screen: //p' first_size.txt 2>/dev/null)
if [ -z "$screen" ]; then
  fail "the first size on a $asked desktop wrote no report ($(tail -3 first-size-stdout.txt))"
elif [ "$screen" != "$asked" ]; then
  echo "platform check: the first size on a $asked desktop is not provable here: Wine made the screen $screen" \
    "($([ -n "$display" ] && echo "X11 driver on Xvfb $display" || echo "null driver, no Xvfb"))"
else
  grep -qE '^case MainWindowContract.TheFirstSizeFollowsTheDpiOfTheMonitorTheWindowOpensOn (passed|not provable here monitor_dpi_apart_from_system)$' \
    first_size.txt || fail "the first size on a $asked desktop: $(grep -s MainWindowContract first_size.txt || tail -3 first-size-stdout.txt)"
fi
# Maximised and after a change of DPI the window stays in that desktop's work area.
if [ -n "$screen" ]; then
  grep -qE '^case MainWindowContract.AMaximisedWindowCoversTheWorkAreaOfTheMonitorItIsOn (passed|not provable here secondary_monitor_larger_than_primary)$' \
    first_size.txt || fail "maximised on a $screen desktop: $(grep -s MainWindowContract first_size.txt)"
  grep -q '^case MainWindowContract.AChangeOfDpiKeepsTheWindowInsideTheWorkAreaOfItsNewMonitor passed$' \
    first_size.txt || fail "a change of DPI on a $screen desktop: $(grep -s MainWindowContract first_size.txt)"
fi
# A folder of kova.exe, WebView2Loader.dll and the check alone, as a PC is given them:
# the planted-DLL case, whose marker DLL is not there, says so instead of failing.
release=$work/release
mkdir -p "$release" && cp "$check" "${check%/*}/kova.exe" "${check%/*}/WebView2Loader.dll" "$release/" || exit 1
(cd "$release" && GTEST_FILTER='WindowsProgramContract.*' "$wine" "$release/${check##*/}" report.txt) \
  >release-stdout.txt 2>&1
code=$?
[ "$code" -eq 0 ] || fail "in a release folder: exit $code: $(grep -s ' failed' "$release/report.txt" | head -3)"
grep -q '^case WindowsProgramContract.ACopyBesideAPlantedPdhDllLoadsWindowsOwn not provable here pdh_marker_dll$' \
  "$release/report.txt" || fail "in a release folder: $(grep -s 'ACopyBeside' "$release/report.txt" || tail -3 release-stdout.txt)"
[ "$failures" -eq 0 ] || { cat report.txt; exit 1; }
echo "platform check report: $(tail -1 report.txt)"
