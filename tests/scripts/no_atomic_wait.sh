#!/bin/sh
# No object of the Windows build waits on, or wakes, an atomic through this C++
# library's waiter pool: without a futex that wait can lose its wake-up for good.
# A use leaves the pool's table (std::__detail::__waiter_pool_base::_S_for's static)
# in the object that makes it. Usage: no_atomic_wait.sh <nm> <build folder>
set -eu
nm=$1
build=$2
found=0
for object in $(find "$build/CMakeFiles" -name '*.obj'); do
  if "$nm" "$object" 2>/dev/null | grep -q '_ZZNSt8__detail18__waiter_pool_base6_S_forEPKvE3__w'; then
    echo "waits on an atomic: $object"
    found=1
  fi
done
[ "$found" = 0 ] || { echo "use a lock and a condition, or a Windows event, instead" >&2; exit 1; }
echo "no atomic waits"
