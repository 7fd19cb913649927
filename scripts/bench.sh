#!/usr/bin/env bash
# Runs every benchmark and prints each figure beside its goal or reference:
#  - Drumlin (Windows build under Wine): values per second delivered to OnDataChange in-process
#    and across processes for 1, 4 and 16 groups, and the host's push cost, with 10,000 tags
#    offered at 10 Hz and flat out;
#  - the receiver's tag store (Windows build under Wine): one data message of 1,000 / 10,000 /
#    50,000 tags taken from the wire (unnibble, inflate, apply, push into Drumlin) beside inflating
#    it alone;
#  - the reference data centre (native release build): messages forwarded per second flat out, and
#    the latency at a steady 2,000 messages per second, each over ws and then over wss (TLS) against
#    the same data centre, with the ratio of the two; and the time of a TLS handshake; then the same
#    load (200 connections, fan-out by code) through one instance, through two instances sharing
#    by Redis, and through Debian's mosquitto (MQTT QoS 0, a topic per code), side by side;
#  - the gateway's upload tick (Windows build under Wine): walk, body, zlib 9, nibble text and frame
#    for 1,000, 10,000 and 50,000 items beside zlib level 9 alone on the same body;
#  - the whole chain of real programs (Windows build under Wine, with the release data centre): a
#    plant change to the remote OPC client's OnDataChange, p50 and p99 (needs build/win, whose
#    tests' helpers drive the programs).
# Installs what is missing, builds only what the benchmarks need (build/native-release, and the
# Windows tree build/win when it is a release configuration, else build/win-release), brings the
# Wine test bed up and down again, and leaves nothing running. Figures depend on the machine and
# on what else runs on it: the script prints the load average beside them.
#   bench.sh [--quick]   --quick: one second per figure instead of three (a check that all runs)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=3
datacentre_messages=500
if [ "${1:-}" = "--quick" ]; then seconds=1; datacentre_messages=100; fi

bash scripts/install-deps.sh

# The Windows tree: build/win when it is optimised (scripts/build.sh makes it Release).
win_tree=win
if [ -f build/win/CMakeCache.txt ] &&
   ! grep -Eq '^CMAKE_BUILD_TYPE:[A-Z]+=(Release|RelWithDebInfo)$' build/win/CMakeCache.txt; then
  win_tree=win-release
fi
echo "== building the benchmarks (native-release, $win_tree; first time: several minutes)"
bash scripts/build.sh native-release datacentre datacentre_bench
bash scripts/build.sh "$win_tree" opcproxy plantsim drumlin_bench tagstore_bench uplink_bench
if [ "$win_tree" = win ]; then
  bash scripts/build.sh win Ferrow Harlin opccli plantproject chain_bench
fi

export BUILD_WIN="$top/build/$win_tree"
export FERROW_TESTBED_BEDS=1  # the programs run in the first prefix; the second is for tests
chain_dc=build/bench-chain-datacentre
trap 'bash scripts/datacentre-fixture.sh stop "$chain_dc" 2>/dev/null; bash scripts/testbed.sh down' EXIT
# Only the proxy/stub DLL and the plant simulator are built here; the test bed names the rest.
bash scripts/testbed.sh up 2> >(grep -v 'not built, not registered' >&2)

load() { echo "(load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)"; }
bench=build/$win_tree/bench/drumlin/drumlin_bench.exe

echo
echo "== Drumlin, 10,000 tags offered at 10 Hz $(load)"
scripts/wine-run "$bench" --seconds "$seconds"
echo
echo "== Drumlin, flat out $(load)"
scripts/wine-run "$bench" --seconds "$seconds" --flat-out
echo
echo "== gateway upload tick $(load)"
rounds=9
if [ "$seconds" = 1 ]; then rounds=3; fi
scripts/wine-run "build/$win_tree/bench/uplink/uplink_bench.exe" --rounds "$rounds"

echo
echo "== receiver tag store, one data message $(load)"
scripts/wine-run "build/$win_tree/bench/receiver/tagstore_bench.exe" --seconds "$seconds"

