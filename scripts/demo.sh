#!/usr/bin/env bash
# The main job so far: a simulated plant publishes live values as an OPC DA 2.0 server (Drumlin
# hosted by the plant simulator), and the command-line OPC client shows them arriving, writes a
# set-point and shows the simulator receiving it. Then the gateway Ferrow, on a virtual display
# (Xvfb), opens the plant's project as its start-up project, logs in to the reference data centre by
# itself and uploads the plant's values every two seconds; the demo shows the item list, the event
# log and the data centre's view of the gateway, sends one write command back through the data
# centre. Both programs reach the data centre over the secure link: TLS with a certificate of a
# CA made for the demo, and an access token each. The gateway exports its hash table; the receiver Harlin, started from a folder of its own
# with that table, logs in to the data centre by itself and republishes the plant's values as the
# OPC server "Tavish", which the command-line OPC client reads as if the plant were local. Leaves
# screenshots in build/demo/. Installs and builds what is missing; leaves nothing running.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh
echo "== building (first time: several minutes)"
bash scripts/build.sh

export BUILD_WIN="$top/build/win"
export FERROW_TESTBED_BEDS=1  # the programs run in the first prefix; the second is for tests
. scripts/wine-env.sh
sim_pid=""
cleanup() {
  exec 4>&- 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  bash scripts/testbed.sh down
  bash scripts/datacentre-fixture.sh stop build/demo/datacentre
}
trap cleanup EXIT
bash scripts/testbed.sh up --xvfb
export DISPLAY=$(cat "$BUILD_WIN/testbed.display")

sim=build/win/tools/plantsim/PlantSimulator.exe
cli=build/win/tools/opccli/opccli.exe
log=build/demo-plant.log

echo "== starting the plant simulator (OPC server \"Ferrow.PlantSimulator\", values change every 500 ms)"
# The simulator stops when its standard input closes (this script's end) or after its time limit.
mkdir -p build/demo
rm -f build/demo/plant.stdin; mkfifo build/demo/plant.stdin
scripts/wine-run "$sim" /rate:500 /time:300 <build/demo/plant.stdin >"$log" 2>&1 &
sim_pid=$!
exec 4>build/demo/plant.stdin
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

echo
# A free loopback port for the data centre and one for its operator port.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
dc_port=$(free_port); dc_control=$(free_port); dc_tls=$(free_port)
dc=build/native/tools/datacentre/datacentre
pki=build/demo/pki
echo "== the secure link: a CA of the demo, the data centre's certificate for \"localhost\", and one"
echo "   access token for the gateway (code 12345, user demo) and one for the receiver (user site)"
rm -rf "$pki"; mkdir -p "$pki"
ossl() { openssl "$@" >>"$pki/openssl.log" 2>&1 || { cat "$pki/openssl.log" >&2; exit 1; }; }
ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$pki/ca.key" -out "$pki/ca.pem" \
  -subj /CN=Demo-CA -days 30 -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
ossl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$pki/server.key" -out "$pki/server.csr" \
  -subj /CN=localhost
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$pki/server.ext"
ossl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 30 \
  -extfile "$pki/server.ext" -out "$pki/server.pem"
gateway_token=$(openssl rand -hex 24); receiver_token=$(openssl rand -hex 24)
{
  echo "12345 gateway demo $(printf '%s\n' "$gateway_token" | "$dc" --hash-token)"
  echo "12345 receiver site $(printf '%s\n' "$receiver_token" | "$dc" --hash-token)"
} >"$pki/access.txt"
echo "   access list (code, role, user, SHA-256 of the token):"
cut -c1-40 "$pki/access.txt" | sed 's/$/.../; s/^/     /'
echo
echo "== the reference data centre: wss on localhost:$dc_tls with the access list (operator port $dc_control)"
bash scripts/datacentre-fixture.sh start build/demo/datacentre "$dc" "$dc_port" "$dc_control" \
  --tls-port "$dc_tls" --tls-cert "$pki/server.pem" --tls-key "$pki/server.key" --access "$pki/access.txt"
# The [DataCentre] section of both programs: the secure link, the token written in clear (the
# program keeps only its protected form from its first start on).
secure_section() {  # secure_section TOKEN
  printf '[DataCentre]\r\nHost=localhost\r\nPort=%s\r\nAutoLogin=1\r\nSecure=1\r\nCaFile=ca.pem\r\nToken=%s\r\n' \
    "$dc_tls" "$1"
}
# One operator command; its answer ends with a line "ok ..." or "error ...".
control() {
  local line
  exec 5<>"/dev/tcp/127.0.0.1/$dc_control"
  printf '%s\n' "$1" >&5
  while read -r -t 5 line <&5; do
    echo "$line"
    case $line in ok*|error*) break ;; esac
  done
  exec 5>&-
}

