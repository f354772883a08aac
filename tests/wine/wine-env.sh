# Shell helpers for running Windows programs under Wine on a private X display.
# Sourced by tests/wine/run and by later suites that drive tovik.exe:
#
#   . tests/wine/wine-env.sh
#   wine_env_start [--desktop]   # Xvfb (+ openbox and trayer), a fresh WINEPREFIX, a kept server
#   wine_map_wsl_share Ubuntu "$folder"     # \\wsl$\Ubuntu\... opens $folder/...
#   wine_run build-win/some_test.exe --gtest_brief=1
#   wine_env_stop                # also run on exit
#
# or the two halves of wine_env_start, as scripts/run uses them:
#   wine_env_display [--desktop]  # the display alone
#   wine_env_prefix DIR           # the prefix DIR (booted only when new), a kept server
#
# Exports DISPLAY, WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES and WINE_RUN_DIR (a temporary
# folder removed by wine_env_stop). Only processes these helpers started are ever
# stopped. Wine's menu builder is off: the Start menu entries that wineboot and
# installers make would otherwise become .desktop and menu files in the user's home.

WINE_ENV_PIDS=()

_wine_env_log() { echo "wine-env: $*" >&2; }

# wine_env_wait SECONDS COMMAND...: polls COMMAND until it succeeds.
wine_env_wait() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# The run's temporary folder, made once, and the clean-up on exit.
_wine_env_run_dir() {
  [ -z "${WINE_RUN_DIR:-}" ] || return 0
  WINE_RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tovik-wine.XXXXXX")
  export WINE_RUN_DIR
  trap wine_env_stop EXIT
  trap 'exit 130' INT TERM  # so that the EXIT trap cleans up after an interruption too
}

_wine_env_start_x() {
  local announced=$WINE_RUN_DIR/display
  # -displayfd: Xvfb picks a free display number and writes it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$announced" >/dev/null 2>&1 &
  WINE_ENV_PIDS+=($!)
  wine_env_wait 20 test -s "$announced" || { _wine_env_log "Xvfb did not start"; return 1; }
  export DISPLAY=":$(head -n 1 "$announced")"
  unset WAYLAND_DISPLAY
}

_wine_env_start_desktop() {
  openbox >/dev/null 2>&1 &
  WINE_ENV_PIDS+=($!)
  # A window manager that follows the EWMH announces itself on the root window.
  wine_env_wait 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    { _wine_env_log "openbox did not start"; return 1; }
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >/dev/null 2>&1 &
  WINE_ENV_PIDS+=($!)
  wine_env_wait 10 xdotool search --classname panel ||
    { _wine_env_log "trayer did not start"; return 1; }
}

# wine_env_display [--desktop]: a private display, with openbox and a trayer
# notification area when --desktop is given.
wine_env_display() {
  _wine_env_run_dir
  _wine_env_start_x || return 1
  if [ "${1:-}" = "--desktop" ]; then
    _wine_env_start_desktop || return 1
  fi
}

# wine_env_prefix DIR: DIR as the Wine prefix, booted when it is new, its server kept
# running.
wine_env_prefix() {
  _wine_env_run_dir
  export WINEPREFIX=$1
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES="winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
  mkdir -p "$WINEPREFIX"
  # Wine's server, and with it the clipboard Windows programs set, ends a few seconds
  # after the last Wine process; a persistent one keeps it while tests read it from X.
  # Started first, as a second server for the same prefix would not start.
  wineserver -p || { _wine_env_log "wineserver did not start"; return 1; }
  local start=$SECONDS
  WINE_ENV_BOOT_SECONDS=0
  [ ! -f "$WINEPREFIX/system.reg" ] || return 0
  # No Mono or Gecko: their installers would ask on screen, and no test needs them.
  WINEDLLOVERRIDES="mscoree,mshtml=;$WINEDLLOVERRIDES" wineboot -i \
    >"$WINE_RUN_DIR/wineboot.log" 2>&1 ||
    { _wine_env_log "wineboot failed:"; tail -n 20 "$WINE_RUN_DIR/wineboot.log" >&2; return 1; }
  WINE_ENV_BOOT_SECONDS=$((SECONDS - start))
}

# wine_env_start [--desktop]: a private display (with openbox and a trayer notification
# area when --desktop is given) and a new Wine prefix, its server kept running.
wine_env_start() {
  wine_env_display "$@" || return 1
  wine_env_prefix "$WINE_RUN_DIR/prefix"
}

# wine_map_wsl_share DISTRO FOLDER: \\wsl$\DISTRO\path opens FOLDER/path, as the
# distribution's share does on Windows.
wine_map_wsl_share() {
  local unc="$WINEPREFIX/dosdevices/unc/wsl\$"
  mkdir -p "$unc"
  ln -sfn "$(realpath "$2")" "$unc/$1"
}

# wine_run PROGRAM [ARGS...]: runs a Windows program; its exit code is the result. One
# that hangs is ended after WINE_RUN_TIMEOUT seconds (default 1200; 124 is then the
# result), so a suite reports it instead of holding the whole test run.
wine_run() {
  timeout --kill-after=20 "${WINE_RUN_TIMEOUT:-1200}" wine "$@"
  local status=$?
  [ "$status" -ne 124 ] || echo "wine_run: $(basename "$1") did not end within ${WINE_RUN_TIMEOUT:-1200} s" >&2
  return "$status"
}

# wine_clipboard TYPE: what the Wine clipboard offers X as TYPE (image/png, UTF8_STRING).
wine_clipboard() {
  xclip -selection clipboard -o -t "$1"
}

wine_env_stop() {
  trap - EXIT INT TERM
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  local pid
  for pid in "${WINE_ENV_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${WINE_ENV_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  WINE_ENV_PIDS=()
  [ -z "${WINE_RUN_DIR:-}" ] || rm -rf "$WINE_RUN_DIR"
  unset WINE_RUN_DIR WINEPREFIX
}
