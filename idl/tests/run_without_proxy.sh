#!/usr/bin/env bash
# Shows that the OPC interfaces fail clearly, not wrongly, when opcproxy.dll is not registered.
#   run_without_proxy.sh <scratch dir> <marshal_test_server.exe> <opc_noproxy_probe.exe>
# Uses a Wine prefix of its own inside <scratch dir> (created on first use, then reused) where
# only the test server is registered, never the proxy/stub, and ends that prefix's wineserver
# when done, whatever happened.
set -euo pipefail
scratch=$1 server=$2 probe=$3
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
mkdir -p "$scratch"
# wine-env.sh derives the prefix from BUILD_WIN: <scratch>/wineprefix.
export BUILD_WIN=$(cd "$scratch" && pwd)
unset DISPLAY  # console programs only: no X server needed, none to disturb
. "$top/scripts/wine-env.sh"

finish() {
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
}
trap finish EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 180 "$WINE" wineboot -i >/dev/null 2>&1 || true
  timeout 60 "$WINESERVER" -w || true
fi
"$WINESERVER" -p >/dev/null 2>&1 </dev/null

# Guard against a prefix that somehow got the proxy/stub: then this test would prove nothing.
if timeout 60 "$WINE" reg query 'HKCR\Interface\{39C13A4D-011E-11D0-9675-0020AFD8ADB3}' >/dev/null 2>&1; then
  echo "run_without_proxy: IOPCServer has a proxy/stub registered in $WINEPREFIX; remove that prefix" >&2
  exit 1
fi

timeout 60 "$WINE" "$server" /RegServer
timeout 90 "$WINE" "$probe"
