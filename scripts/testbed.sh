#!/usr/bin/env bash
# The Wine test bed of a Windows build tree.
#   testbed.sh up [--xvfb]   create or reuse the prefixes, (re)start their wineservers and keep them
#                            warm, register what the tests need; --xvfb: windows on an Xvfb display
#   testbed.sh down          end the wineservers and Xvfb: nothing is left running
#   testbed.sh register      register the build's COM servers again (after a rebuild)
# BUILD_WIN selects the build tree (default build/win). There are two prefixes (wine-env.sh): the
# second lets ctest run tests that share nothing with the others beside them. Scripts that run
# programs rather than the tests need only the first: FERROW_TESTBED_BEDS=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
all_beds="1 2"
beds=${FERROW_TESTBED_BEDS:-$all_beds}
use_bed() { FERROW_WINE_BED=$1; . "$here/wine-env.sh"; }
requested_bed=${FERROW_WINE_BED:-1}
use_bed 1

# wait_all PID...: waits for every one; fails when any failed.
wait_all() {
  local pid failed=0
  for pid in "$@"; do wait "$pid" || failed=1; done
  return $failed
}

winpath() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); printf 'Z:%s' "${p//\//\\}"; }

register_all() {
  local list="$BUILD_WIN/testbed.register"
  [ -f "$list" ] || return 0
  # Proxy/stub DLLs come first in the list: the servers after them need their interfaces marshalled.
  while IFS=: read -r kind path; do
    [ -n "$kind" ] || continue
    if [ ! -f "$path" ]; then echo "testbed: not built, not registered: $path" >&2; continue; fi
    case "$kind" in
      dll) "$WINE" regsvr32 /s "$(winpath "$path")" ;;
      exe) "$WINE" "$path" /RegServer ;;
    esac || { echo "testbed: registering $path failed" >&2; return 1; }
  done < "$list"
}

# The Xvfb of this build tree, "PID DISPLAY" in testbed.xvfb.pid; prints the display while it runs.
xvfb_display() {
  local pid display
  read -r pid display < "$BUILD_WIN/testbed.xvfb.pid" 2>/dev/null || return 1
  [ -n "$display" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ] && [ -e "/tmp/.X11-unix/X${display#:}" ] \
    && echo "$display"
}

stop_xvfb() {
  local pid _
  if [ -f "$BUILD_WIN/testbed.xvfb.pid" ]; then
    read -r pid _ < "$BUILD_WIN/testbed.xvfb.pid" || true
    if [ -n "${pid:-}" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do [ -e "/proc/$pid" ] || break; sleep 0.1; done
    fi
    rm -f "$BUILD_WIN/testbed.xvfb.pid"
  fi
}

# Exports DISPLAY: the running Xvfb of this build tree, or a new one on the first free display.
start_xvfb() {
  local display n pid
  if display=$(xvfb_display); then export DISPLAY="$display"; return 0; fi
  stop_xvfb
  for n in $(seq 99 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    pid=$!
    echo "$pid :$n" > "$BUILD_WIN/testbed.xvfb.pid"
    # Another Xvfb may take the same display at the same moment: then this one ends, try the next.
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && [ -e "/proc/$pid" ] && { export DISPLAY=":$n"; return 0; }
      [ -e "/proc/$pid" ] || break
      sleep 0.1
    done
    stop_xvfb
  done
  echo "testbed: Xvfb did not start" >&2
  return 1
}

up() {
  local xvfb=0 bed
  local pids=()
  [ "${1:-}" = "--xvfb" ] && xvfb=1
  mkdir -p "$BUILD_WIN"
  unset DISPLAY
  # A prefix's desktop starts with the first program of a server and keeps the display it found
  # then: a desktop started without the display opens no window for any program of that server.
  # So the display comes first, and this run's servers are new ones, kept alive for the tests.
  for bed in $beds; do (use_bed "$bed"; end_wineserver); done
  if [ $xvfb = 1 ]; then
    start_xvfb
    echo "$DISPLAY" > "$BUILD_WIN/testbed.display"
  else
    rm -f "$BUILD_WIN/testbed.display"
  fi
  for bed in $beds; do
    (
      # Once more after a failure: the failed step is named, so a fault that stays shows twice.
      FERROW_WINE_BED=$bed bash "$0" bed-up $xvfb || {
        echo "testbed: prefix $bed did not start; once more" >&2
        FERROW_WINE_BED=$bed bash "$0" bed-up $xvfb
      }
    ) &
    pids+=($!)
  done
  wait_all "${pids[@]}"
}

end_wineserver() {
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
}

# bed_up XVFB: the prefix of the current bed made ready, its wineserver running.
bed_up() {
  local xvfb=$1
  trap 'echo "testbed: prefix $FERROW_WINE_BED: failed at line $LINENO: $BASH_COMMAND" >&2; end_wineserver' ERR
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$WINE" wineboot -i >/dev/null 2>&1 || true
    "$WINESERVER" -w
  fi
  # The graphics driver is read when the prefix's desktop starts: switching means a wineserver restart.
  local mode=null; [ $xvfb = 1 ] && mode=x11
  if [ "$(cat "$WINEPREFIX/.display-mode" 2>/dev/null)" != "$mode" ]; then
    "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d $mode /f >/dev/null 2>&1
    "$WINESERVER" -k 2>/dev/null || true; "$WINESERVER" -w 2>/dev/null || true
    echo $mode > "$WINEPREFIX/.display-mode"
  fi
  "$WINESERVER" -p >/dev/null 2>&1 </dev/null || { echo "testbed: wineserver did not start" >&2; return 1; }
  # No crash debugger: winedbg can hang on a crashed test. A debugger that cannot start makes a
  # crash end the program at once with a failure code (5).
  local aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  "$WINE" reg add "$aedebug" /v Debugger /d 'no-crash-debugger.exe %ld %ld' /f >/dev/null 2>&1
  "$WINE" reg add "$aedebug" /v Auto /d 1 /f >/dev/null 2>&1
  # The prefix's own services start with the first program; let them start here, detached from
  # the caller's output, or they would hold a test runner's pipes open.
  "$WINE" cmd /c exit >/dev/null 2>&1 </dev/null || true
  # Wine writes its own font links for the code page when its fonts first start in a prefix,
  # over links imported before; importing ours at every start keeps Chinese text readable.
  "$WINE" regedit /S "$(winpath "$top/platform/testbed/cjk_fonts.reg")" >/dev/null 2>&1 \
    || echo "testbed: CJK font links not imported" >&2
  register_all
}

down() {
  local bed
  for bed in $all_beds; do (use_bed "$bed"; end_wineserver); done
  stop_xvfb
  rm -f "$BUILD_WIN/testbed.display"
}

case "${1:-}" in
  up) shift; up "$@" ;;
  bed-up) use_bed "$requested_bed"; bed_up "$2" ;;  # one prefix, for "up"
  down) down ;;
  register)
    pids=()
    for bed in $all_beds; do
      (use_bed "$bed"; if [ -f "$WINEPREFIX/system.reg" ]; then register_all; fi) & pids+=($!)
    done
    wait_all "${pids[@]}" ;;
  *) echo "usage: $0 up [--xvfb] | down | register" >&2; exit 2 ;;
esac
