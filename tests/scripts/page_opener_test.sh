#!/usr/bin/env bash
# scripts/page-opener as scripts/run uses it, with a stand-in browser that stays until
# the test lets it go: no process's command line ever holds the address's token (any
# local user may read them all), and the browser is given a file only this user can
# read that forwards to the address. The token is made and compared by shell builtins
# only, so that this script puts it on no command line of its own either.
#   page_opener_test.sh <source tree> <scratch folder>
set -uo pipefail
root=$1 work=$2/page-opener
failures=0
fail() {
  echo "FAIL $1" >&2
  failures=$((failures + 1))
}
source "$root/tests/support/child_end.sh" || exit 1
rm -rf "$work" && mkdir -p "$work/run" && chmod 700 "$work/run" || exit 1

# The stand-in browser: writes down its arguments and what it was given, then waits
# for the test.
cat >"$work/browser" <<'BROWSER'
#!/usr/bin/env bash
out=${0%/*}
printf '%s\n' "$@" >"$out/args.partial"
file=${1#--app=file://}
stat -c '%a' "$file" >"$out/mode"
stat -c '%a' "${file%/*}" >"$out/folder-mode"
profile=${2#--user-data-dir=}
stat -c '%a %U' "$profile" >"$out/profile-mode"
printf '%s\n' "$profile" >"$out/profile"
cp "$file" "$out/page"
mv "$out/args.partial" "$out/args"
read -r _ <"$out/release"
BROWSER
chmod +x "$work/browser"
mkfifo "$work/release" "$work/feed"

token=
for _ in 1 2 3 4; do token+=$(printf '%08x' "$((RANDOM * 32768 + RANDOM))"); done
address="http://127.0.0.1:4321/?token=$token"

# Whether any process's command line holds the token (read with builtins only).
token_on_a_command_line() {
  local cmdline args
  for cmdline in /proc/[0-9]*/cmdline; do
    mapfile -d '' args 2>/dev/null <"$cmdline" || continue
    [[ "${args[*]}" == *"$token"* ]] && { echo "$cmdline: ${args[*]}" >&2; return 0; }
  done
  return 1
}

# A folder another user made at the name a fixed profile would have: never used.
mkdir -p "$work/run/kova-browser" && chmod 777 "$work/run/kova-browser"

# With a display: the start line opens the page through a private forwarding file,
# the browser given the arguments KOVA_BROWSER names after it (as root would need).
DISPLAY=:99 XDG_RUNTIME_DIR="$work/run" KOVA_BROWSER="$work/browser --no-sandbox" "$root/scripts/page-opener" \
  <"$work/feed" 2>"$work/opener.err" &
opener=$!
exec 3>"$work/feed"
printf 'kova: tray ready\nkova: %s\n' "$address" >&3
for _ in $(seq 600); do
  [[ -f "$work/args" ]] && break
  token_on_a_command_line && fail "the token is on a command line while the browser starts"
  sleep 0.05
done
[[ -f "$work/args" ]] || fail "the browser was never started: $(cat "$work/opener.err")"
token_on_a_command_line && fail "the token is on a command line while the browser runs"
grep -q -- '^--app=file://' "$work/args" || fail "the browser was not given a file: $(cat "$work/args")"
grep -qx -- '--no-sandbox' "$work/args" || fail "KOVA_BROWSER's arguments were not passed: $(cat "$work/args")"
[[ "$(cat "$work/mode" 2>/dev/null)" == 600 ]] || fail "the forwarding file is not the user's alone: $(cat "$work/mode")"
[[ "$(cat "$work/folder-mode" 2>/dev/null)" == 700 ]] || fail "its folder is not the user's alone: $(cat "$work/folder-mode")"
[[ "$(<"$work/page")" == *"location.replace(\"$address\")"* ]] || fail "the file does not forward to the address: $(<"$work/page")"
profile=$(cat "$work/profile" 2>/dev/null)
[[ "$profile" == "$work/run/kova-open."*/* ]] || fail "the browser profile is not a folder made for this run: $profile"
[[ "$(cat "$work/profile-mode" 2>/dev/null)" == "700 $(id -un)" ]] ||
  fail "the browser profile is not the user's alone: $(cat "$work/profile-mode")"
echo release >"$work/release"
exec 3>&-
await_child "$opener" 30 || fail "the opener did not end within 30 s of its input's end and was killed: $(cat "$work/opener.err")"
grep -q '^kova: tray ready$' "$work/opener.err" || fail "other lines are not passed on: $(cat "$work/opener.err")"
compgen -G "$work/run/kova-open.*" >/dev/null && fail "the forwarding files outlive the desktop"

# Without a display the address is printed for the user to open.
printf 'kova: %s\n' "$address" | env -u DISPLAY -u WAYLAND_DISPLAY KOVA_BROWSER="$work/browser" \
  "$root/scripts/page-opener" 2>"$work/plain.err"
[[ "$(<"$work/plain.err")" == "kova: open $address in a browser; Ctrl+C stops Kova" ]] ||
  fail "without a display: $(<"$work/plain.err")"

# A browser that cannot show the page (a display that does not answer, or no such
# program): the user is told so and given the address, as without a display.
cat >"$work/failing-browser" <<'BROWSER'
#!/usr/bin/env bash
echo "Missing X server or \$DISPLAY" >&2
exit 1
BROWSER
chmod +x "$work/failing-browser"
for case in "failing-browser|exit code 1): Missing X server or \$DISPLAY" "no-such-browser|exit code 127)"; do
  browser=$work/${case%%|*} said=${case#*|}
  printf 'kova: %s\n' "$address" | DISPLAY=:99 XDG_RUNTIME_DIR="$work/run" KOVA_BROWSER="$browser" \
    "$root/scripts/page-opener" 2>"$work/failed.err" &
  opener=$!
  for _ in $(seq 600); do
    grep -q '^kova: open ' "$work/failed.err" && break
    sleep 0.05
  done
  await_child "$opener" 30 || fail "${case%%|*}: the opener did not end within 30 s of its input's end"
  grep -qF "kova: the browser $browser ended without showing the page ($said" "$work/failed.err" ||
    fail "${case%%|*}: the failure is not told: $(<"$work/failed.err")"
  grep -qxF "kova: open $address in a browser; Ctrl+C stops Kova" "$work/failed.err" ||
    fail "${case%%|*}: the address is not printed: $(<"$work/failed.err")"
done

[[ $failures -eq 0 ]] && echo "page-opener: all checks passed"
exit $((failures > 0))
