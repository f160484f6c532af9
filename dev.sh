#!/usr/bin/env bash
# One entry point for developers and CI.
#   ./dev.sh test [ctest args]   install what is missing, build, run every test under Wine
#   ./dev.sh build               install what is missing and build
#   ./dev.sh demo                run the assistant against the workbench simulator
#   ./dev.sh shell [command]     a shell (or one command) in the prepared environment: Xvfb,
#                                the Wine prefix, the OCR service and a fresh cloud fake
#   ./dev.sh bench               build and run the benchmark programs
#   ./dev.sh format [--check] [files]  format the tracked C++ sources (or the files) with
#                                clang-format; --check only lists the files that would change
# Environment: LMJ_BUILD (build folder, default "build"), LMJ_JOBS (parallel jobs),
#   LMJ_OCR_SERVICE_ARGS (extra options for the OCR service, e.g. "--dump /tmp/pictures"),
#   LMJ_BENCH (run only the benchmark of that name with `bench`, e.g. "idle").
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${LMJ_BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
JOBS="${LMJ_JOBS:-$(nproc)}"
# Paths inside the checkout count as relative for ccache: a fresh clone or another worktree
# finds what an earlier build compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export WINEPREFIX="$BUILD/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

PACKAGES=(cmake ninja-build ccache python3 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev googletest wine wine64 xvfb x11-utils imagemagick tesseract-ocr
  tesseract-ocr-chi-sim fonts-wqy-microhei fonts-dejavu-core libtesseract-dev libcpp-httplib-dev nlohmann-json3-dev g++)

log() { printf '[dev] %s\n' "$*" >&2; }

# ensure_packages [package...]: the project's packages, or the ones named.
ensure_packages() {
  local missing=()
  local p
  (($#)) || set -- "${PACKAGES[@]}"
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

configure() {
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-posix.cmake" >/dev/null
  fi
}

# build [target...]: everything, or only the targets named (the host tools always).
build() {
  configure
  cmake --build "$BUILD" -j "$JOBS" ${1:+--target "$@"}
  build_host_tools
}

# What the demo and a shell by hand run: the assistant, the simulator, the OCR stand-in and
# e2e_ctl (it ends the assistant and keeps the session's desktop process).
DEMO_TARGETS=(LmjCsAssistant workbench_sim lmj_ocr_standin e2e_ctl)

# ---- host-side tools (native Linux programs the tests talk to) -------------------------
build_host_tools() {
  cmake -S "$ROOT/tools/ocr_service" -B "$BUILD/host/ocr_service" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD/host/ocr_service" -j "$JOBS"
}

# ---- the Wine prefix --------------------------------------------------------------------
# Bump when setup_prefix changes: an older prepared prefix is then made anew.
PREFIX_VERSION=5

setup_prefix() {
  if [ "$(cat "$WINEPREFIX/.lmj-ready" 2>/dev/null)" = "$PREFIX_VERSION" ]; then
    return
  fi
  log "creating Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
  local reg="$BUILD/prefix-setup.reg"
  {
    echo 'REGEDIT4'
    echo
    echo '[HKEY_CURRENT_USER\Software\Wine\WineDbg]'
    echo '"ShowCrashDialog"=dword:00000000'
    echo
    echo '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]'
    for f in "Microsoft YaHei" "SimSun" "NSimSun" "SimHei"; do
      echo "\"$f\"=\"WenQuanYi Micro Hei\""
    done
    # The windows' fixed-pitch font: Windows falls back to a CJK font for its Chinese text.
    echo '"Consolas"="WenQuanYi Micro Hei Mono"'
    # No window manager runs on the Xvfb, and Wine waits about 2 s for one whenever a managed
    # window is hidden: the assistant's exit waited twice (its window, and its tray icon's in
    # explorer). Their windows are left unmanaged, as on Windows nothing waits there. The
    # simulator's full-screen window stays managed (unmanaged, Wine pins the cursor to it).
    local app
    for app in LmjCsAssistant.exe explorer.exe; do
      echo
      echo "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\$app\\X11 Driver]"
      echo '"Managed"="N"'
    done
  } >"$reg"
  wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1
  # The windows ask for the face by its Chinese name; a REGEDIT4 file cannot carry it, a
  # UTF-16 one can.
  local ureg="$BUILD/prefix-setup-cjk.reg"
  { printf '\xff\xfe'
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"微软雅黑"="WenQuanYi Micro Hei"\r\n' |
      iconv -f UTF-8 -t UTF-16LE
  } >"$ureg"
  wine regedit /S "$(winepath -w "$ureg")" >/dev/null 2>&1
  # CJK glyphs for the UI fonts Wine would otherwise draw as boxes.
  local f
  for f in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI" "Arial"; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v "$f" /t REG_MULTI_SZ /d "wqy-microhei.ttc,WenQuanYi Micro Hei" /f >/dev/null 2>&1
  done
  # Symbols the CJK font lacks (❚, ⚠) come from DejaVu Sans, as Windows falls back to its
  # symbol font.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v "WenQuanYi Micro Hei" /t REG_MULTI_SZ /d "DejaVuSans.ttf,DejaVu Sans" /f >/dev/null 2>&1
  local ttc=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
  if [ -f "$ttc" ]; then
    ln -sf "$ttc" "$WINEPREFIX/drive_c/windows/Fonts/wqy-microhei.ttc"
  fi
  wineserver -k || true
  wineserver -w || true
  echo "$PREFIX_VERSION" >"$WINEPREFIX/.lmj-ready"
}

# Test components registered in the prefix (the OCR stand-in's runtime classes).
register_test_components() {
  # The OCR stand-in: Wine activates a runtime class listed under ActivatableClassId by
  # loading its DllPath and calling DllGetActivationFactory.
  local dll="$BUILD/tests/ocr_standin/lmj_ocr_standin.dll"
  if [ ! -f "$dll" ]; then
    log "no OCR stand-in built ($dll): OCR tests will fail to start the recogniser"
    return
  fi
  # Windows paths by hand (Z: is the Unix root): winepath would leave a wineserver running.
  local win="Z:${dll//\//\\}"
  local esc="${win//\\/\\\\}"
  # Already there for all four classes (the prefix's registry file, read while no server runs)?
  if [ "$(grep -cF "\"DllPath\"=\"$esc\"" "$WINEPREFIX/system.reg" 2>/dev/null)" -ge 4 ]; then
    return
  fi
  local reg="$BUILD/ocr-standin.reg"
  {
    echo 'REGEDIT4'
    local cls
    for cls in Windows.Media.Ocr.OcrEngine Windows.Globalization.Language \
               Windows.Graphics.Imaging.SoftwareBitmap Windows.Storage.Streams.DataWriter; do
      echo
      echo "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\$cls]"
      echo "\"DllPath\"=\"$esc\""
      echo '"ActivationType"=dword:00000000'
      echo '"Threading"=dword:00000000'
    done
  } >"$reg"
  log "registering the OCR stand-in in the prefix"
  wine regedit /S "Z:${reg//\//\\}" >/dev/null 2>&1 </dev/null
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w || true
}

# ---- services the tests need, started here and stopped on exit ---------------------------
# shellcheck source=tests/slots/services.sh
. "$ROOT/tests/slots/services.sh"

XVFB_PID=""
start_xvfb() {
  if ! lmj_start_display 1920x1080x24; then
    log "could not start Xvfb"
    exit 1
  fi
  XVFB_PID=$LMJ_STARTED_PID
  export DISPLAY="$LMJ_STARTED"
  log "Xvfb on $DISPLAY"
}

# The native OCR service behind the OCR stand-in, on a free loopback port that the stand-in
# learns from LMJ_OCR_PORT. stop_services ends it.
OCR_SERVICE_PID=""
start_services() {
  local exe="$BUILD/host/ocr_service/lmj_ocr_service"
  if [ ! -x "$exe" ]; then
    log "no OCR service built ($exe): OCR recognition will fail"
    return
  fi
  if ! lmj_start_ocr_service "$exe" "$BUILD/ocr_service.log"; then
    log "could not start the OCR service (see $BUILD/ocr_service.log): OCR recognition will fail"
    return
  fi
  OCR_SERVICE_PID=$LMJ_STARTED_PID
  export LMJ_OCR_PORT="$LMJ_STARTED"
  log "OCR service on 127.0.0.1:$LMJ_OCR_PORT"
}

stop_services() {
  if [ -n "${OCR_SERVICE_PID:-}" ]; then
    kill "$OCR_SERVICE_PID" 2>/dev/null
    wait "$OCR_SERVICE_PID" 2>/dev/null
    OCR_SERVICE_PID=""
  fi
  stop_cloud_fake
}

# A cloud and LLM fake of this session's own on a free port (LMJ_FAKE_PORT); ctest starts its
# own as a fixture. stop_services ends it.
CLOUD_FAKE_PIDFILE=""
start_cloud_fake() {
  CLOUD_FAKE_PIDFILE="$BUILD/dev-cloud-fake.pid"
  if ! lmj_start_cloud_fake "$ROOT/tests/sim/cloud_fake/cloud_fake.py" "$CLOUD_FAKE_PIDFILE"; then
    log "could not start the cloud fake"
    exit 1
  fi
  export LMJ_FAKE_PORT="$LMJ_STARTED"
  log "cloud fake on 127.0.0.1:$LMJ_FAKE_PORT"
}

stop_cloud_fake() {
  if [ -n "$CLOUD_FAKE_PIDFILE" ]; then
    python3 "$ROOT/tests/sim/cloud_fake/cloud_fake.py" --stop --pidfile "$CLOUD_FAKE_PIDFILE" >/dev/null 2>&1
    CLOUD_FAKE_PIDFILE=""
  fi
}

# The desktop slots the windowed tests run on side by side (tests/slots/slots.sh).
SLOTS_STARTED=0
start_slots() {
  local count="$1"
  ((count > 0)) || return 0
  SLOTS_STARTED=1
  local began=$SECONDS
  if ! bash "$ROOT/tests/slots/slots.sh" start "$BUILD" "$count"; then
    log "could not start the desktop slots"
    exit 1
  fi
  log "$count desktop slots ready in $((SECONDS - began)) s"
}

cleanup() {
  set +e
  if ((SLOTS_STARTED)); then
    bash "$ROOT/tests/slots/slots.sh" stop "$BUILD"
  fi
  stop_services
  wineserver -k >/dev/null 2>&1
  # A pristine prefix that windowed tests made outside the slots (ctest by hand).
  if [ -d "$BUILD/setup-test-prefix" ]; then
    bash "$ROOT/tests/setup/private_prefix.sh" destroy "$BUILD/setup-test-prefix" >/dev/null 2>&1
  fi
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
}

# Xvfb, the prepared prefix, a persistent wineserver and the test services.
start_environment() {
  trap cleanup EXIT
  start_xvfb
  setup_prefix
  register_test_components
  wineserver -p >/dev/null 2>&1 </dev/null
  # The first Wine process of a server session starts the prefix's system processes
  # (services, explorer, ...). Start them here with their output going nowhere: started from
  # a test they would inherit ctest's pipe and keep it open until the test times out.
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  # Likewise the desktop process that the first window of a session starts: started by a test,
  # it would hold that test's output pipe (ctest then waits minutes for the test to end). A
  # window kept for the whole run starts it here, with its output going nowhere.
  local keeper="$BUILD/tests/e2e/e2e_ctl.exe"
  if [ -f "$keeper" ]; then
    wine "$keeper" hold >/dev/null 2>&1 </dev/null &
  fi
  start_services
}

cmd_test() {
  local began=$SECONDS
  ensure_packages
  build
  start_environment
  cd "$BUILD"
  # The windowed tests (label "live") run side by side, one per desktop slot: as many slots as
  # jobs, at least two, and no more than there are windowed tests among those asked for.
  local windowed slots
  windowed=$(ctest -N -L live "$@" 2>/dev/null | sed -n 's/^Total Tests: //p')
  slots=$((JOBS > 2 ? JOBS : 2))
  ((slots <= ${windowed:-0})) || slots=${windowed:-0}
  start_slots "$slots"
  # A test that fails is run once more: rarely a Wine process fails to start at all (no output,
  # a few ms). A real fault fails twice; ctest still lists every first failure in its output,
  # and the summary below names the entries that needed the second run.
  local out="$BUILD/ctest-output.log" status=0 spec=()
  ((slots == 0)) || spec=(--resource-spec-file "$BUILD/slots/resources.json")
  set +e
  ctest --output-on-failure --timeout 600 --repeat until-pass:2 -j "$JOBS" "${spec[@]}" "$@" 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  set -e
  python3 "$ROOT/tools/ctest_summary.py" "$out" --whole $((SECONDS - began)) >&2 || true
  return "$status"
}

cmd_bench() {
  ensure_packages
  build
  cmake --build "$BUILD" --target benches -j "$JOBS"
  start_environment
  local b
  local only="${LMJ_BENCH:-*}"
  for b in "$BUILD"/bench/${only}_bench.exe; do
    [ -e "$b" ] || continue
    log "$(basename "$b")"
    wine "$b" "$@"
  done
  # Benchmarks of the whole assistant against the simulator and a cloud fake of their own.
  start_cloud_fake
  for b in "$ROOT"/bench/${only}_bench.py; do
    [ -e "$b" ] || continue
    log "$(basename "$b")"
    LMJ_BUILD_DIR="$BUILD" PYTHONDONTWRITEBYTECODE=1 python3 "$b" || true
  done
}

cmd_demo() {
  ensure_packages
  build "${DEMO_TARGETS[@]}"
  start_environment
  # The scenario, its checks and its output folder: tests/e2e/demo.py.
  LMJ_BUILD_DIR="$BUILD" PYTHONDONTWRITEBYTECODE=1 python3 "$ROOT/tests/e2e/demo.py" --out "$BUILD/demo" "$@"
}

# A shell in the environment the tests and the demo run in, for starting one program by hand
# (or the command given, run there). Everything it started ends when it exits.
cmd_shell() {
  ensure_packages
  build "${DEMO_TARGETS[@]}"
  start_environment
  start_cloud_fake
  # A folder with the assistant and a config.json that points it at this session's fake.
  local by_hand="$BUILD/by_hand"
  mkdir -p "$by_hand"
  cp -f "$BUILD/src/shell/LmjCsAssistant.exe" "$by_hand/"
  cat >"$by_hand/config.json" <<JSON
{
  "base_url": "http://127.0.0.1:$LMJ_FAKE_PORT/v1",
  "api_key": "sk-test",
  "yorin": {"base_url": "http://127.0.0.1:$LMJ_FAKE_PORT", "app_id": "demo_app",
            "app_secret": "demo-secret", "channel_id": "demo", "sign_mode": "auto"}
}
JSON
  export LMJ_BUILD_DIR="$BUILD"
  if (($#)); then
    "$@"
    return
  fi
  cat >&2 <<HELP
[dev] DISPLAY=$DISPLAY WINEPREFIX=$WINEPREFIX LMJ_OCR_PORT=${LMJ_OCR_PORT:-} LMJ_FAKE_PORT=$LMJ_FAKE_PORT
[dev] for example:
  wine $BUILD/tests/sim/workbench_sim.exe --log /tmp/sim-events.log &
  wine $BUILD/tests/sim/workbench_sim.exe --send "buyer c1 这个有白色的吗？"
  wine $by_hand/LmjCsAssistant.exe --noelevate &      (config.json there uses the fake)
  curl -s 127.0.0.1:$LMJ_FAKE_PORT/_fake/ping
  import -window root /tmp/desktop.png                  (a screenshot of the virtual display)
[dev] exit the shell to stop everything
HELP
  PS1='[lmj] \w\$ ' bash --norc -i
}

# format [--check] [files]: the tracked C++ sources (or the files named) in the house style of
# the root .clang-format; --check changes nothing and lists the files that would change.
cmd_format() {
  ensure_packages clang-format
  cd "$ROOT"
  local check=0
  if [ "${1:-}" = "--check" ]; then
    check=1
    shift
  fi
  local files=()
  if (($#)); then
    files=("$@")
  else
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
  fi
  if ((!check)); then
    clang-format -i --style=file "${files[@]}"
    return
  fi
  local f n=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
      echo "$f"
      n=$((n + 1))
    fi
  done
  log "$n of ${#files[@]} files would change"
  ((n == 0))
}

case "${1:-}" in
  test) shift; cmd_test "$@" ;;
  build) shift; ensure_packages; build ;;
  bench) shift; cmd_bench "$@" ;;
  demo) shift; cmd_demo "$@" ;;
  shell) shift; cmd_shell "$@" ;;
  format) shift; cmd_format "$@" ;;
  *) echo "usage: ./dev.sh test|build|demo|shell|bench|format [args]" >&2; exit 2 ;;
esac
