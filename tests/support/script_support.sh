# shellcheck shell=bash
# Shared by the test scripts (sourced, never run): skipping for a missing tool, polling,
# and a private session folder with the processes a test starts.

# skip_test MESSAGE: ends the test as skipped (77), or as failed where CI runs it: CI
# has root and installs every tool, so there a skip would hide a test that never ran.
skip_test() {
  echo "SKIP: $*"
  [ "${HOSTWARDEN_REQUIRE_ROOT_TESTS:-}" = 1 ] && exit 1
  exit 77
}

# require_tools TOOL...: skip_test unless every tool is on PATH.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip_test "$tool is not installed (scripts/install-deps installs it)"
  done
}

# wait_until SECONDS COMMAND...: polls COMMAND every 0.1 s; fails after SECONDS.
wait_until() {
  local limit=$(($1 * 10)) i=0
  shift
  until "$@"; do
    i=$((i + 1))
    [ "$i" -ge "$limit" ] && return 1
    sleep 0.1
  done
}

# private_session NAME SIGNAL: a fresh folder $work with the XDG folders and HOME of
# the test's own (nothing of the user's is read or written), and $pids, the processes
# the test starts, sent SIGNAL and waited for when the script ends. fail MESSAGE
# prints the tail of every $work/*.log and ends the test.
private_session() {
  work=$(mktemp -d "/tmp/hostwarden-$1-XXXXXX")
  session_signal=$2
  pids=()
  trap session_cleanup EXIT
  local d
  for d in config run data cache home; do mkdir -p "$work/$d"; done
  chmod 700 "$work/run"
  export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data
  export XDG_CACHE_HOME=$work/cache HOME=$work/home
}

# own_network_namespace "$@": runs the calling script again, once, in a network
# namespace of its own (needs root), then brings its loopback up; nothing else is
# reachable from there.
own_network_namespace() {
  if [ -z "${HW_OWN_NETNS:-}" ]; then
    HW_OWN_NETNS=1 exec unshare --net -- "$0" "$@"
  fi
  ip link set lo up
}

# start_xvfb [WIDTHxHEIGHT]: a private X server on a free display (it picks the number
# itself), stopped with the session; exports DISPLAY. -noreset: the server would
# otherwise start over when its last client leaves, and a program connecting during
# that reset can wait for ever.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "${1:-1024x768}x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_until 20 test -s "$work/display" || fail "Xvfb did not start"
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
}

session_cleanup() {
  local p
  for p in "${pids[@]}"; do kill "-$session_signal" "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

fail() {
  echo "FAIL: $*"
  local f
  for f in "$work"/*.log; do
    [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 20 "$f"; }
  done
  exit 1
}
