#!/usr/bin/env bash
# The main job, the way a user casts: a reference receiver starts as a TV and
# shows its code, zel-stream-host finds it, pairs with that code and casts a
# virtual desktop (Xvfb with moving content) and a test tone (a private
# PulseAudio server) to it; the receiver streams for a few seconds, decodes
# picture and sound and saves a decoded frame. Its summary and the engine's
# last status are printed.
#
# The search broadcasts to every subnet, so everything runs in a private
# network namespace (the host's) and the receiver in a second one, joined by a
# veth pair on 10.213.1.0/24: no datagram leaves the machine. As root that is
# `unshare -n`, otherwise `unshare -rn` (an unprivileged user namespace).
# The host's settings live in the output folder, not in ~/.config.
# Everything started here is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${ZEL_RUN_OUT:-$PWD/build/run}

if [ "${ZEL_RUN_IN_NAMESPACE:-0}" != 1 ]; then
  bash scripts/deps.sh >/dev/null
  [ -f build/linux/CMakeCache.txt ] || cmake --preset linux >/dev/null
  cmake --build --preset linux --target zel-engine-host zel-receiver zel-test-pattern \
    zel-stream-host >/dev/null
  rm -rf "$out" && mkdir -p "$out"
  if [ "$(id -u)" = 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
  exec env ZEL_RUN_IN_NAMESPACE=1 ZEL_RUN_OUT="$out" "${ns[@]}" bash "$0" "$@"
fi

bin=$PWD/build/linux/bin
pids=()
# Stopped newest first, so the X server goes after its clients.
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT

# The receiver's namespace: held open by a sleeping process, joined with nsenter.
ip link set lo up
unshare -n sleep infinity &
tv_ns=$!
pids+=("$tv_ns")
for _ in $(seq 100); do
  [ "$(readlink "/proc/$tv_ns/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.02
done
in_tv() { nsenter -t "$tv_ns" -n "$@"; }
ip link add h1 type veth peer name r1 netns "$tv_ns"
ip addr add 10.213.1.1/24 dev h1
ip link set h1 up
in_tv ip link set lo up
in_tv ip addr add 10.213.1.2/24 dev r1
in_tv ip link set r1 up

export XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data"

# The PC's sound: a private PulseAudio server whose default output plays a
# 440 Hz tone, so the engine has something to capture and the receiver
# decodes audio too. Its files stay in the output folder.
pulse=$out/pulse
mkdir -p "$pulse"
HOME="$pulse" XDG_RUNTIME_DIR="$pulse" PULSE_RUNTIME_PATH="$pulse/runtime" \
  PULSE_STATE_PATH="$pulse/state" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --disable-shm=yes --use-pid-file=no --log-target=stderr \
  -L "module-null-sink sink_name=zel_run sink_properties=device.description=ZelRunOutput" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$pulse/native" \
  -L "module-sine sink=zel_run frequency=440" 2>"$pulse/server.log" &
pids+=($!)
export PULSE_SERVER="unix:$pulse/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl set-default-sink zel_run

for n in $(seq 60 90); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
Xvfb ":$n" -noreset -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$n"
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
# Moving content: four colour quadrants with a bouncing box and a sweeping bar.
"$bin/zel-test-pattern" --fps 60 >/dev/null &
pids+=($!)

echo "--- the TV: a reference receiver that streams 6 seconds once cast to"
in_tv "$bin/zel-receiver" --tv --name "Living room TV" --id reference-tv-1 --sessions 1 \
  --duration 6 --save-frame 60 --png "$out/frame.png" --json "$out/summary.json" \
  >"$out/receiver.out" 2>"$out/receiver.err" &
pids+=($!)
for _ in $(seq 100); do grep -q "serving as" "$out/receiver.err" 2>/dev/null && break; sleep 0.05; done
cat "$out/receiver.err"
code=$(sed -n 's/.*, code \([A-Z0-9]*\),.*/\1/p' "$out/receiver.err")

echo "--- zel-stream-host search"
"$bin/zel-stream-host" search || true
echo "--- zel-stream-host pair 10.213.1.2 $code   (the code the TV shows)"
"$bin/zel-stream-host" pair 10.213.1.2 "$code"
echo "--- zel-stream-host cast 10.213.1.2"
"$bin/zel-stream-host" cast 10.213.1.2
sleep 0.3
echo "--- the receiver's summary:"
cat "$out/summary.json"
echo "--- engine status after the session:"
cat "$out/data/zel-stream-host/zel-engine/status.json"; echo
echo "--- decoded frame saved as $out/frame.png"
