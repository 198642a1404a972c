#!/usr/bin/env bash
# Runs every libFuzzer target of fuzz/ for the given seconds each (default
# 60), one after the other, and prints per target its executions, speed,
# corpus growth and findings. Builds the linux-fuzz preset (clang, ASan and
# UBSan) first. The committed seeds in fuzz/corpus/<target>/ are read but
# never written: what the fuzzer learns goes to build/linux-fuzz/fuzz-run/,
# and each finding is kept there as a file to replay:
#   build/linux-fuzz/bin/zel-fuzz-<target> <finding file>
#
#   scripts/fuzz.sh [seconds] [target...]
# Exits non-zero when any target found something or did not run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1

bash scripts/deps.sh >/dev/null
[ -f build/linux-fuzz/CMakeCache.txt ] || cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j2 >/dev/null

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for program in build/linux-fuzz/bin/zel-fuzz-*; do targets+=("${program##*/zel-fuzz-}"); done
fi

stat() { grep -o "stat::$2: *[0-9]*" "$1" | grep -o '[0-9]*$' || echo 0; }

printf '%-20s %8s %12s %9s %8s %9s %8s\n' target seconds executions "exec/s" "new" "rss MB" findings
total_findings=0
for target in "${targets[@]}"; do
  run=build/linux-fuzz/fuzz-run/$target
  mkdir -p "$run/corpus" "$run/findings"
  rm -f "$run"/findings/*
  set +e
  "build/linux-fuzz/bin/zel-fuzz-$target" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$run/findings/" \
    "$run/corpus" "fuzz/corpus/$target" >"$run/log" 2>&1
  status=$?
  set -e
  findings=$(find "$run/findings" -type f | wc -l)
  # A target that failed without leaving a finding (it did not start, or
  # ran nothing) must not pass as clean.
  if [ "$findings" -eq 0 ] && { [ "$status" -ne 0 ] ||
    [ "$(stat "$run/log" number_of_executed_units)" -eq 0 ]; }; then
    echo "    $target did not run (exit $status): see $run/log"
    findings=1
  fi
  total_findings=$((total_findings + findings))
  printf '%-20s %8s %12s %9s %8s %9s %8s\n' "$target" "$seconds" \
    "$(stat "$run/log" number_of_executed_units)" "$(stat "$run/log" average_exec_per_sec)" \
    "$(stat "$run/log" new_units_added)" "$(stat "$run/log" peak_rss_mb)" "$findings"
  if [ "$findings" -gt 0 ]; then
    find "$run/findings" -type f -printf '    finding: %p\n'
    grep -m 3 -E 'ERROR|property broken|SUMMARY' "$run/log" | sed 's/^/    /' || true
  fi
done

if [ "$total_findings" -gt 0 ]; then
  echo "FINDINGS: $total_findings (logs in build/linux-fuzz/fuzz-run/<target>/log)"
  exit 1
fi
echo "No findings in ${#targets[@]} targets."
