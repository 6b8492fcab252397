# Waiting for a child process that a test script started, always with a bound: a child
# that hangs is killed and reaped, and the script says what it saw, instead of holding
# the whole run until CTest's limit ends it. Sourced by the test scripts.

# await_child <pid> <seconds>: gives the script's background child <pid> <seconds> to
# end on its own, then kills it and reaps it (a killed process always ends) and returns 1.
await_child() {
  local pid=$1 seconds=$2 tick
  for ((tick = 0; tick < seconds * 10; tick++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null
      return 0
    fi
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 1
}

# end_child <pid> <seconds>: asks the child to end (SIGTERM), then awaits it as above.
end_child() {
  kill "$1" 2>/dev/null
  await_child "$@"
}
