#!/usr/bin/env bash
# Runs a Windows test program under Wine with its output going to a file that
# is streamed to ours, instead of handing it our own output directly.
# Wine gives every process it starts the starter's Unix standard error, its
# own helpers included: a console host started for a hidden child can outlive
# the test by minutes, and the test runner, which waits for its pipe to close,
# would count a test that ended as timed out. Such a helper keeps only the
# file open here.
# --own-server: the program runs with a Wine server of its own, ended with
# everything it kept when the program ends (scripts/wine-env.sh explains why;
# only one such program may run at a time). Without wine-env.sh's
# environment the program shares the usual server.
# Usage: wine_run.sh [--own-server] WINE PROGRAM [ARGS...]; exits with the
# program's code.
set -uo pipefail
own=0
if [ "${1:-}" = "--own-server" ]; then
  shift
  if [ -n "${ZEL_WINE_PORT_PREFIX:-}" ]; then
    export WINEPREFIX=$ZEL_WINE_PORT_PREFIX
    own=1
  fi
fi
end_own_server() {
  if [ "$own" = 1 ]; then wineserver -k >/dev/null 2>&1 || true; fi
}
end_own_server
log=$(mktemp "${TMPDIR:-/tmp}/zel-wine-run.XXXXXX") || exit 1
"$@" >"$log" 2>&1 &
child=$!
tail -n +1 -f --pid="$child" "$log" &
streamer=$!
stop() {
  kill "$child" 2>/dev/null
  wait "$child" 2>/dev/null
  wait "$streamer" 2>/dev/null
  end_own_server
  rm -f "$log"
  exit 143
}
trap stop TERM INT
wait "$child"
code=$?
# tail prints what is left once it sees the program gone.
wait "$streamer"
end_own_server
rm -f "$log"
exit "$code"
