#!/usr/bin/env bash
# The cases of windows_program_tests that need windows of a desktop (the tray's window
# and the shell's broadcast, the end of the session, kova.exe's desktop among them),
# run in a virtual desktop on Wine's null display driver: Wine without a display has
# no desktop window, so no top-level window can be made there and those cases skip
# themselves.
#   desktop_session.sh <wine64> <windows_program_tests.exe> <log file> <test arguments...>
set -uo pipefail
wine=$1 tests=$2 log=$3
shift 3
program=$("$wine" winepath -w "$tests" 2>/dev/null) || exit 1
# kova.exe's desktop opens its page in the user's browser; here no browser is started.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winebrowser.exe=d"
# explorer starts the program on that desktop and ends with it, but does not pass its
# exit code on: the verdict is read from the program's output.
"$wine" explorer /desktop=kova-session,800x600,null "$program" "$@" \
  --gtest_filter='TrayAfterShellRestart.*:SessionEnd.*' </dev/null >"$log" 2>&1
cat "$log"
grep -q '^\[  PASSED  \] [1-9][0-9]* test' "$log" || { echo "FAIL: the cases did not all pass"; exit 1; }
if grep -qE '^\[  (FAILED|SKIPPED) ' "$log"; then
  echo "FAIL: a case failed or found no desktop"
  exit 1
fi
