#!/usr/bin/env bash
# The whole chain for a long run: the plant simulator (TAGS counters ticking RATE times a second)
# → Ferrow.exe → the reference data centre → Harlin.exe → an OPC client of "Tavish" holding every
# tag. On a schedule it stops the simulator (a quiet period: the plant no longer changes) and
# restarts it, and stops and restarts the data centre. It prints
#  - at the start, after the first ten minutes (longer runs) and at the end: memory, handle and
#    thread counts of every program, from inside the prefix (process_census.exe: Toolhelp,
#    GetProcessMemoryInfo, GetProcessHandleCount) and from Linux (/proc of each Wine process:
#    VmRSS, threads, open descriptors);
#  - after each quiet period: the client's last value of every tag against the simulator's last
#    value (a counter's value is its tick, and the simulator reports its pushes when it stops);
#  - every quality transition the client saw, counted per kind and poll.
# Goal: no growth after the first ten minutes, no value lost that should arrive, every outage
# shown as bad quality and recovered. Exits 1 when a value is lost or an outage is not shown or
# not recovered.
#   soak.sh MINUTES [TAGS] [RATE]      defaults: 10,000 tags at 10 Hz
# SOAK_RESTART: what each cycle stops and restarts: both (default), plant (the simulator only) or
# datacentre (the data centre only), to tell the two causes of any growth apart. The census is taken
# after every cycle too and the gateway's figures of every cycle are listed at the end.
# SOAK_DIR: its folder (default build/soak); SOAK_DATACENTRE: the data centre's executable. Under ctest (SOAK_PREBUILT=1) nothing is built and
# the test bed that ctest runs in is used as it is.
set -Eeuo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
minutes=${1:?usage: soak.sh MINUTES [TAGS] [RATE]}
tags=${2:-10000}
rate=${3:-10}
tick_ms=$((1000 / rate))
restart=${SOAK_RESTART:-both}
case "$restart" in both|plant|datacentre) ;; *) echo "SOAK_RESTART: both, plant or datacentre" >&2; exit 2 ;; esac
[ "$tick_ms" -ge 10 ] || { echo "RATE: at most 100 per second" >&2; exit 2; }

export BUILD_WIN=${BUILD_WIN:-$top/build/win}
if [ -z "${SOAK_PREBUILT:-}" ]; then
  bash scripts/install-deps.sh
  echo "== building (first time: several minutes)"
  bash scripts/build.sh native datacentre
  bash scripts/build.sh win opcproxy plantsim Ferrow Harlin opccli plantproject windriver soak_client process_census
fi
. scripts/wine-env.sh
dc_exe=${SOAK_DATACENTRE:-$top/build/native-release/tools/datacentre/datacentre}
[ -x "$dc_exe" ] || dc_exe=$top/build/native/tools/datacentre/datacentre
dir=${SOAK_DIR:-$top/build/soak}
rm -rf "$dir"; mkdir -p "$dir"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
drive() { "$WINE" "$BUILD_WIN/platform/testbed/windriver.exe" "$@"; }

# The simulator's class is registered nowhere, so COM finds it only while it runs and never starts
# one for the gateway. Each start takes a fresh class ID, named by the ProgID (a simulator that ended
# by force stays registered with Wine's COM until the wineserver ends: a new process of the same
# class ID would not be found); the gateway resolves the ProgID at every connection.
progid=Ferrow.SoakPlant
new_clsid() {
  clsid="{$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')}"
  "$WINE" reg add "HKCR\\$progid\\CLSID" /ve /d "$clsid" /f >/dev/null
}
sim_pid="" gateway_pid="" receiver_pid="" client_pid="" bed_up=""
cleanup() {
  exec 4>&- 2>/dev/null || true
  [ -n "$receiver_pid" ] && drive command _Lumbra_BML 32834 >/dev/null 2>&1 || true
  [ -n "$gateway_pid" ] && drive command _Ferrow_BML 32834 >/dev/null 2>&1 || true
  for pid in $client_pid $receiver_pid $gateway_pid $sim_pid; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill "$pid" 2>/dev/null || true
  done
  bash scripts/datacentre-fixture.sh stop "$dir/datacentre" || true
  "$WINE" reg delete "HKCR\\$progid" /f >/dev/null 2>&1 || true
  [ -n "$bed_up" ] && bash scripts/testbed.sh down || true
}
trap cleanup EXIT
# A step that fails ends the run (set -e): say which, so that the end is never silent.
trap 'echo "soak: stopped by a failed step at line $LINENO: $BASH_COMMAND" >&2' ERR
trap 'echo "soak: ended by a signal" >&2; exit 130' INT TERM
if [ -z "${SOAK_PREBUILT:-}" ]; then FERROW_TESTBED_BEDS=1 bash scripts/testbed.sh up; bed_up=1; fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
dc_port=$(free_port); dc_control=$(free_port)
# Every program started in the background leaves the simulator's input alone (4>&-): a copy of its
# writing end in another process would keep the simulator from ever seeing its input close.
start_datacentre() {
  bash scripts/datacentre-fixture.sh start "$dir/datacentre" "$dc_exe" "$dc_port" "$dc_control" 4>&-
}
stop_datacentre() { bash scripts/datacentre-fixture.sh stop "$dir/datacentre"; }
control() {  # one operator command; its answer
  python3 - "$dc_control" "$1" <<'EOF'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
s.sendall((sys.argv[2] + "\n").encode())
answer = b""
while True:
    chunk = s.recv(65536)
    if not chunk: break
    answer += chunk
    last = answer.rstrip(b"\n").split(b"\n")[-1]
    if answer.endswith(b"\n") and (last.startswith(b"ok") or last.startswith(b"error")): break
print(answer.decode(errors="replace"), end="")
EOF
}
start_datacentre