dc=build/native-release/bench/datacentre/datacentre_bench
# The references are for the plain (ws) figures: annotate those lines of the ws run only.
annotate() {  # annotate PATTERN REFERENCE
  awk -v pattern="$1" -v reference="$2" '
    /^data centre benchmark over wss/ { tls = 1 }
    !tls && index($0, pattern) == 1 { print $0 "   " reference; next }
    { print }'
}
echo
echo "== reference data centre (release build), flat out, ws then wss, both through Beast's client $(load)"
"$dc" --rate 0 --messages "$datacentre_messages" --compare-tls | annotate "  forwarded: " \
  "reference: 206,000 to 223,000/s on a quiet 2-core machine, where Beast's client is the limit (101,000/s when the work began)"
echo
echo "== reference data centre (release build), 2,000 messages/s offered, ws then wss, Beast's client $(load)"
"$dc" --messages "$datacentre_messages" --compare-tls --handshakes 0 |
  annotate "  latency send->recv: " "reference: p50 0.15 ms, p99 3.6 ms (2 cores, load 6)"

# One instance, two sharing by Redis, mosquitto: the same load generator, the same messages (ws
# through the bench's own client, MQTT through libmosquitto).
relay_figures() {  # relay_figures LABEL ARGS... -> "LABEL FORWARDED/S P99-MS" (flat out; p99 at 2,000/s)
  local label=$1; shift
  local flat steady forwarded p99
  flat=$("$dc" --rate 0 --messages "$datacentre_messages" --handshakes 0 "$@" 2>&1) || true
  steady=$("$dc" --messages "$datacentre_messages" --handshakes 0 "$@" 2>&1) || true
  forwarded=$(sed -n 's/^  forwarded: *\([0-9]*\) messages.*/\1/p' <<<"$flat" | head -n1)
  p99=$(sed -n 's/^  latency send->recv:.* p99 \([0-9.]*\) ms.*/\1/p' <<<"$steady" | head -n1)
  grep -q 'missing 0, damaged 0, out of order 0' <<<"$flat$steady" ||
    echo "  ($label: messages lost or damaged; see below)" >&2
  echo "$label ${forwarded:-0} ${p99:-0}"
}
echo
echo "== relays side by side: flat out (forwarded/s), and p99 at 2,000 messages/s offered $(load)"
one=$(relay_figures "one-instance")
two=$(relay_figures "two-instances+redis" --two-instances)
mqtt=$(relay_figures "mosquitto" --mosquitto)
printf '  %-22s %12s %10s\n' relay forwarded/s "p99 ms"
for row in "$one" "$two" "$mqtt"; do
  read -r label forwarded p99 <<<"$row"
  printf '  %-22s %12s %10s\n' "$label" "$forwarded" "$p99"
done
read -r _ one_forwarded one_p99 <<<"$one"
read -r _ mqtt_forwarded mqtt_p99 <<<"$mqtt"
awk -v f="$one_forwarded" -v p="$one_p99" -v mf="$mqtt_forwarded" -v mp="$mqtt_p99" 'BEGIN {
  printf "  one instance: %d forwarded/s (goal at least 200,000 and at least mosquitto'"'"'s %d: %s)\n",
         f, mf, (f >= 200000 && f >= mf) ? "met" : "not met"
  printf "  one instance: p99 %.3f ms at 2,000/s (goal no worse than mosquitto'"'"'s %.3f ms: %s)\n",
         p, mp, (p <= mp) ? "met" : "not met"
}'
echo
echo "== the whole chain: plant change -> remote OnDataChange $(load)"
if [ "$win_tree" = win ]; then
  free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
  chain_port=$(free_port); chain_control=$(free_port)
  bash scripts/datacentre-fixture.sh start "$chain_dc" build/native-release/tools/datacentre/datacentre \
    "$chain_port" "$chain_control"
  chain_seconds=60
  if [ "$seconds" = 1 ]; then chain_seconds=10; fi
  scripts/wine-run build/win/bench/chain/chain_bench.exe --port "$chain_port" --control-port "$chain_control" \
    --tags 50 --seconds "$chain_seconds"
  bash scripts/datacentre-fixture.sh stop "$chain_dc"
else
  echo "(skipped: build/win is not an optimised build; the chain benchmark runs from build/win)"
fi
