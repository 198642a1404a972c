#!/usr/bin/env bash
# The long hostile runs, with their figures printed; not part of the tests.
# Each scenario runs the real engine (release build) on a private X server
# with a moving picture, on loopback inside a network namespace of its own:
#   loss          120 s of 10 % loss both ways through zel-impair-proxy, then
#                 40 s without (the bitrate climbs back); the receiver decodes
#                 throughout and reports five times a second
#   connect-load  2 000 connections that send nothing and 200 that trickle a
#                 byte every 500 ms, while a real receiver connects every 2 s
#                 (30 times): how long each took to be streaming
#   flood         200 000 junk datagrams a second for 10 s at the engine's UDP
#                 sockets during a session: frame rate, CPU, nothing injected
#   frozen-tcp    a receiver on the TCP carrier stopped (SIGSTOP) mid-stream:
#                 how long until the engine is ready again
#   control-file  60 s of the control file replaced with junk while streaming;
#                 the status file read every 5 ms
#   control-service  200 000 junk datagrams a second for 10 s at the host's
#                 control service with 300 silent, 100 trickling and 8
#                 oversized-line TCP connections: real discovers, network
#                 tests and start requests answered and how fast, host CPU
#
#   scripts/hostile-bench.sh [scenario...]     (default: all, about 6 minutes)
# Logs go to build/hostile-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."

# A network namespace of our own: the engine's port and the floods stay in it.
if [ -z "${ZEL_HOSTILE_NETNS:-}" ]; then
  exec unshare -n env ZEL_HOSTILE_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
# shellcheck source=scripts/reserve-ports.sh
source scripts/reserve-ports.sh
reserve_product_ports

scenarios=("$@")
[ "${#scenarios[@]}" -gt 0 ] || scenarios=(loss connect-load flood frozen-tcp control-file control-service)
out=$PWD/build/hostile-bench
bin=$PWD/build/linux-release/bin
mkdir -p "$out"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1

bash scripts/deps.sh >/dev/null
[ -f build/linux-release/CMakeCache.txt ] || cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j2 --target zel-engine-host zel-receiver zel-test-pattern \
  zel-impair-proxy zel-hostile-load zel-stream-host >/dev/null

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
}
trap cleanup EXIT

field() { grep -o "\"$2\":[^,}]*" "$1" | head -1 | cut -d: -f2 | tr -d '"'; }

# X server, moving picture and engine; ENGINE_PID and STATUS are set.
start_engine() { # engine arguments...
  local n
  for n in $(seq 60 90); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
  Xvfb ":$n" -noreset -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  "$bin/zel-test-pattern" --fps 30 >/dev/null &
  pids+=($!)
  STATUS=$out/status.json
  rm -f "$STATUS"
  "$bin/zel-engine-host" --status-file "$STATUS" "$@" >"$out/engine.out" 2>"$out/engine.err" &
  ENGINE_PID=$!
  pids+=("$ENGINE_PID")
  for _ in $(seq 200); do grep -q "listening" "$out/engine.out" 2>/dev/null && break; sleep 0.05; done
}

scenario_loss() {
  echo "=== loss: 120 s of 10 % loss both ways, then 40 s without"
  start_engine
  "$bin/zel-impair-proxy" --port 48310 --phase 120:loss=10 --stats-every 30 >"$out/proxy.out" &
  local proxy=$!
  pids+=("$proxy")
  sleep 0.3
  "$bin/zel-hostile-load" watch --status "$STATUS" --seconds 160 >"$out/watch.out" &
  local watch=$!
  "$bin/zel-receiver" --port 48310 --duration 160 --report-interval-ms 200 \
    --json "$out/loss-receiver.json" >/dev/null \
    2>"$out/loss-receiver.err" || echo "receiver ended with $?: $(cat "$out/loss-receiver.err")"
  wait "$watch" || true
  kill "$proxy"; wait "$proxy" 2>/dev/null || true
  local r=$out/loss-receiver.json
  echo "receiver: $(field "$r" framesReceived) frames received, $(field "$r" framesDecoded) decoded," \
    "$(field "$r" receivedFps) fps; video datagrams lost $(field "$r" videoDatagramsLost) of" \
    "$(( $(field "$r" videoDatagramsReceived) + $(field "$r" videoDatagramsLost) ))" \
    "($(field "$r" videoLossPercent) %); superseded $(field "$r" framesSuperseded);" \
    "key frames $(field "$r" keyFramesReceived); key-frame requests $(field "$r" keyFrameRequests)"
  echo "engine: $(grep -c 'Forced IDR' "$out/engine.out") forced key frames" \
    "($(grep -c 'lossReport=1' "$out/engine.out") for loss reports)," \
    "$(grep -c 'Adaptive bitrate reduced' "$out/engine.out") steps down," \
    "$(grep -c 'Adaptive bitrate increased' "$out/engine.out") up"
  cat "$out/watch.out"
  echo "proxy: $(tail -1 "$out/proxy.out")"
  cleanup
}

