#!/usr/bin/env bash
# Certificates and TLS data centres for the tests of the secure link.
#   tls-fixture.sh start STATE_DIR EXE
#   tls-fixture.sh stop  STATE_DIR
# start makes, with the openssl command, a test CA, another CA, and for "localhost" a good
# certificate, one for another name, an expired one, one of the other CA (served without its
# issuer) and a self-signed one; two access tokens (code 7001, gateway "gw" and receiver "rx");
# then one data centre per server certificate, TLS on free loopback ports, all with the access
# list (the good one keeps its plain port too). STATE_DIR/fixture.ini tells the tests where all is.
set -euo pipefail
cmd=$1 state=$2
servers=(good wrong-name expired no-issuer self-signed)

stop_all() {
  local pids=()
  for name in "${servers[@]}"; do
    [ -f "$state/$name.pid" ] && pids+=("$(cat "$state/$name.pid")")
  done
  [ ${#pids[@]} -eq 0 ] && return 0
  kill "${pids[@]}" 2>/dev/null || true
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  for name in "${servers[@]}"; do rm -f "$state/$name.pid"; done
}

case "$cmd" in
  start)
    exe=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
    [ -x "$exe" ] || { echo "data centre not built: $exe" >&2; exit 1; }
    mkdir -p "$state"
    stop_all
    cd "$state"
    rm -f ./*.pem ./*.key ./*.csr ./*.srl ./*.log fixture.ini access.txt
    ossl() { openssl "$@" >>openssl.log 2>&1 || { cat openssl.log >&2; exit 1; }; }
    ec="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
    ca_ext=(-addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign)
    ossl req -x509 $ec -keyout ca.key -out ca.pem -subj /CN=Ferrow-Test-CA -days 3 "${ca_ext[@]}"
    ossl req -x509 $ec -keyout other-ca.key -out other-ca.pem -subj /CN=Ferrow-Other-CA -days 3 "${ca_ext[@]}"
    ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out server.key
    ossl req -new -key server.key -subj /CN=localhost -out server.csr
    printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >localhost.ext
    printf 'subjectAltName=DNS:wrong.example\nextendedKeyUsage=serverAuth\n' >wrong.ext
    sign() {  # sign OUT CA EXT DAYS SUBJECT
      ossl x509 -req -in server.csr -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days "$4" \
        -extfile "$3" -subj "$5" -out "$1"
    }
    sign good.pem ca localhost.ext 2 /CN=localhost/O=Good
    sign wrong-name.pem ca wrong.ext 2 /CN=wrong.example/O=Wrong-Name
    sign expired.pem ca localhost.ext -1 /CN=localhost/O=Expired
    sign no-issuer.pem other-ca localhost.ext 2 /CN=localhost/O=No-Issuer
    ossl req -x509 -key server.key -subj /CN=localhost/O=Self-Signed -days 2 \
      -addext subjectAltName=DNS:localhost -addext extendedKeyUsage=serverAuth -out self-signed.pem
    gateway_token=$(openssl rand -hex 24)
    receiver_token=$(openssl rand -hex 24)
    {
      echo "7001 gateway gw $(printf '%s\n' "$gateway_token" | "$exe" --hash-token)"
      echo "7001 receiver rx $(printf '%s\n' "$receiver_token" | "$exe" --hash-token)"
    } >access.txt
    {
      echo "[Fixture]"
      echo "GatewayToken=$gateway_token"
      echo "ReceiverToken=$receiver_token"
    } >fixture.ini
    for name in "${servers[@]}"; do
      plain=(--no-plain)
      [ "$name" = good ] && plain=(--port 0)
      setsid "$exe" "${plain[@]}" --bind 127.0.0.1 --control-port 0 --probe-seconds 2 --tls-port 0 \
        --tls-cert "$name.pem" --tls-key server.key --access access.txt >"$name.log" 2>&1 </dev/null &
      echo $! >"$name.pid"
    done
    for name in "${servers[@]}"; do
      ready=
      for _ in $(seq 100); do
        ready=$(grep -m1 '^datacentre ready' "$name.log" || true)
        [ -n "$ready" ] && break
        kill -0 "$(cat "$name.pid")" 2>/dev/null || { cat "$name.log" >&2; exit 1; }
        sleep 0.1
      done
      [ -n "$ready" ] || { echo "data centre $name did not start" >&2; exit 1; }
      tls=$(sed -n 's/.* tls-port=\([0-9]*\).*/\1/p' <<<"$ready")
      ctl=$(sed -n 's/.* control-port=\([0-9]*\).*/\1/p' <<<"$ready")
      port=$(sed -n "s/^port=\([0-9]*\) .*/\1/p" <<<"${ready#datacentre ready }")
      {
        echo "[$name]"
        echo "TlsPort=$tls"
        echo "ControlPort=$ctl"
        echo "PlainPort=${port:-0}"
      } >>fixture.ini
    done ;;
  stop)
    [ -d "$state" ] && stop_all ;;
  *) echo "usage: $0 start|stop STATE_DIR ..." >&2; exit 2 ;;
esac