echo
echo "== the gateway Ferrow (build/demo/ferrow/): the plant's project as its start-up project,"
echo "   ferrow.ini naming the data centre (Secure=1, the demo's CA, its token), factory code 12345,"
echo "   user demo, AutoLogin=1"
drive() { scripts/wine-run build/win/platform/testbed/windriver.exe "$@"; }
gateway=build/demo/ferrow
rm -rf "$gateway"; mkdir -p "$gateway"
cp build/win/gateway/shell/Ferrow.exe "$gateway/"
scripts/wine-run build/win/tools/plantproject/PlantProject.exe "Z:$(printf '%s' "$top/$gateway/OPCtagCfg.upt" | tr / '\\')"
cp "$pki/ca.pem" "$gateway/"
{ printf '[RegInfo]\r\nFT_CODE=12345\r\nUSER_NM=demo\r\n'; secure_section "$gateway_token"; } >"$gateway/ferrow.ini"
# Where the window stands and how much room the event log gets: the user's settings of Ferrow.
for v in "Main Window:x:0" "Main Window:y:0" "Main Window:Events:500" "Event View:2:560"; do
  IFS=: read -r section name value <<<"$v"
  "$WINE" reg add "HKCU\\Software\\Tolman\\Ferrow\\$section" /v "$name" /t REG_DWORD /d "$value" /f >/dev/null
done
# Its output goes to a file: the window session keeps whatever output the first window inherits.
"$WINE" "$gateway/Ferrow.exe" </dev/null >build/demo/ferrow.log 2>&1 &
echo "   the project opens 8 s after the start; from the next supervision (8 s later) it uploads every 2 s"
sleep 24
import -window root -crop 900x800+0+0 +repage build/demo/ferrow-run.png
echo "   run mode: build/demo/ferrow-run.png"
echo "   ferrow.ini now keeps the token only protected: $(grep -o '^Token[A-Za-z]*' "$gateway/ferrow.ini" | tr -d '\r' | paste -sd' ')"
echo
echo "== the data centre: its clients (operator command \"list\": heartbeat replies, data messages)"
control list | sed 's/^/   /'
echo
echo "== a write command through the data centre: Line1 set point (item 6) = 42"
control "write 12345 Ferrow_PlantSimulator~6,42" | sed 's/^/   /'
sleep 2
grep -a 'WRITE' "$log" | tail -1 | sed 's/^/   the plant simulator: /'
echo
drive command _Ferrow_BML 183          # "配置": configuration mode (uploads pause)
drive select _Ferrow_BML Ferrow.PlantSimulator Line1
sleep 3
import -window root -crop 900x800+0+0 +repage build/demo/ferrow-config.png
echo "   configuration mode, group Line1 selected: build/demo/ferrow-config.png"
echo
echo "== the gateway's item list (Line1): item ID, name, type, value, time, quality"
drive list _Ferrow_BML 0 6 | sed 's/^/   /'
echo
echo "== the gateway's event log (the OPC client's lines, then the data centre's notices)"
drive list _Ferrow_BML 1 3 | head -14 | sed 's/^/   /'
echo
echo "== the data centre's log"
sed 's/^/   /' build/demo/datacentre/datacentre.log
echo
echo "== the gateway exports its hash table (tool menu \"导出散列表\")"
drive command _Ferrow_BML 182          # "运行": run mode, uploading again
drive command _Ferrow_BML 32856
drive answer _Ferrow_BML | sed 's/^/   /'

echo
echo "== the receiver Harlin (build/demo/harlin/): the gateway's table as TavishInHitb.tvh, license.ini"
echo "   naming the data centre (Secure=1, the demo's CA, its token), centre code 12345, AutoLogin=1;"
echo "   it serves the OPC server \"Tavish\""
receiver=build/demo/harlin
rm -rf "$receiver"; mkdir -p "$receiver"
cp build/win/receiver/shell/Harlin.exe build/win/receiver/shell/Drumlin.dll "$receiver/"
cp "$gateway/TavishExHitb.tvh" "$receiver/TavishInHitb.tvh"
cp "$pki/ca.pem" "$receiver/"
{ printf '[RegInfo]\r\nFT_tempLns=12345\r\nFT_user=site\r\n'; secure_section "$receiver_token"; } >"$receiver/license.ini"
"$WINE" "$receiver/Harlin.exe" /RegServer </dev/null >/dev/null 2>&1
"$WINE" "$receiver/Harlin.exe" </dev/null >build/demo/harlin.log 2>&1 &
sleep 8
drive place _Lumbra_BML 0 0 900 600
drive select _Lumbra_BML QUILLET_PEMBLE_GARRICK_TAVISH Ferrow_PlantSimulator >/dev/null 2>&1 || true
sleep 3
import -window root -crop 900x600+0+0 +repage build/demo/harlin.png
echo "   the receiver's window: build/demo/harlin.png"
echo
echo "== at the remote site: the command-line OPC client reads \"Tavish\" for 6 seconds (an item is"
echo "   named by its gateway connection, \".\" and its item ID)"
scripts/wine-run "$cli" Tavish --rate 500 --seconds 6 \
  --item 'Ferrow_PlantSimulator.Plant\Line1\Temperature' --item 'Ferrow_PlantSimulator.Plant\Line1\Counter' \
  --item 'Ferrow_PlantSimulator.Plant\Line1\Running' --item 'Ferrow_PlantSimulator.Plant\Line1\Status' \
  --item 'Ferrow_PlantSimulator.Plant\车间\温度' | sed 's/^/   /'
echo
echo "== the data centre's clients now"
control list | sed 's/^/   /'
drive command _Lumbra_BML 32834        # the receiver's complete exit
drive command _Ferrow_BML 32834        # "彻底退出": the gateway's complete exit
