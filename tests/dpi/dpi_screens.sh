#!/usr/bin/env bash
# The windows at 96, 144 and 192 DPI, as a merchant's high-DPI monitor shows them: the DPI
# layout tests (live_shell, DpiLayout.*) run in a private Wine prefix whose LogPixels is set to
# each DPI in turn, on a virtual screen of their own that is large enough for the biggest
# window at 192 DPI. Each run checks that the program took the DPI and that no text is cut off,
# and leaves screenshots in <build>/screens/dpi<N>/ (BMP, and PNG where ImageMagick is there).
#   dpi_screens.sh <build folder> <prepared shared prefix> <live_shell.exe>
set -euo pipefail
build="$1"
shared="$2"
tests="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="$build/dpi-test-prefix"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

xvfb_pid=""
cleanup() {
  set +e
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT

bash "$here/../setup/private_prefix.sh" create "$prefix" "$shared"

for n in $(seq 150 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    Xvfb ":$n" -screen 0 3840x2160x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if [ -e "/tmp/.X11-unix/X$n" ]; then export DISPLAY=":$n"; break; fi
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
done
[ -n "$xvfb_pid" ] || { echo "no display for the DPI run" >&2; exit 1; }

failed=0
for dpi in 96 144 192; do
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  hex=$(printf '%08x' "$dpi")
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' /v LogPixels \
    /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  # The prefix's system processes start with the first program; started from here they would
  # hold the caller's output open.
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  out="$build/screens/dpi$dpi"
  rm -rf "$out"
  mkdir -p "$out"
  echo "---- $dpi DPI (LogPixels=0x$hex) -> $out"
  if ! LMJ_EXPECT_DPI="$dpi" LMJ_SCREENS_DIR="Z:${out//\//\\}" wine "$tests" --gtest_filter='DpiLayout.*' </dev/null; then
    failed=1
  fi
  if command -v convert >/dev/null 2>&1; then
    for bmp in "$out"/*.bmp; do
      [ -e "$bmp" ] && convert "$bmp" "${bmp%.bmp}.png" 2>/dev/null || true
    done
  fi
done
exit "$failed"
