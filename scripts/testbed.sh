#!/usr/bin/env bash
# The Wine test bed of a Windows build tree.
#   testbed.sh up [--xvfb]   create or reuse the prefix, register what the tests need, keep wineserver warm
#   testbed.sh down          end wineserver and Xvfb: nothing is left running
#   testbed.sh register      register the build's COM servers again (after a rebuild)
# BUILD_WIN selects the build tree (default build/win).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
. "$here/wine-env.sh"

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

start_xvfb() {
  local n=99
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  echo $! > "$BUILD_WIN/testbed.xvfb.pid"
  echo ":$n" > "$BUILD_WIN/testbed.display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  export DISPLAY=":$n"
}

up() {
  local xvfb=0
  [ "${1:-}" = "--xvfb" ] && xvfb=1
  mkdir -p "$BUILD_WIN"
  rm -f "$BUILD_WIN/testbed.display"
  unset DISPLAY
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$WINE" wineboot -i >/dev/null 2>&1 || true
    "$WINESERVER" -w
    "$WINE" regedit /S "$(winpath "$top/../shared/wine/cjk_fonts.reg")" >/dev/null 2>&1 \
      || echo "testbed: CJK font links not imported (../shared/wine/cjk_fonts.reg missing?)" >&2
  fi
  # No crash debugger: winedbg can hang on a crashed test. A debugger that cannot start makes a
  # crash end the program at once with a failure code (5).
  local aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  "$WINE" reg add "$aedebug" /v Debugger /d 'no-crash-debugger.exe %ld %ld' /f >/dev/null 2>&1
  "$WINE" reg add "$aedebug" /v Auto /d 1 /f >/dev/null 2>&1
  # The graphics driver is read when the prefix's desktop starts: switching means a wineserver restart.
  local mode=null; [ $xvfb = 1 ] && mode=x11
  if [ "$(cat "$WINEPREFIX/.display-mode" 2>/dev/null)" != "$mode" ]; then
    "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d $mode /f >/dev/null 2>&1
    "$WINESERVER" -k 2>/dev/null || true; "$WINESERVER" -w 2>/dev/null || true
    echo $mode > "$WINEPREFIX/.display-mode"
  fi
  if [ $xvfb = 1 ]; then start_xvfb; fi
  "$WINESERVER" -p >/dev/null 2>&1 </dev/null || true   # fails when one is already running
  # The prefix's own services start with the first program; let them start here, detached from
  # the caller's output, or they would hold a test runner's pipes open.
  "$WINE" cmd /c exit >/dev/null 2>&1 </dev/null || true
  register_all
}

down() {
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
  if [ -f "$BUILD_WIN/testbed.xvfb.pid" ]; then
    kill "$(cat "$BUILD_WIN/testbed.xvfb.pid")" 2>/dev/null || true
    rm -f "$BUILD_WIN/testbed.xvfb.pid"
  fi
  rm -f "$BUILD_WIN/testbed.display"
}

case "${1:-}" in
  up) shift; up "$@" ;;
  down) down ;;
  register) register_all ;;
  *) echo "usage: $0 up [--xvfb] | down | register" >&2; exit 2 ;;
esac
