#!/usr/bin/env bash
# Runs a command in a network namespace of its own in which a Linux
# reference receiver serves as a TV on a local network: a veth pair, whose
# ends are Ethernet adapters that report themselves up (a dummy interface's
# state reads as unknown), holds the host's address (10.77.0.1/24) and the
# TV's (10.77.0.2/24, access code ABCD, name Window-TV). The receiver is
# stopped when the command ends. Only loopback and this namespace carry
# traffic. Needs root (unshare).
# Usage: with_tv_network.sh LINUX_ZEL_RECEIVER -- COMMAND...
set -uo pipefail
receiver=$1
shift
[ "${1:-}" = "--" ] && shift
if [ ! -x "$receiver" ]; then
  echo "with_tv_network.sh: $receiver is missing: build the linux preset first" >&2
  exit 1
fi
here=$(cd "$(dirname "$0")" && pwd)
exec unshare -n bash -c '
  set -uo pipefail
  receiver=$1
  here=$2
  shift 2
  ip link set lo up
  # shellcheck source=scripts/reserve-ports.sh
  source "$here/../../scripts/reserve-ports.sh"
  reserve_product_ports
  ip link add zelhost0 type veth peer name zeltv0
  ip addr add 10.77.0.1/24 dev zelhost0
  ip addr add 10.77.0.2/24 dev zeltv0
  ip link set zelhost0 up
  ip link set zeltv0 up
  "$receiver" --tv --listen 10.77.0.2 --name=Window-TV --id=window-tv --access-code=ABCD \
    >/dev/null 2>&1 &
  tv=$!
  for _ in $(seq 100); do
    if (exec 3<>/dev/tcp/10.77.0.2/28000) 2>/dev/null; then break; fi
    sleep 0.05
  done
  "$@"
  code=$?
  kill "$tv" 2>/dev/null
  wait "$tv" 2>/dev/null
  exit "$code"
' with_tv_network "$receiver" "$here" "$@"
