#!/usr/bin/env bash
# Starts the reference receivers of receiver_fleet.txt on their loopback
# addresses, runs the given command with ZEL_TEST_RECEIVER_FLEET=running, and
# stops every receiver it started, whatever the command did.
# Usage: with_receiver_fleet.sh LINUX_ZEL_RECEIVER FLEET_FILE -- COMMAND...
set -uo pipefail
receiver=$1
fleet=$2
shift 2
[ "${1:-}" = "--" ] && shift
if [ ! -x "$receiver" ]; then
  echo "with_receiver_fleet.sh: $receiver is missing: build the linux preset first" >&2
  exit 1
fi
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
while read -r address options; do
  case "$address" in ''|'#'*) continue ;; esac
  case "$address" in 127.*) ;; *) echo "fleet address $address is not loopback" >&2; exit 1 ;; esac
  # shellcheck disable=SC2086  # the options are words on purpose
  "$receiver" --tv --listen "$address" $options >/dev/null 2>&1 &
  pids+=($!)
  ready=0
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/$address/28000") 2>/dev/null; then ready=1; break; fi
    sleep 0.05
  done
  if [ "$ready" != 1 ]; then echo "receiver on $address did not start" >&2; exit 1; fi
done <"$fleet"
ZEL_TEST_RECEIVER_FLEET=running "$@"
