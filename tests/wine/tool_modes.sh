#!/usr/bin/env bash
# kova.exe's switch table under Wine: exit codes 0/1/2, the error records the modes
# write, and the start-up log line every start appends.
#   tool_modes.sh <wine64> <kova.exe> <work folder>   (WINEPREFIX set by CTest)
set -uo pipefail
wine=$1 kova=$2 work=$3
retired='{"error":"硬件调优实验已暂停并从正式版隔离；仅保留历史恢复能力"}'
# Wine's own text for ERROR_FILE_NOT_FOUND.
missing_input='{"error":"读取平台基线失败: File not found. (os error 2)"}'
failures=0
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
# The user's temporary folder of the prefix (Wine 8: drive_c/users/<user>/Temp).
log=$(find "$WINEPREFIX/drive_c/users" -maxdepth 4 -type d -name Temp | head -1)/brumel-startup.log
rm -f "$log"

fail() {
  echo "FAIL $1: $2"
  failures=$((failures + 1))
}

# case <name> <expected exit> <file> <expected content, empty: the file must not exist> -- <args...>
case_() {
  local name=$1 want=$2 file=$3 content=$4
  shift 5
  rm -f out.json
  local stdout
  stdout=$("$wine" "$kova" "$@" 2>stderr.txt)
  local code=$?
  [ "$code" -eq "$want" ] || fail "$name" "exit $code, expected $want ($(cat stderr.txt))"
  [ -z "$stdout" ] || fail "$name" "printed '$stdout'"
  if [ -z "$content" ]; then
    [ ! -e "$file" ] || fail "$name" "$file was written"
  elif [ "$(cat "$file" 2>/dev/null)" != "$content" ]; then
    fail "$name" "$file holds '$(cat "$file" 2>/dev/null)', expected '$content'"
  fi
}

case_ retired-switch 1 out.json "$retired" -- --hardware-short-test a out.json
case_ retired-with-number 1 out.json "$retired" -- --hardware-sensor-collect +7 5 out.json
case_ unparsable-number 2 out.json "" -- --hardware-sensor-collect abc 5 out.json
case_ value-missing 2 out.json "" -- --timer-scan-probe
case_ missing-input 1 out.json "$missing_input" -- --hardware-platform-report in.json out.json
case_ missing-output-folder 1 missing/x.json "" -- --hardware-test-plan missing/x.json

# The isolated timer scan on the system's own timer (its smallest budget): exit 0 and
# a report with the best resolution found.
"$wine" "$kova" --timer-scan-probe scan.json 96 >/dev/null 2>stderr.txt
code=$?
[ "$code" -eq 0 ] || fail timer-scan-probe "exit $code ($(cat stderr.txt))"
grep -q '"best_ms"' scan.json 2>/dev/null || fail timer-scan-probe "no report: $(head -c 300 scan.json 2>/dev/null)"

# Every start above appended one whole line with the precise FILETIME.
lines=$(grep -c '' "$log" 2>/dev/null || echo 0)
[ "$lines" -eq 7 ] || fail startup-log "$lines lines in $log, expected 7"
bad=$(grep -Evc '^SystemTime \{ intervals: 1[0-9]{17} \} main_enter$' "$log" 2>/dev/null)
[ "${bad:-1}" -eq 0 ] || fail startup-log "lines of another form: $(head -3 "$log")"

[ "$failures" -eq 0 ] && echo "tool modes under Wine: all cases passed"
exit $((failures > 0))
