#!/usr/bin/env bash
# Runs a Wine command with its output in a file, then prints the file and ends with the
# command's exit code.
#   logged.sh <log file> <command...>
# A Wine command may start the Wine server and the prefix's services, which keep the
# standard error they were started with open as long as they run: on CTest's pipe they
# would hold the test's entry open until the server ends.
log=$1
shift
"$@" </dev/null >"$log" 2>&1
code=$?
cat "$log"
exit "$code"
