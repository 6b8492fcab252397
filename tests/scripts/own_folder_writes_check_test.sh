#!/usr/bin/env bash
# scripts/check-own-folder-writes on small source trees: a by-path change of the disk
# in subsystem code fails it, whatever FileSystem reference it is called on; a look, a
# read-only open, a call relative to a held folder, a mention in a comment and the
# platform's and storage's own code pass; an allowed file that is mended is named.
#   own_folder_writes_check_test.sh <source tree> <scratch folder>
set -uo pipefail
root=$1 work=$2/own-folder-writes
failures=0
fail() {
  echo "FAIL $1" >&2
  failures=$((failures + 1))
}
check() {  # <what> <expected exit> <file> <content>
  rm -rf "$work" && mkdir -p "$work/$(dirname "$3")" || exit 1
  printf '%s\n' "$4" >"$work/$3"
  out=$("$root/scripts/check-own-folder-writes" "$work")
  status=$?
  [ "$status" = "$2" ] || fail "$1: exit $status, expected $2: $out"
}
check "a delete by path" 1 src/games/x.cpp 'void f(P& p) { (void)p.files.delete_file(path); }'
check "a rename through a member" 1 src/tweaks/x.cpp 'void f() { files_.rename(a, b, true); }'
check "a write through the fixture" 1 src/measure/x.cpp 'auto r = platform().files.write_whole(p, t);'
check "an open that writes" 1 src/games/x.cpp 'auto f = files.open_file(p, {.write = true}, {},
    platform::Disposition::create_always);'
check "a look and a read-only open" 0 src/games/x.cpp 'auto m = files.metadata(p);
auto f = files.open_file(p, {.read = true}, {.read = true}, platform::Disposition::open_existing);'
check "calls relative to a held folder" 0 src/games/x.cpp 'files.delete_at(h, n); files.rename_at(h, a, b, true);'
check "a mention in a comment" 0 src/games/x.cpp '// never files.delete_file(path) here'
check "the platform and storage" 0 src/storage/x.cpp 'files.delete_file(path);'
check "an allowed file" 0 src/update/staged_file.cpp 'files.create_new_temporary(path);'
check "an allowed file mended" 0 src/update/staged_file.cpp 'files.open_file_at(h, n, {}, {}, d);'
case $out in *"staged_file.cpp no longer"*) ;; *) fail "a mended allowed file is not named: $out" ;; esac
rm -rf "$work"
[ "$failures" = 0 ] || exit 1
echo "own folder writes check: every case holds"
