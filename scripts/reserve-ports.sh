# shellcheck shell=bash
# Sourced by scripts that run inside a network namespace of their own, right
# after they bring up lo. The product's fixed ports (receiver discovery 48201,
# engine 48300, host control service 48301) are never handed out as ephemeral
# ones there: a client connection that happened to get 48300 would hold it in
# TIME_WAIT for a minute, and the next engine could not listen (exit 3). The
# setting belongs to the namespace; the machine's own is left alone.
# Usage: source scripts/reserve-ports.sh; reserve_product_ports

reserve_product_ports() {
  echo 48201,48300-48301 2>/dev/null >/proc/sys/net/ipv4/ip_local_reserved_ports ||
    echo "note: could not reserve ports 48201 and 48300-48301 in this namespace" >&2
}
