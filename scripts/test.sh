#!/usr/bin/env bash
# Builds and runs every test: Linux natively, Linux under ASan+UBSan (the
# whole suite, end-to-end tests included), Windows cross-built and run under
# Wine. Pick presets with
# ZEL_TEST_PRESETS="linux windows". Exits non-zero when anything fails.
# Runs as root: apt-get installs the dependencies, and the tests run in a
# network namespace of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ -z "${ZEL_TEST_NETNS:-}" ]; then
  bash scripts/deps.sh >/dev/null
  # Everything after this runs in a network namespace of its own: the tests'
  # ports never meet another run's, and no datagram of theirs (discovery
  # probes included) can leave the machine.
  netns=(unshare -n)
  unshare -n true 2>/dev/null || netns=(unshare -rn)
  if ! "${netns[@]}" true 2>/dev/null; then
    echo "scripts/test.sh needs a private network namespace (unshare -n as root)" >&2
    exit 1
  fi
  exec "${netns[@]}" env ZEL_TEST_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
# shellcheck source=scripts/reserve-ports.sh
source scripts/reserve-ports.sh
reserve_product_ports

presets=${ZEL_TEST_PRESETS:-"linux linux-asan windows"}
jobs=$(nproc)
failed=()

echo "=== formatting"
bash scripts/check-format.sh || failed+=(formatting)

for preset in $presets; do
  echo "=== $preset: configure and build"
  if [ ! -f "build/$preset/CMakeCache.txt" ]; then cmake --preset "$preset" >/dev/null; fi
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  if [ "$preset" = windows ]; then
    # The Windows receiver API tests use the Linux reference receiver as their TV.
    if [ ! -x build/linux/bin/zel-receiver ]; then
      [ -f build/linux/CMakeCache.txt ] || cmake --preset linux >/dev/null
      cmake --build --preset linux -j "$jobs" --target zel-receiver
    fi
    # shellcheck source=scripts/wine-env.sh
    source scripts/wine-env.sh
    wine_env_start "$root/build/windows"
    trap wine_env_stop EXIT
    ctest --preset windows -j "$jobs" || failed+=("$preset")
    wine_env_stop
    trap - EXIT
  else
    ctest --preset "$preset" -j "$jobs" || failed+=("$preset")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test presets passed: $presets"
