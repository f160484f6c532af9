#!/usr/bin/env bash
# The windows at one DPI, as a merchant's high-DPI monitor shows them: the DPI layout tests
# (live_shell, DpiLayout.*) run in a private Wine prefix whose LogPixels is set to that DPI, on
# a virtual screen of their own that is large enough for the biggest window at 192 DPI. The run
# checks that the program took the DPI and that no text is cut off, and leaves screenshots in
# <build>/screens/dpi<N>/ (BMP, and PNG where ImageMagick is there). One ctest entry per DPI, so
# the three run side by side.
#   dpi_screens.sh <build folder> <prepared shared prefix> <live_shell.exe> <dpi>
set -euo pipefail
build="$1"
shared="$2"
tests="$3"
dpi="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../slots/services.sh
. "$here/../slots/services.sh"
prefix="$build/dpi-test-prefix-$dpi"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

xvfb_pid=""
cleanup() {
  set +e
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT

bash "$here/../setup/private_prefix.sh" create "$prefix" "$shared"
lmj_start_display 3840x2160x24 || { echo "no display for the DPI run" >&2; exit 1; }
xvfb_pid=$LMJ_STARTED_PID
export DISPLAY="$LMJ_STARTED"

hex=$(printf '%08x' "$dpi")
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' /v LogPixels \
  /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
# The system processes of the session above took the old DPI: a new session, whose system
# processes start here (started by the test they would hold its output open).
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
out="$build/screens/dpi$dpi"
rm -rf "$out"
mkdir -p "$out"
echo "---- $dpi DPI (LogPixels=0x$hex) -> $out"
failed=0
if ! LMJ_EXPECT_DPI="$dpi" LMJ_SCREENS_DIR="Z:${out//\//\\}" wine "$tests" --gtest_filter='DpiLayout.*' </dev/null; then
  failed=1
fi
if command -v convert >/dev/null 2>&1; then
  for bmp in "$out"/*.bmp; do
    [ -e "$bmp" ] && convert "$bmp" "${bmp%.bmp}.png" 2>/dev/null || true
  done
fi
exit "$failed"
