#!/usr/bin/env bash
# Runs a command with an Xvfb display of its own, of the given size, and
# stops the display afterwards. Window tests need a screen taller than the
# shared one: the host's window grows to 1010 pixels, and Windows keeps a
# window within the screen's tracking size.
# Usage: with_own_display.sh WIDTHxHEIGHTxDEPTH -- COMMAND...
set -uo pipefail
size=$1
shift
[ "${1:-}" = "--" ] && shift
for n in $(seq 141 190); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then break; fi
done
Xvfb ":$n" -noreset -screen 0 "$size" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$n" ] && break
  sleep 0.05
done
export DISPLAY=":$n"
"$@"
code=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit "$code"
