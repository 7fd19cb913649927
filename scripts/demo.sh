#!/usr/bin/env bash
# The main job so far: a simulated plant publishes live values as an OPC DA 2.0 server (Drumlin
# hosted by the plant simulator), and the command-line OPC client shows them arriving, writes a
# set-point and shows the simulator receiving it. Installs and builds what is missing; leaves
# nothing running.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh
echo "== building (first time: several minutes)"
bash scripts/build.sh

export BUILD_WIN="$top/build/win"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  bash scripts/testbed.sh down
}
trap cleanup EXIT
bash scripts/testbed.sh up

sim=build/win/tools/plantsim/PlantSimulator.exe
cli=build/win/tools/opccli/opccli.exe
log=build/demo-plant.log

echo "== starting the plant simulator (OPC server \"Ferrow.PlantSimulator\", values change every 500 ms)"
# The simulator stops when its standard input closes or after its time limit.
sleep 60 | scripts/wine-run "$sim" /rate:500 /time:60 >"$log" 2>&1 &
sim_pid=$!
sleep 2

echo "== the OPC client: server status and address space"
scripts/wine-run "$cli" Ferrow.PlantSimulator --status --browse-flat

echo
echo "== the OPC client: live values for 5 seconds, and one asynchronous write of Setpoint = 55"
echo "   (the server confirms it with OnWriteComplete: see the \"write transaction ... completed\" line)"
scripts/wine-run "$cli" Ferrow.PlantSimulator --rate 500 --seconds 5 \
  --items 'Plant\Line1\Temperature,Plant\Line1\Counter,Plant\Line1\Running,Plant\Line1\Status' \
  --item 'Plant\车间\温度' --item 'Plant\Line1\Setpoint' --write 'Plant\Line1\Setpoint=55'

echo
echo "== what the plant simulator saw"
sleep 1
grep -a 'WRITE' "$log" || echo "(no write logged)"
