#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native sanitizer tests and
# fuzzers, and the Windows tests under Wine (with the data centre on loopback where needed).
# Leaves nothing running. Ends with ctest's summary.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh
bash scripts/build.sh

export BUILD_WIN="$top/build/win"
trap 'bash scripts/testbed.sh down' EXIT
bash scripts/testbed.sh up

# Three at a time: a test of each Wine prefix and a native one. A test that hangs until its time
# limit is run once more (its first run stays in the log): under Wine a test's first connection to
# the plant simulator has been seen, very rarely, to hang right after another test's simulator ended.
ctest --test-dir build/win --output-on-failure -j 3 --repeat after-timeout:2 "$@"
