#!/usr/bin/env bash
# kova.exe beside a WebView2Loader.dll whose code has one byte changed (its signature
# kept): the desktop says once that the loader failed its signature check, naming the
# file, not that the runtime is missing, and opens its page in the browser's app window.
#   tampered_loader.sh <wine64> <kova.exe> <WebView2Loader.dll> <work folder>   (WINEPREFIX set by CTest)
set -uo pipefail
wine=$1 kova=$2 loader=$3 work=$4
source "$(dirname "$0")/../support/child_end.sh" || exit 1
rm -rf "$work" && mkdir -p "$work/app" && cd "$work" || exit 1
cp "$kova" app/kova.exe || exit 1
# The first byte of the first section's raw data (the code) is flipped.
python3 - "$loader" app/WebView2Loader.dll <<'PY' || exit 1
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
pe = struct.unpack_from('<I', data, 0x3C)[0]
optional_size = struct.unpack_from('<H', data, pe + 20)[0]
code_offset = struct.unpack_from('<I', data, pe + 24 + optional_size + 20)[0]
data[code_offset + 16] ^= 0xFF
open(sys.argv[2], 'wb').write(data)
PY
cmp -s "$loader" app/WebView2Loader.dll && { echo "FAIL: the copy was not changed"; exit 1; }

export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winebrowser.exe=d"
"$wine" app/kova.exe >desktop.out 2>desktop.err &
desktop=$!
# A desktop that outlives the test's end by 30 s is killed and fails the test.
stop_desktop() {
  local code=$?
  end_child "$desktop" 30 || { echo "FAIL: the desktop did not end within 30 s of SIGTERM and was killed: $(cat desktop.err)"; code=1; }
  exit "$code"
}
trap stop_desktop EXIT
for _ in $(seq 300); do
  grep -q 'http://127\.0\.0\.1:[0-9]*/?token=' desktop.err && break
  kill -0 "$desktop" 2>/dev/null || break
  sleep 0.1
done
failures=0
grep -q 'http://127\.0\.0\.1:[0-9]*/?token=' desktop.err ||
  { echo "FAIL: the page did not open in the browser window: $(cat desktop.err)"; failures=1; }
told=$(grep -c '^kova: WebView2 加载器 (WebView2Loader\.dll) 的微软签名校验未通过 (0x[0-9A-F]\{8\})，主窗口改在浏览器窗口中打开' desktop.err)
[ "$told" -eq 1 ] || { echo "FAIL: the failed check was said $told times: $(cat desktop.err)"; failures=1; }
! grep -q '未找到可用的 WebView2 运行时' desktop.err ||
  { echo "FAIL: a changed loader was told as a missing runtime: $(cat desktop.err)"; failures=1; }
[ "$failures" -eq 0 ] && echo "tampered loader under Wine: $(grep -o '签名校验未通过 ([^)]*)' desktop.err)"
exit "$failures"
