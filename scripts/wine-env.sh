# Sourced by scripts that run Windows programs under Wine. Gives the build
# folder its own Wine prefixes (a shared one, and one whose server the test
# programs using the engine's port get to themselves) and a private Xvfb
# display, keeps the shared Wine server warm for the many short test
# processes, and stops them all in wine_env_stop.
# Usage: source scripts/wine-env.sh; wine_env_start BUILD_DIR; ...; wine_env_stop

# Prepares a Wine prefix once: Wine's first start, and no crash dialog.
wine_prefix_prepare() {
  local prefix=$1
  if [ ! -f "$prefix/.zel-ready" ]; then
    mkdir -p "$prefix"
    WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX=$prefix wineserver -w
    # Without this a crashing program waits for a click on a dialog for ever.
    WINEPREFIX=$prefix wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
      /t REG_DWORD /d 0 /f >/dev/null 2>&1
    WINEPREFIX=$prefix wineserver -w
    touch "$prefix/.zel-ready"
  fi
}

wine_env_start() {
  local build_dir=$1
  export WINEPREFIX="$build_dir/wineprefix"
  # Test programs that use the engine's fixed port run one at a time, each
  # with a Wine server of its own in this prefix (tests/support/wine_run.sh):
  # Wine can keep a killed program's socket, listener included, for as long
  # as its server lives, and the next engine could not listen.
  export ZEL_WINE_PORT_PREFIX="$build_dir/wineprefix-port"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  # Wine creates a program's sockets in its server, so the server must be
  # this run's: one left by another run (in another network namespace) would
  # put our ports in its namespace, next to whatever listens there.
  wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$ZEL_WINE_PORT_PREFIX wineserver -k >/dev/null 2>&1 || true
  # A display number nobody uses, so parallel runs do not meet.
  local n
  for n in $(seq 91 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then break; fi
  done
  Xvfb ":$n" -noreset -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  ZEL_WINE_XVFB_PID=$!
  export DISPLAY=":$n"
  wine_prefix_prepare "$WINEPREFIX"
  wine_prefix_prepare "$ZEL_WINE_PORT_PREFIX"
  wineserver -p
  # Start Wine's own services now, with nothing of ours as their standard
  # handles: started later by a test program, they would inherit ctest's
  # output pipe and hold it open after the test ended.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine_env_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "${ZEL_WINE_PORT_PREFIX:-}" ]; then
    WINEPREFIX=$ZEL_WINE_PORT_PREFIX wineserver -k >/dev/null 2>&1 || true
  fi
  if [ -n "${ZEL_WINE_XVFB_PID:-}" ]; then
    kill "$ZEL_WINE_XVFB_PID" >/dev/null 2>&1 || true
    wait "$ZEL_WINE_XVFB_PID" 2>/dev/null || true
  fi
}
