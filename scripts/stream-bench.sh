#!/usr/bin/env bash
# End-to-end streaming benchmark on a virtual 1080p desktop: the engine
# (X11 capture -> x264 ultrafast -> UDP) against ffmpeg (x11grab -> libx264
# ultrafast zerolatency -> MPEG-TS over UDP), same picture, size, rate and
# bitrate, one after the other, in two scenarios:
#   mostly-static  four colour quadrants with a bouncing box and a sweeping bar
#   full-motion    a textured field panning over the whole screen: every pixel
#                  changes every frame
# Prints each side's sustained frame rate, CPU use and latency figures per
# scenario, side by side, and the CPU ratio ours/ffmpeg. Aims: 60 fps held,
# CPU at most 0.65 of ffmpeg's, capture-to-sent p50 under 12 ms. Then the
# input figures at 30 and 60 fps: key press and pointer move from the
# receiver's send to the X event, the clock-ping round trip, and the floor
# (the same key injected straight through XTest).
#
#   scripts/stream-bench.sh [seconds]        (default 10, per run; four runs)
# Figures and logs go to build/stream-bench/. ZEL_BENCH_ENGINE names another
# engine binary to measure (an older build, to compare before and after).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
size=1920x1080
fps=60
mbps=20
out=$PWD/build/stream-bench
bin=$PWD/build/linux-release/bin
mkdir -p "$out"

bash scripts/deps.sh >/dev/null
[ -f build/linux-release/CMakeCache.txt ] || cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target zel-engine-host zel-receiver zel-test-pattern zel-ts-latency \
  zel-input-latency >/dev/null

pids=()
# Stopped newest first, so the X server goes after its clients.
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
}
trap cleanup EXIT

ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
now() { date +%s.%N; }
# CPU use of process $1 in % of one core over the middle of a run of
# $seconds: from 1 s after the start to 1 s before the end.
measure_cpu() {
  sleep 1
  local c0 t0 c1 t1
  c0=$(cpu_ticks "$1"); t0=$(now)
  sleep $((seconds - 2))
  c1=$(cpu_ticks "$1"); t1=$(now)
  awk -v c="$((c1 - c0))" -v hz="$ticks_per_second" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "%.1f", c / hz / (t1 - t0) * 100 }'
}
# p50 p95 p99 of the numbers on standard input.
percentiles() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a n/a n/a"; exit }
    split("50 95 99", p, " ")
    for (i = 1; i <= 3; i++) { k = int(p[i] / 100 * (NR - 1) + 0.5) + 1; printf "%.2f%s", v[k], (i < 3 ? " " : "\n") }
  }'
}
field() { grep -o "\"$2\":[^,}]*" "$1" | head -1 | cut -d: -f2 | tr -d '"'; }
latency_field() { grep -o "\"$2\":{[^}]*}" "$1" | grep -o "\"$3\":[0-9.]*" | cut -d: -f2; }

# An X server of its own with the scenario's picture on it.
start_desktop() { # pattern arguments...
  local n
  for n in $(seq 60 90); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
  Xvfb ":$n" -noreset -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  "$bin/zel-test-pattern" --fps "$fps" "$@" >/dev/null &
  pids+=($!)
  sleep 0.5
}

declare -A fig

run_engine() { # scenario
  local s=$1 dir="$out/$1"
  mkdir -p "$dir"
  rm -f "$dir/frames.log"
  ZEL_ENGINE_FRAME_LOG="$dir/frames.log" "${ZEL_BENCH_ENGINE:-$bin/zel-engine-host}" --fps "$fps" --bitrate-mbps "$mbps" \
    --status-file "$dir/status.json" >"$dir/engine.out" 2>"$dir/engine.err" &
  local engine=$!
  pids+=($engine)
  for _ in $(seq 200); do grep -q listening "$dir/engine.out" 2>/dev/null && break; sleep 0.05; done
  "$bin/zel-receiver" --duration "$seconds" --no-decode --json "$dir/ours.json" >/dev/null &
  local receiver=$!
  fig[$s,ours_cpu]=$(measure_cpu "$engine")
  wait "$receiver" || { echo "receiver failed:"; cat "$dir/ours.json" 2>/dev/null; exit 1; }
  kill "$engine" 2>/dev/null || true
  wait "$engine" 2>/dev/null || true
  fig[$s,ours_fps]=$(field "$dir/ours.json" receivedFps)
  fig[$s,ours_lost]=$(field "$dir/ours.json" videoDatagramsLost)
  fig[$s,ours_mbps]=$(awk '{ b += $4 } END { printf "%.1f", b * 8 / 1e6 / '"$seconds"' }' "$dir/frames.log")
  fig[$s,sent]=$(awk '{ print ($3 - $2) / 1000 }' "$dir/frames.log" | percentiles)
  fig[$s,ours_arrival]="$(latency_field "$dir/ours.json" arrivalLatencyMs p50) $(latency_field "$dir/ours.json" arrivalLatencyMs p95) $(latency_field "$dir/ours.json" arrivalLatencyMs p99)"
}

