#!/usr/bin/env bash
# The test bed in its X11 mode on a prefix of its own: a prefix that is already in that mode opens
# windows on every "up --xvfb", a repeated "up --xvfb" keeps its one Xvfb, the prefix carries the
# project's CJK font links, and "down" leaves nothing running. The prefix is kept between runs, so
# only the first run pays for creating it.
#   xvfb_up_test.sh TESTBED_SH WINDOW_PROBE_EXE SCRATCH_BUILD_DIR
set -euo pipefail
testbed=$1
probe=$2
export BUILD_WIN=$3
export FERROW_TESTBED_BEDS=1
mkdir -p "$BUILD_WIN"
command -v Xvfb >/dev/null && command -v xwininfo >/dev/null || { echo "SKIP: Xvfb or xwininfo missing"; exit 77; }
trap 'bash "$testbed" down' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the probe on the test bed's display and finds its window there.
window_opens() {
  (
    . "$(dirname "$testbed")/wine-env.sh"
    [ -n "${DISPLAY:-}" ] || fail "no display after up --xvfb"
    fifo="$BUILD_WIN/probe.input"
    rm -f "$fifo"; mkfifo "$fifo"
    "$WINE" "$probe" --hold <"$fifo" >"$BUILD_WIN/probe.out" 2>&1 &
    pid=$!
    exec 3>"$fifo"   # the probe holds its window until this closes
    for _ in $(seq 300); do grep -q window "$BUILD_WIN/probe.out" && break; sleep 0.1; done
    shown=$(xwininfo -display "$DISPLAY" -root -tree | grep -c '"Ferrow window probe"' || true)
    exec 3>&-
    wait "$pid" || true
    rm -f "$fifo"
    echo "probe: $(cat "$BUILD_WIN/probe.out"), on $DISPLAY: $shown window(s)"
    [ "$shown" = 1 ]
  )
}

xvfb_pid() { read -r pid _ < "$BUILD_WIN/testbed.xvfb.pid" && echo "$pid"; }

bash "$testbed" up --xvfb
window_opens || fail "no window after the first up --xvfb"
first=$(xvfb_pid)

bash "$testbed" up --xvfb
window_opens || fail "no window after a repeated up --xvfb"
[ "$(xvfb_pid)" = "$first" ] || fail "a repeated up --xvfb started a second Xvfb"

bash "$testbed" down
[ ! -e "/proc/$first" ] || fail "down left Xvfb running"
bash "$testbed" up --xvfb
window_opens || fail "no window after up --xvfb on a prefix already in the X11 mode"

(
  . "$(dirname "$testbed")/wine-env.sh"
  "$WINE" reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma >/dev/null 2>&1
) || fail "the prefix has no CJK font links"

last=$(xvfb_pid)
bash "$testbed" down
trap - EXIT
[ ! -e "/proc/$last" ] || fail "down left Xvfb running"
. "$(dirname "$testbed")/wine-env.sh"
"$WINESERVER" -k 2>/dev/null && fail "down left the wineserver running"
echo "PASS"
