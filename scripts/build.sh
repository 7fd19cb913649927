#!/usr/bin/env bash
# Builds the source tree. Quiet on success; on failure it shows the build log.
#   build.sh                   build/native and build/win, everything (what the tests need)
#   build.sh TREE [TARGET...]  one tree, only the named targets (all when none is named)
# Trees:
#   native          Linux tools, sanitizer tests and fuzzers (AddressSanitizer, UBSan, libFuzzer)
#   native-release  the Linux programs as users run them: optimised, no sanitizer or fuzzer
#                   instrumentation (the data centre of the demo and the benchmarks)
#   win             the Windows programs and their tests (optimised; no debug information, which
#                   would take a third of the build's time)
#   win-release     the Windows programs optimised, for benchmarks when build/win is not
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

configure() {  # configure TREE
  local tree=$1
  [ -f "build/$tree/CMakeCache.txt" ] && return 0
  case "$tree" in
    native)
      step build/native-configure.log env CC=clang CXX=clang++ \
        cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug ;;
    native-release)
      step build/native-release-configure.log env CC=clang CXX=clang++ \
        cmake -S . -B build/native-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROW_SANITIZE=OFF ;;
    win)
      step build/win-configure.log cmake -S . -B build/win -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DFERROW_NATIVE_BUILD_DIR="$top/build/native" ;;
    win-release)
      step build/win-release-configure.log cmake -S . -B build/win-release -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release ;;
    *) echo "unknown tree: $tree (native, native-release, win, win-release)" >&2; exit 2 ;;
  esac
}

build() {  # build TREE [TARGET...]
  local tree=$1; shift
  configure "$tree"
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  step "build/$tree-build.log" cmake --build "build/$tree" -j "$jobs" "${targets[@]}"
}

mkdir -p build
if [ $# -eq 0 ]; then
  # The trees share nothing while building: side by side, both cores stay busy through each
  # tree's slowest compiles and links.
  build native &
  native=$!
  build win &
  win=$!
  failed=0
  wait "$native" || failed=1
  wait "$win" || failed=1
  exit $failed
else
  build "$@"
fi
