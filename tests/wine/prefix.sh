#!/usr/bin/env bash
# Makes the Wine prefix of the tests and starts the Wine server they share, with the
# prefix's services, for the whole run (wine_stop ends it).
#   prefix.sh <wine64> <wineserver> <work folder>   (WINEPREFIX set by CTest)
set -uo pipefail
wine=$1 server=$2 work=$3
here=$(dirname "$0")
mkdir -p "$work" || exit 1
"$here/logged.sh" "$work/wineboot.log" "$wine" wineboot --init || exit 1
# Debian's server ends with its last process and first waits for the services it stops
# (about 5 s); stopped at once, it saves the registry all the same.
"$server" -k 2>/dev/null
"$server" -w
# Started again with a life of its own: the tests' starts reuse it and its services
# instead of starting both anew (about a CPU-second each time). 30 s after the last
# process, in case wine_stop never runs, it ends by itself.
"$server" -p30 </dev/null >/dev/null 2>&1 || exit 1
"$here/logged.sh" "$work/services.log" "$wine" cmd /c exit