scenario_connect_load() {
  echo "=== connect-load: 2000 idle and 200 trickling connections, a receiver every 2 s"
  start_engine
  "$bin/zel-hostile-load" connect --status "$STATUS" --idle 2000 --trickle 200 --attempts 30 \
    | tee "$out/connect.out" | tail -3 || true
  echo "engine errors reported: $(wc -l <"$out/engine.err")," \
    "status file still written: $(field "$STATUS" state)"
  cleanup
}

scenario_flood() {
  echo "=== flood: 200 000 junk datagrams a second for 10 s at the engine's UDP sockets"
  start_engine
  "$bin/zel-hostile-load" flood --status "$STATUS" --engine-pid "$ENGINE_PID" --rate 200000 \
    --seconds 10 | tee "$out/flood.out"
  echo "injected input: $(grep -c 'Remote input channel active' "$out/engine.out") announcements" \
    "(0 expected)"
  cleanup
}

scenario_frozen_tcp() {
  echo "=== frozen-tcp: a TCP-carrier receiver stopped mid-stream"
  start_engine
  "$bin/zel-receiver" --tcp --no-decode --duration 120 >/dev/null 2>&1 &
  local receiver=$!
  pids+=("$receiver")
  sleep 3
  kill -STOP "$receiver"
  local t0 t1
  t0=$(date +%s.%N)
  for _ in $(seq 1200); do grep -q '"state":"ready"' "$STATUS" && break; sleep 0.05; done
  t1=$(date +%s.%N)
  echo "frozen TCP receiver: engine ready again after $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }') s" \
    "(its socket buffers filled, then the 10 s send timeout)"
  kill -CONT "$receiver" 2>/dev/null || true
  "$bin/zel-receiver" --duration 1 --no-decode >/dev/null && echo "the next receiver was served"
  cleanup
}

scenario_control_file() {
  echo "=== control-file: 60 s of junk control files while streaming"
  start_engine --control-file "$out/control.json"
  "$bin/zel-hostile-load" control-file --status "$STATUS" --control "$out/control.json" \
    --seconds 60 | tee "$out/control.out" || true
  cleanup
}

scenario_control_service() {
  echo "=== control-service: 200 000 junk datagrams a second for 10 s and TCP junk at the host"
  local home=$out/host-home
  rm -rf "$home"
  mkdir -p "$home"
  XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data LANG=C "$bin/zel-stream-host" serve \
    >"$out/serve.out" 2>"$out/serve.err" &
  local host=$!
  pids+=("$host")
  for _ in $(seq 100); do grep -q "Control service on port" "$out/serve.out" && break; sleep 0.05; done
  "$bin/zel-hostile-load" control --host-pid "$host" --rate 200000 --seconds 10 --silent 300 \
    --trickle 100 --oversized 8 | tee "$out/control-service.out" || true
  kill -INT "$host"
  wait "$host" && echo "the host ended cleanly" || echo "the host ended with $?"
  pids=()
  cleanup
}

for s in "${scenarios[@]}"; do
  case "$s" in
    loss) scenario_loss ;;
    connect-load) scenario_connect_load ;;
    flood) scenario_flood ;;
    frozen-tcp) scenario_frozen_tcp ;;
    control-file) scenario_control_file ;;
    control-service) scenario_control_service ;;
    *) echo "unknown scenario $s" >&2; exit 2 ;;
  esac
done
