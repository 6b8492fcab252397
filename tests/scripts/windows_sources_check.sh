#!/usr/bin/env bash
# The check scripts/setup-windows-sources makes of a fetched Debian source before the
# Windows build unpacks and builds it: every file its .dsc lists, with that file's
# SHA-256, and nothing missing but an upstream tarball's signature.
#   windows_sources_check.sh <source tree> <scratch folder>
set -uo pipefail
root=$1 work=$2/windows-sources-check
failures=0
rm -rf "$work" && mkdir -p "$work" || exit 1

# fresh: a source of three files and its .dsc.
fresh() {
  rm -rf "$work/src" && mkdir -p "$work/src" && cd "$work/src" || exit 1
  printf 'upstream code' >demo_1.0.orig.tar.xz
  printf 'upstream signature' >demo_1.0.orig.tar.xz.asc
  printf 'packaging' >demo_1.0-1.debian.tar.xz
  {
    echo "Format: 3.0 (quilt)"
    echo "Source: demo"
    echo "Checksums-Sha256:"
    for f in demo_1.0.orig.tar.xz demo_1.0.orig.tar.xz.asc demo_1.0-1.debian.tar.xz; do
      echo " $(sha256sum "$f" | cut -d' ' -f1) $(stat -c %s "$f") $f"
    done
    echo "Files:"
    echo " 00000000000000000000000000000000 9 demo_1.0-1.debian.tar.xz"
  } >demo_1.0-1.dsc
}

# case_ <name> <expected exit> <change...>: the change made to a fresh source, then the check.
case_() {
  local name=$1 want=$2
  shift 2
  fresh
  eval "$*"
  "$root/scripts/setup-windows-sources" --check "$work/src/demo_1.0-1.dsc" >check.out 2>&1
  local code=$?
  [ "$code" -eq "$want" ] || { echo "FAIL $name: exit $code, expected $want: $(cat check.out)"; failures=$((failures + 1)); }
}

case_ whole 0 true
case_ upstream-signature-not-served 0 rm demo_1.0.orig.tar.xz.asc
case_ packaging-missing 1 rm demo_1.0-1.debian.tar.xz
case_ tarball-missing 1 rm demo_1.0.orig.tar.xz
case_ tarball-changed 1 "printf 'upstream codf' >demo_1.0.orig.tar.xz"
case_ signature-changed 1 "printf x >>demo_1.0.orig.tar.xz.asc"
case_ no-sha256-list 1 "sed -i '/^Checksums-Sha256:/,/^Files:/{/^Files:/!d}' demo_1.0-1.dsc"

[ "$failures" -eq 0 ] && echo "the Windows sources' check: all cases passed"
exit $((failures > 0))
