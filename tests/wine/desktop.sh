#!/usr/bin/env bash
# kova.exe's desktop under Wine, which has no WebView2 runtime: the desktop says so
# once and falls back to its page in the browser's app window; it serves the command
# bridge on its loopback port, answers tweak_list with the launch's token and refuses
# it without, answers the audio and live-player commands, and a second start hands its
# arguments over and ends with 0 without telling the user anything. The page in the
# browser is no native window of the program's: the start-up log claims neither the
# native icon nor the web view's context menu. The browser is a stand-in that ends at
# once, as one that crashed or was closed before it loaded the page: the second start
# opens the page again, at a fresh single-use address.
#   desktop.sh <wine64> <kova.exe> <work folder> <stand-in browser.exe>   (WINEPREFIX set by CTest)
set -uo pipefail
wine=$1 kova=$2 work=$3 stand_in=$4
failures=0
source "$(dirname "$0")/../support/child_end.sh" || exit 1
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
fail() {
  echo "FAIL $1: $2"
  failures=$((failures + 1))
}

# The desktop opens the user's browser at its address: here the stand-in, where the
# desktop looks for the browser's app window, and nothing else may take the address's
# one use, so Wine's own browser launcher is off.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winebrowser.exe=d"
edge="$WINEPREFIX/drive_c/Program Files/Microsoft/Edge"
mkdir -p "$edge/Application" && cp "$stand_in" "$edge/Application/msedge.exe" || exit 1
launches="$edge/Application/launches.txt"
rm -f "$launches"
# launched <n>: waits (bounded) until the browser was started <n> times; prints the
# address of each start, one a line.
launched() {
  for _ in $(seq 300); do
    [ "$(grep -c -- '--app=http://127\.0\.0\.1:' "$launches" 2>/dev/null)" -ge "$1" ] && break
    sleep 0.1
  done
  grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' "$launches" 2>/dev/null
}
# The user's temporary folder of the prefix (Wine 8: drive_c/users/<user>/Temp).
log=$(find "$WINEPREFIX/drive_c/users" -maxdepth 4 -type d -name Temp | head -1)/brumel-startup.log
rm -f "$log"
"$wine" "$kova" >desktop.out 2>desktop.err &
desktop=$!
# A desktop that outlives the test's end by 30 s is killed and fails the test.
stop_desktop() {
  local code=$?
  end_child "$desktop" 30 || { echo "FAIL stop: the desktop did not end within 30 s of SIGTERM and was killed: $(cat desktop.err)"; code=1; }
  rm -rf "$edge"
  exit "$code"
}
trap stop_desktop EXIT
address=
for _ in $(seq 300); do
  address=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' desktop.err | head -1)
  [ -n "$address" ] && break
  kill -0 "$desktop" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$address" ]; then
  echo "FAIL start: no address line: $(cat desktop.err)"
  exit 1
fi
port=$(echo "$address" | sed -E 's#.*:([0-9]+)/.*#\1#')
told=$(grep -c '^kova: 未找到可用的 WebView2 运行时 (0x[0-9A-F]\{8\})，主窗口改在浏览器窗口中打开' desktop.err)
[ "$told" -eq 1 ] || fail no-runtime "said $told times: $(cat desktop.err)"

# The setup's checkpoints: neither the icon nor the menu of a window the program has not made.
for _ in $(seq 300); do
  grep -q ' window_show_requested$' "$log" 2>/dev/null && break
  sleep 0.1
done
setup=$(sed -n '/ setup_enter$/,$p' "$log" | sed 's/.* //' | tr '\n' ' ')
[ "$setup" = "setup_enter context_menu_disable_failed native_window_icon_failed window_show_requested " ] ||
  fail no-native-window "setup checkpoints: $setup"
grep -q '^主窗口原生图标加载失败: ' desktop.err || fail no-native-window "no icon failure line: $(cat desktop.err)"

first_launch=$(launched 1)
[ "$first_launch" = "$address" ] || fail browser "the browser was started with '$first_launch', not the start line's address"

# The address opens the page once and trades its token for the launch's own.
curl -s -D page.headers -o page.html "$address"
token=$(grep -o '<meta name="kova-token" content="[0-9a-f]*"' page.html | head -1 | sed -E 's/.*content="([0-9a-f]*)"/\1/')
[ -n "$token" ] || fail page "no token in the page: $(head -c 300 page.html)"
! grep -qi '^set-cookie:' page.headers || fail page "a cookie, which every local port would receive: $(head -5 page.headers)"
grep -q '<html' page.html || fail page "no page: $(head -c 200 page.html)"

# call <command> <curl options...>: the status, the answer in answer.json.
call() {
  local command=$1
  shift
  curl -s -o answer.json -w '%{http_code}' -X POST -H 'Content-Type: application/json' "$@" -d '{}' \
    "http://127.0.0.1:$port/__bridge/invoke/$command"
}
invoke() { call tweak_list "$@"; }
code=$(invoke -H "X-Kova-Token: $token")
[ "$code" = 200 ] || fail tweak_list "status $code: $(head -c 200 answer.json)"
grep -q '"id":"timer_precision"' answer.json || fail tweak_list "no catalogue: $(head -c 200 answer.json)"
# The audio engine's and the live player's commands are rows of this build too
# (commands that stay on this machine; the command tables themselves are compared by
# cross_build_parity_wine).
for command in audio_route_status audio_capability_probe live_player_check_installation; do
  code=$(call "$command" -H "X-Kova-Token: $token")
  [ "$code" = 200 ] || fail "$command" "status $code: $(head -c 200 answer.json)"
  grep -q '^{' answer.json || fail "$command" "no record: $(head -c 200 answer.json)"
done
code=$(invoke)
[ "$code" = 403 ] || fail no-token "status $code without the token"
code=$(invoke -H "X-Kova-Token: 00$token")
[ "$code" = 403 ] || fail wrong-token "status $code with a wrong token"

# A second start finds the first and hands over.
timeout 60 "$wine" "$kova" --from-second-start >second.out 2>second.err
code=$?
[ "$code" -eq 0 ] || fail second-start "exit $code: $(cat second.err)"
kill -0 "$desktop" 2>/dev/null || fail second-start "the first desktop ended: $(cat desktop.err)"
# Only the instance that keeps running tells the user there is no runtime.
! grep -q 'WebView2' second.err || fail second-start "the second start told the user: $(cat second.err)"
told=$(grep -c 'WebView2' desktop.err)
[ "$told" -eq 1 ] || fail no-runtime "the first start said it $told times after the second start: $(cat desktop.err)"
# The browser ended at once and no page holds an event stream: the second start opened
# the page again, at an address of its own that opens it once.
again=$(launched 2 | sed -n 2p)
if [ -z "$again" ] || [ "$again" = "$address" ]; then
  fail reopen "the second start opened no page anew: $(cat "$launches" 2>/dev/null)"
else
  curl -s -o again.html "$again"
  grep -q "<meta name=\"kova-token\" content=\"$token\"" again.html || fail reopen "the new address opened no page: $(head -c 200 again.html)"
  code=$(curl -s -o /dev/null -w '%{http_code}' "$again")
  [ "$code" = 403 ] || fail reopen "the new address opened the page twice (status $code)"
fi

[ "$failures" -eq 0 ] && echo "desktop under Wine: all checks passed"
exit $((failures > 0))
