#!/usr/bin/env bash
# Runs every fuzz target of the repository (each ferrow_add_fuzzer in a CMakeLists.txt) for SECONDS
# from its seed corpus in fuzz/<target>/corpus, and prints per target the executions and findings.
# Every finding (crash, leak, timeout, out of memory) is copied to fuzz/<target>/regressions/, which
# the normal tests replay (ctest fuzz.regressions); commit it with the fix. New interesting inputs
# stay in a temporary folder: the corpus in the repository grows only by hand.
#   fuzz.sh SECONDS [--build-dir DIR] [--no-build] [--keep-findings-out]
#       --build-dir DIR       the native build tree (default build/native)
#       --no-build            use the fuzzers as built (ctest does this)
#       --keep-findings-out   report findings without copying them into the repository (CI)
#   fuzz.sh --replay [--build-dir DIR]
#       runs each target once over every input of its regressions folder; fails on any finding
# Exit status: 0 when nothing was found (or replayed without a failure), 1 otherwise.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

seconds= build=build/native do_build=1 replay=0 copy_findings=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift ;;
    --no-build) do_build=0 ;;
    --keep-findings-out) copy_findings=0 ;;
    --replay) replay=1; do_build=0 ;;
    [0-9]*) seconds=$1 ;;
    *) echo "usage: fuzz.sh SECONDS [--build-dir DIR] [--no-build] [--keep-findings-out] | --replay" >&2
       exit 2 ;;
  esac
  shift
done
if [ "$replay" = 0 ] && [ -z "$seconds" ]; then
  echo "usage: fuzz.sh SECONDS [--build-dir DIR] [--no-build] [--keep-findings-out] | --replay" >&2
  exit 2
fi

# The targets, as the build declares them.
mapfile -t targets < <(grep -rhoE --include=CMakeLists.txt 'ferrow_add_fuzzer\([A-Za-z0-9_]+' \
  --exclude-dir=build --exclude-dir=.git . | sed 's/ferrow_add_fuzzer(//' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets found" >&2
  exit 1
fi
if [ "$do_build" = 1 ]; then
  echo "== building ${#targets[@]} fuzz targets in $build"
  bash scripts/build.sh "$(basename "$build")" "${targets[@]}"
fi

binary_of() {  # binary_of TARGET
  find "$build" -type f -perm -u+x -name "$1" -not -path '*/CMakeFiles/*' | head -n1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

if [ "$replay" = 1 ]; then
  for target in "${targets[@]}"; do
    binary=$(binary_of "$target")
    if [ -z "$binary" ]; then
      echo "$target: not built" >&2
      status=1
      continue
    fi
    inputs=()
    if [ -d "fuzz/$target/regressions" ]; then
      mapfile -t inputs < <(find "fuzz/$target/regressions" -type f -not -name '.*' | sort)
    fi
    if [ ${#inputs[@]} -eq 0 ]; then
      printf '%-32s no regression inputs\n' "$target"
      continue
    fi
    if "$binary" -runs=1 -rss_limit_mb=2048 -timeout=25 "${inputs[@]}" >"$work/$target.log" 2>&1; then
      printf '%-32s %d regression inputs replayed, all pass\n' "$target" "${#inputs[@]}"
    else
      printf '%-32s FAILS on a regression input:\n' "$target"
      grep -E 'Running:|ERROR|SUMMARY' "$work/$target.log" | tail -n 5
      status=1
    fi
  done
  exit $status
fi

printf '%-32s %12s %9s\n' target executions findings
for target in "${targets[@]}"; do
  binary=$(binary_of "$target")
  if [ -z "$binary" ]; then
    printf '%-32s %12s %9s\n' "$target" "not built" "-"
    status=1
    continue
  fi
  seeds="fuzz/$target/corpus"
  if [ ! -d "$seeds" ]; then
    echo "$target: no seed corpus in $seeds; starting from nothing" >&2
    mkdir -p "$work/empty-$target"
    seeds="$work/empty-$target"
  fi
  grown="$work/corpus-$target"
  artifacts="$work/artifacts-$target/"
  mkdir -p "$grown" "$artifacts"
  # The first folder takes what the run finds interesting; the repository's seeds are only read.
  "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$grown" "$seeds" >"$work/$target.log" 2>&1 || true
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log" | tail -n1)
  mapfile -t findings < <(find "$artifacts" -type f | sort)
  printf '%-32s %12s %9d\n' "$target" "${executions:-?}" "${#findings[@]}"
  if [ ${#findings[@]} -gt 0 ]; then
    status=1
    grep -E '^SUMMARY|ERROR: libFuzzer|deadly signal' "$work/$target.log" | head -n 3 | sed 's/^/    /'
    for finding in "${findings[@]}"; do
      if [ "$copy_findings" = 1 ]; then
        mkdir -p "fuzz/$target/regressions"
        cp "$finding" "fuzz/$target/regressions/"
        echo "    regression input: fuzz/$target/regressions/$(basename "$finding")"
      else
        echo "    finding: $(basename "$finding") ($(wc -c <"$finding") bytes, base64 $(base64 -w0 "$finding" | head -c 200))"
      fi
    done
  fi
done
exit $status
