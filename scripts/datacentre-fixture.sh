#!/usr/bin/env bash
# Starts or stops the reference data centre for tests.
#   datacentre-fixture.sh start STATE_DIR EXE PORT CONTROL_PORT [OPTION...]
#   datacentre-fixture.sh stop  STATE_DIR
set -euo pipefail
cmd=$1 state=$2
mkdir -p "$state"
case "$cmd" in
  start)
    exe=$3 port=$4 ctl=$5
    shift 5
    [ -x "$exe" ] || { echo "data centre not built: $exe" >&2; exit 1; }
    "$0" stop "$state" || true
    setsid "$exe" --port "$port" --control-port "$ctl" --probe-seconds 2 "$@" \
      >"$state/datacentre.log" 2>&1 </dev/null &
    echo $! > "$state/pid"
    # Ready when the WebSocket port accepts connections.
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then exit 0; fi
      kill -0 "$(cat "$state/pid")" 2>/dev/null || { cat "$state/datacentre.log" >&2; exit 1; }
      sleep 0.1
    done
    echo "data centre did not start listening on $port" >&2; exit 1 ;;
  stop)
    if [ -f "$state/pid" ]; then
      pid=$(cat "$state/pid"); kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$state/pid"
    fi ;;
  *) echo "usage: $0 start|stop STATE_DIR ..." >&2; exit 2 ;;
esac
