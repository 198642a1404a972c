#!/usr/bin/env bash
# Runs a Windows test program under Wine with its output going to a file that
# is streamed to ours, instead of handing it our own output directly.
# Wine gives every process it starts the starter's Unix standard error, its
# own helpers included: a console host started for a hidden child can outlive
# the test by minutes, and the test runner, which waits for its pipe to close,
# would count a test that ended as timed out. Such a helper keeps only the
# file open here.
# Usage: wine_run.sh WINE PROGRAM [ARGS...]; exits with the program's code.
set -uo pipefail
log=$(mktemp "${TMPDIR:-/tmp}/zel-wine-run.XXXXXX") || exit 1
"$@" >"$log" 2>&1 &
child=$!
tail -n +1 -f --pid="$child" "$log" &
streamer=$!
stop() {
  kill "$child" 2>/dev/null
  wait "$child" 2>/dev/null
  wait "$streamer" 2>/dev/null
  rm -f "$log"
  exit 143
}
trap stop TERM INT
wait "$child"
code=$?
# tail prints what is left once it sees the program gone.
wait "$streamer"
rm -f "$log"
exit "$code"