# The plant: TAGS counters in groups of 100, the gateway's project of them.
python3 - "$tags" "$dir" <<'EOF'
import sys
tags, folder = int(sys.argv[1]), sys.argv[2]
with open(folder + "/plant-tags.txt", "w") as plant, open(folder + "/client-items.txt", "w") as client:
    for i in range(1, tags + 1):
        item = "Plant\\G%03d\\T%05d" % ((i - 1) // 100 + 1, i)
        plant.write(item + ";I4;ro;counter\n")
        client.write("Ferrow_SoakPlant." + item + "\n")
EOF
start_plant() {
  new_clsid
  rm -f "$dir/plant.stdin"; mkfifo "$dir/plant.stdin"
  "$WINE" "$BUILD_WIN/tools/plantsim/PlantSimulator.exe" "/rate:$tick_ms" "/tags:$(winpath "$dir/plant-tags.txt")" \
    "/progid:$progid" "/clsid:$clsid" <"$dir/plant.stdin" >>"$dir/plant.log" 2>&1 &
  sim_pid=$!
  exec 4>"$dir/plant.stdin"
  for _ in $(seq 300); do
    [ "$(grep -c READY "$dir/plant.log" 2>/dev/null)" -gt "$plant_starts" ] && break
    sleep 0.2
  done
  plant_starts=$((plant_starts + 1))
}
# Stops the simulator (its input closes: in this shell, not in a subshell) and waits for its end.
stop_plant() {
  exec 4>&-
  for _ in $(seq 300); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$sim_pid" 2>/dev/null; then
    fail "the simulator did not stop when its input closed"
    kill "$sim_pid" 2>/dev/null || true
  fi
}
# The simulator's last tick: every counter is pushed at tick 0 and at every tick after it.
last_tick() {
  local pushed
  pushed=$(grep -a STOPPING "$dir/plant.log" | tail -1 | sed -n 's/.*pushed \([0-9]*\) values.*/\1/p')
  echo $(( ${pushed:-0} / tags - 1 ))
}
plant_starts=0
start_plant

gateway=$dir/ferrow
mkdir -p "$gateway"
cp "$BUILD_WIN/gateway/shell/Ferrow.exe" "$gateway/"
"$WINE" "$BUILD_WIN/tools/plantproject/PlantProject.exe" "$(winpath "$gateway/OPCtagCfg.upt")" \
  "/tags:$(winpath "$dir/plant-tags.txt")" "/progid:$progid" "/clsid:$clsid"
# A gateway that hangs restarts itself after 45 s (300 by default), within the waits below; every
# restart shows as a new process in the census.
printf '[RegInfo]\r\nFT_CODE=50AK\r\nUSER_NM=plant\r\n[DataCentre]\r\nHost=127.0.0.1\r\nPort=%s\r\nAutoLogin=1\r\n[Watchdog]\r\nHangSeconds=45\r\n' \
  "$dc_port" >"$gateway/ferrow.ini"
"$WINE" "$gateway/Ferrow.exe" </dev/null >"$dir/ferrow.log" 2>&1 4>&- &
gateway_pid=$!
echo "== waiting for the gateway's first data message"
for _ in $(seq 120); do control list | grep -q 'gateway FT50AK.* data=[1-9]' && break; sleep 1; done
control list | grep -q 'gateway FT50AK.* data=[1-9]' || { echo "the gateway uploads nothing"; exit 1; }
drive command _Ferrow_BML 32856 >/dev/null
drive answer _Ferrow_BML >/dev/null || true

receiver=$dir/harlin
mkdir -p "$receiver"
cp "$BUILD_WIN/receiver/shell/Harlin.exe" "$BUILD_WIN/receiver/shell/Drumlin.dll" "$receiver/"
cp "$gateway/TavishExHitb.tvh" "$receiver/TavishInHitb.tvh"
printf '[RegInfo]\r\nFT_tempLns=50AK\r\nFT_user=site\r\n[DataCentre]\r\nHost=127.0.0.1\r\nPort=%s\r\nAutoLogin=1\r\nReconnectSeconds=5\r\n' \
  "$dc_port" >"$receiver/license.ini"
"$WINE" "$receiver/Harlin.exe" </dev/null >"$dir/harlin.log" 2>&1 4>&- &
receiver_pid=$!
for _ in $(seq 100); do control list | grep -q 'receiver FT50AK' && break; sleep 0.5; done
"$WINE" "$BUILD_WIN/bench/chain/soak_client.exe" Tavish "$(winpath "$dir/client-items.txt")" $((minutes * 60 + 3600)) \
  >"$dir/client.log" 2>"$dir/client.err" 4>&- &
client_pid=$!

# The client's view: the last value and quality of every tag, kept in a state file and brought up
# to date from the new lines of its log at each call.
watch() {  # watch update | all QUALITY | last FINAL WINDOW
  python3 - "$dir" "$tags" "$@" <<'EOF'
import json, os, re, sys, time
folder, tags, command = sys.argv[1], int(sys.argv[2]), sys.argv[3]
state_file = folder + "/client-state.json"
state = json.load(open(state_file)) if os.path.exists(state_file) else {"offset": 0, "items": {}, "start": time.time()}
change = re.compile(r"^change (\S+) = (\S*) quality=0x([0-9A-F]{2})")
transitions = {}
with open(folder + "/client.log", "rb") as log:
    log.seek(state["offset"])
    data = log.read()
    end = data.rfind(b"\n") + 1
    for line in data[:end].decode("utf-8", "replace").splitlines():
        m = change.match(line)
        if not m: continue
        item, value, quality = m.groups()
        before = state["items"].get(item)
        if before is None or before[1] != quality:
            kind = "%s->%s" % (before[1] if before else "none", quality)
            transitions[kind] = transitions.get(kind, 0) + 1
        state["items"][item] = [value, quality]
    state["offset"] += end
if transitions:
    with open(folder + "/transitions.log", "a") as out:
        out.write("%6.0f s: %s\n" % (time.time() - state["start"], ", ".join("%d tags %s" % (n, k) for k, n in sorted(transitions.items()))))
# The receiver publishes the tags of its point registry, at most 301 (the first to arrive); the
# others keep the bad quality of a point that never had a value. Published: seen good once.
for item, value in state["items"].items():
    if value[1] == "C0": state.setdefault("published", {})[item] = 1
json.dump(state, open(state_file, "w"))
published = {k: v for k, v in state["items"].items() if k in state.get("published", {})}
expected = min(tags, 301)
if command == "all":
    have = sum(1 for v in published.values() if v[1] == sys.argv[4])
    print("%d of the %d published tags 0x%s (%d tags, the receiver publishes at most 301)"
          % (have, expected, sys.argv[4], tags))
    sys.exit(0 if have >= expected and have == len(published) else 1)
if command == "last":
    final, window = int(sys.argv[4]), int(sys.argv[5])
    lost = [k for k, v in published.items() if not v[0].lstrip("-").isdigit() or not final - window <= int(v[0]) <= final]
    print("last value of every published tag against the simulator's last tick %d: %d arrived, %d lost or stale, %d never published"
          % (final, len(published) - len(lost), len(lost), max(0, expected - len(published))))
    for k in lost[:5]: print("  lost: %s = %s" % (k, published[k][0]))
    sys.exit(0 if not lost and len(published) >= expected else 1)
EOF
}
# wait_for QUALITY SECONDS: polls the client's view until every tag has QUALITY.
wait_for() {
  local deadline=$((SECONDS + $2)) line
  while :; do
    line=$(watch all "$1") && { echo "   $line"; return 0; }
    [ $SECONDS -ge $deadline ] && { echo "   $line after $2 s"; return 1; }
    sleep 2
  done
}
census() {  # census TITLE NAME
  echo "== programs, $1"
  {
    "$WINE" "$BUILD_WIN/bench/chain/process_census.exe" PlantSimulator.exe Ferrow.exe Harlin.exe soak_client.exe |
      tr -d '\r' | sed 's/^/prefix: /'
    for each in "PlantSimulator:$sim_pid" "Ferrow:$gateway_pid" "Harlin:$receiver_pid" "soak_client:$client_pid"; do
      local name=${each%%:*} pid=${each#*:}
      [ -r "/proc/$pid/status" ] || continue
      printf 'linux:  %s pid=%s rss_kb=%s threads=%s fds=%s\n' "$name" "$pid" \
        "$(awk '/^VmRSS/{print $2}' "/proc/$pid/status")" "$(awk '/^Threads/{print $2}' "/proc/$pid/status")" \
        "$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)"
    done
  } >"$dir/census-$2.txt"
  sed 's/^/   /' "$dir/census-$2.txt"
}

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
echo "== $tags tags at $rate Hz for $minutes minute(s); data centre 127.0.0.1:$dc_port"
wait_for C0 180 || fail "the values never all arrived good"
census "at the start" start
run_start=$SECONDS
baseline=start cycle=0
# One cycle: the plant runs, stops (quiet period, values compared, bad quality), restarts (good
# again); the data centre stops (bad quality) and restarts (good again, both programs by themselves).
while :; do
  cycle=$((cycle + 1))
  echo "== cycle $cycle ($(( (SECONDS - run_start) / 60 )) min)"
  sleep 20
  if [ "$restart" != datacentre ]; then
    echo " - the simulator stops"
    stop_plant
    final=$(last_tick)
    # A value older than one upload period and one group update (with room for a slow machine) at the
    # simulator's stop is lost.
    wait_for 14 60 || fail "the simulator's stop is not shown as bad quality"
    watch last "$final" $(( 4000 / tick_ms )) | sed 's/^/   /' || fail "values lost in quiet period $cycle"
    echo " - the simulator starts again"
    start_plant
    wait_for C0 90 || fail "the simulator's return is not shown as good values"
  fi
  if [ "$restart" != plant ]; then
    echo " - the data centre stops"
    stop_datacentre
    wait_for 14 60 || fail "the data centre's stop is not shown as bad quality"
    echo " - the data centre starts again"
    start_datacentre
    wait_for C0 150 || fail "the programs did not come back by themselves after the data centre's return"
  fi
  census "after cycle $cycle" "cycle$cycle" >/dev/null
  if [ "$baseline" = start ] && [ $((SECONDS - run_start)) -ge 600 ]; then
    census "after ten minutes" ten; baseline=ten
  fi
  [ $((SECONDS - run_start)) -ge $((minutes * 60)) ] && break
done
census "at the end" end

echo "== the gateway after every cycle (restarting: $restart)"
for file in "$dir/census-start.txt" $(ls "$dir"/census-cycle*.txt | sort -V); do
  name=$(basename "$file" .txt); name=${name#census-}
  printf '   %-8s %s | %s\n' "$name" "$(grep '^prefix: Ferrow.exe' "$file" | cut -d' ' -f4-)" \
    "$(grep '^linux:  Ferrow ' "$file" | cut -d' ' -f5-)"
done
echo "== quality transitions the client saw (time since its start: tags and kind)"
sed 's/^/   /' "$dir/transitions.log"
echo "== growth from the $( [ $baseline = ten ] && echo 'tenth minute' || echo 'start (a run under ten minutes)') to the end (goal: none)"
python3 - "$dir/census-$baseline.txt" "$dir/census-end.txt" <<'EOF'
import re, sys
def read(path):
    rows = {}
    for line in open(path):
        fields = line.split()
        if len(fields) < 3: continue
        rows[(fields[0], fields[1])] = dict(re.findall(r"(\w+)=(\d+)", line))
    return rows
before, after = read(sys.argv[1]), read(sys.argv[2])
for key in sorted(before):
    if key not in after: continue
    if before[key].get("pid") != after[key].get("pid"):
        print("   %s %s: restarted during the run" % key)
        continue
    figures = ", ".join("%s %s -> %s (%+d)" % (name, before[key][name], after[key][name],
                                              int(after[key][name]) - int(before[key][name]))
                        for name in before[key] if name != "pid" and name in after[key])
    print("   %s %s: %s" % (key[0], key[1], figures))
EOF
if [ "$failures" -gt 0 ]; then echo "== soak: $failures failure(s)"; exit 1; fi
echo "== soak: every value arrived, every outage shown and recovered"