run_ffmpeg() { # scenario
  local s=$1 dir="$out/$1" port=50123
  "$bin/zel-ts-latency" "$port" "$((seconds + 3))" >"$dir/ffmpeg-latency.json" &
  local probe=$!
  sleep 0.3
  # The encoder keeps x11grab's capture timestamps (microsecond time base,
  # no shift), so each picture's PTS tells the probe when it was captured.
  ffmpeg -hide_banner -loglevel error -nostats -f x11grab -framerate "$fps" -video_size "$size" \
    -draw_mouse 0 -i "$DISPLAY" -frames:v $((seconds * fps)) -c:v libx264 -preset ultrafast \
    -tune zerolatency -b:v "${mbps}M" -maxrate "${mbps}M" -bufsize "$((mbps * 1000 / fps))k" \
    -pix_fmt yuv420p -enc_time_base 1/1000000 -copyts -muxdelay 0 -muxpreload 0 \
    -f mpegts "udp://127.0.0.1:$port?pkt_size=1316" 2>"$dir/ffmpeg.err" &
  local ffmpeg_pid=$!
  pids+=($ffmpeg_pid)
  fig[$s,ffmpeg_cpu]=$(measure_cpu "$ffmpeg_pid")
  wait "$ffmpeg_pid" || { echo "ffmpeg failed:"; cat "$dir/ffmpeg.err"; exit 1; }
  wait "$probe"
  fig[$s,ffmpeg_fps]=$(field "$dir/ffmpeg-latency.json" fps)
  fig[$s,ffmpeg_arrival]="$(latency_field "$dir/ffmpeg-latency.json" arrivalLatencyMs p50) $(latency_field "$dir/ffmpeg-latency.json" arrivalLatencyMs p95) $(latency_field "$dir/ffmpeg-latency.json" arrivalLatencyMs p99)"
}

scenarios=(mostly-static full-motion)
for s in "${scenarios[@]}"; do
  echo "== $s: $size@$fps, $mbps Mbps, $seconds s per run: engine, then ffmpeg"
  if [ "$s" = full-motion ]; then start_desktop --full-motion; else start_desktop; fi
  run_engine "$s"
  run_ffmpeg "$s"
  cleanup
done

row() { printf '%-36s %-24s %-24s\n' "$@"; }
echo
row "" "${scenarios[0]}" "${scenarios[1]}"
row "engine fps received" "${fig[mostly-static,ours_fps]} (lost ${fig[mostly-static,ours_lost]})" "${fig[full-motion,ours_fps]} (lost ${fig[full-motion,ours_lost]})"
row "ffmpeg fps received" "${fig[mostly-static,ffmpeg_fps]}" "${fig[full-motion,ffmpeg_fps]}"
row "engine CPU (% of one core)" "${fig[mostly-static,ours_cpu]}" "${fig[full-motion,ours_cpu]}"
row "ffmpeg CPU (% of one core)" "${fig[mostly-static,ffmpeg_cpu]}" "${fig[full-motion,ffmpeg_cpu]}"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { r = b > 0 ? a / b : 0; printf "%.2f (%s)", r, (r <= 0.65 ? "met" : "missed") }'; }
row "CPU ratio ours/ffmpeg (<=0.65)" "$(ratio "${fig[mostly-static,ours_cpu]}" "${fig[mostly-static,ffmpeg_cpu]}")" "$(ratio "${fig[full-motion,ours_cpu]}" "${fig[full-motion,ffmpeg_cpu]}")"
row "engine video Mbps sent" "${fig[mostly-static,ours_mbps]}" "${fig[full-motion,ours_mbps]}"
row "engine capture->sent p50/95/99" "${fig[mostly-static,sent]}" "${fig[full-motion,sent]}"
row "engine capture->arrival p50/95/99" "${fig[mostly-static,ours_arrival]}" "${fig[full-motion,ours_arrival]}"
row "ffmpeg capture->arrival p50/95/99" "${fig[mostly-static,ffmpeg_arrival]}" "${fig[full-motion,ffmpeg_arrival]}"
echo "(ffmpeg's capture->sent is not observable inside ffmpeg; on loopback it is about its arrival figure)"
aims() { awk -v fps="$1" -v s50="$2" 'BEGIN { printf "%s", (fps >= 59 && s50 < 12) ? "met" : "missed" }'; }
row "aims 60 fps and sent p50 < 12 ms" "$(aims "${fig[mostly-static,ours_fps]}" "${fig[mostly-static,sent]%% *}")" "$(aims "${fig[full-motion,ours_fps]}" "${fig[full-motion,sent]%% *}")"

echo
for rate in 30 60; do
  "$bin/zel-input-latency" --fps "$rate" --events 150 --engine "${ZEL_BENCH_ENGINE:-$bin/zel-engine-host}" \
    2>"$out/input-$rate.err" | tee "$out/input-$rate.txt"
done
