#!/usr/bin/env bash
# Builds both configurations: build/native (Linux tools, sanitizer tests, fuzzers) and build/win
# (the Windows programs and their tests). Quiet on success; on failure it shows the build log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

step() {  # step LOG command...
  local log=$1; shift
  if ! "$@" >"$log" 2>&1; then
    echo "failed: $*" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
}

mkdir -p build
if [ ! -f build/native/CMakeCache.txt ]; then
  step build/native-configure.log env CC=clang CXX=clang++ \
    cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug
fi
step build/native-build.log cmake --build build/native -j "$jobs"

if [ ! -f build/win/CMakeCache.txt ]; then
  step build/win-configure.log cmake -S . -B build/win -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFERROW_NATIVE_BUILD_DIR="$top/build/native"
fi
step build/win-build.log cmake --build build/win -j "$jobs"
