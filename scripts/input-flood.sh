#!/usr/bin/env bash
# The engine under a flood of hostile input from its receiver's own address:
# junk, replayed, aged, foreign-token and wrong-slot input datagrams at
# 200 000 a second for 10 s (bounded: at most 1 000 000 a second for 60 s),
# on loopback inside a network namespace of its own, beside a 1280x720
# desktop with moving content streamed at 60 fps. Prints what was sent, the
# frame rate the engine kept each second, and every mark a hostile event
# would have left (keys, buttons, pointer, uinput devices). Not part of the
# test suite: it loads the machine for its whole length.
#
#   scripts/input-flood.sh [rate] [seconds]        (default 200000 10)
set -euo pipefail
cd "$(dirname "$0")/.."

rate=${1:-200000}
seconds=${2:-10}

if [ -z "${ZEL_INPUT_FLOOD_NETNS:-}" ]; then
  bash scripts/deps.sh >/dev/null
  [ -f build/linux-release/CMakeCache.txt ] || cmake --preset linux-release >/dev/null
  cmake --build --preset linux-release -j2 --target zel-engine-host zel-receiver zel-test-pattern \
    zel_fake_uinput zel-input-flood >/dev/null
  # A private network namespace: the flood never leaves it.
  exec env ZEL_INPUT_FLOOD_NETNS=1 unshare -n bash "$0" "$rate" "$seconds"
fi

ip link set lo up
# shellcheck source=scripts/reserve-ports.sh
source scripts/reserve-ports.sh
reserve_product_ports
build/linux-release/bin/zel-input-flood --rate "$rate" --seconds "$seconds"
