#!/usr/bin/env bash
# Installs the data centre's component into a staging root and checks that the program, its
# configuration file and the systemd unit are there and fit together: the installed program runs
# with the installed file and ends with status 0 on SIGTERM.
#   install_test.sh BUILD_DIR BINDIR SYSCONFDIR UNITDIR   (the configured install paths)
set -euo pipefail
build=$1 bindir=$2 sysconfdir=$3 unitdir=$4
stage=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$stage"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" --component datacentre >/dev/null
binary=$stage$bindir/datacentre
config=$stage$sysconfdir/datacentre/datacentre.conf
unit=$stage$unitdir/datacentre.service
[ -x "$binary" ] || fail "no program at $binary"
[ -f "$config" ] || fail "no configuration file at $config"
[ -f "$unit" ] || fail "no unit at $unit"
grep -qx "ExecStart=$bindir/datacentre --config $sysconfdir/datacentre/datacentre.conf" "$unit" ||
  fail "the unit does not start the installed program with the installed file: $(grep ExecStart "$unit")"
grep -qx "Restart=on-failure" "$unit" || fail "the unit does not restart the program on failure"
grep -qx "WantedBy=multi-user.target" "$unit" || fail "the unit cannot be enabled"

# The installed file as it is, with a free loopback port from the command line.
# The log goes to standard output (the journal's); the ready line for scripts to standard error.
log=$stage/log ready=$stage/ready
"$binary" --config "$config" --bind 127.0.0.1 --port 0 >"$log" 2>"$ready" </dev/null &
pid=$!
for _ in $(seq 300); do grep -q '^datacentre ready' "$ready" && break; sleep 0.1; done
grep -q '^datacentre ready port=[0-9]' "$ready" || { cat "$ready" "$log" >&2; fail "no ready line"; }
for _ in $(seq 300); do grep -q "options from $config" "$log" && break; sleep 0.1; done
grep -q "options from $config" "$log" || { cat "$ready" "$log" >&2; fail "the installed file is not read, or nothing is logged on standard output"; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { cat "$log" >&2; fail "status $status after SIGTERM"; }
echo "installed and ran: $binary, $config, $unit"
