#!/usr/bin/env bash
# Desktop slots: the windowed tests (the live GoogleTest entries, the end-to-end scenarios, the
# setup runs) run side by side, each on a desktop of its own, so two of them never share a
# display, a clipboard, the focus or a Wine server. A slot is
#   - an Xvfb display (1920x1080, as the tests expect),
#   - a copy of the prepared Wine prefix with its own persistent wineserver, whose system
#     processes and desktop process were started here with their output going nowhere (started
#     by a test they would hold its output pipe open),
#   - an OCR service and a cloud and LLM fake on ports of its own.
# ctest hands each windowed test one free slot through its resource file (the tests
# ask for RESOURCE_GROUPS "desktop:1"; dev.sh passes <build>/slots/resources.json); "run" turns
# the slot ctest chose into the variables the tests read.
#
#   slots.sh start <build> <count>   starts that many slots in parallel and writes the resource
#                                    file; <build>/wineprefix must be prepared (dev.sh does)
#   slots.sh stop <build>            ends everything the slots started and removes them
#   slots.sh run <build> [--pristine] <command> [args...]
#       runs the command in its slot (CTEST_RESOURCE_GROUP_0_DESKTOP, "id:<n>,slots:1") with
#       DISPLAY, WINEPREFIX, LMJ_OCR_PORT and LMJ_FAKE_PORT of that slot. --pristine: in a
#       second prefix of the slot that only such tests use (the setup runs install, uninstall
#       and write shortcuts; made on the slot's first such test). Without a slot (ctest run
#       without the resource file, e.g. by hand in `./dev.sh shell`) it runs in the environment
#       given and the build's prefix, one windowed test at a time. Listing GoogleTest tests
#       (--gtest_list_tests) always runs in the build's prefix, outside any slot.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
private_prefix="$here/../setup/private_prefix.sh"
action="${1:-}"
build="${2:-}"
[ -z "$build" ] || build="$(cd "$build" && pwd)"
[ -n "$build" ] || { echo "usage: $0 start|stop|run <build> ..." >&2; exit 2; }
slots="$build/slots"
shared_prefix="$build/wineprefix"
keeper="$build/tests/e2e/e2e_ctl.exe"

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# ---- start and stop ------------------------------------------------------------------------

# One slot, in <slots>/<n>: what it started is written to files there as it goes, so "stop"
# finds everything even when the start failed half-way. The env file comes last.
start_slot() {
  local n="$1" dir="$slots/$1"
  # shellcheck source=services.sh
  . "$here/services.sh"
  mkdir -p "$dir"
  lmj_start_display 1920x1080x24 || { echo "slot $n: no display" >&2; return 1; }
  echo "$LMJ_STARTED_PID" >"$dir/xvfb.pid"
  local display="$LMJ_STARTED"
  DISPLAY="$display" bash "$private_prefix" create "$dir/prefix" "$shared_prefix" "$keeper"
  lmj_start_ocr_service "$build/host/ocr_service/lmj_ocr_service" "$dir/ocr_service.log" ||
    { echo "slot $n: the OCR service did not start (see $dir/ocr_service.log)" >&2; return 1; }
  echo "$LMJ_STARTED_PID" >"$dir/ocr_service.pid"
  local ocr_port="$LMJ_STARTED"
  lmj_start_cloud_fake "$here/../sim/cloud_fake/cloud_fake.py" "$dir/cloud_fake.pid" ||
    { echo "slot $n: the cloud fake did not start" >&2; return 1; }
  local fake_port="$LMJ_STARTED"
  cat >"$dir/env.tmp" <<ENV
export LMJ_SLOT=$n
export DISPLAY=$display
export WINEPREFIX=$dir/prefix
export LMJ_OCR_PORT=$ocr_port
export LMJ_FAKE_PORT=$fake_port
ENV
  mv "$dir/env.tmp" "$dir/env"
}

start() {
  local count="$1" n
  stop
  mkdir -p "$slots"
  local pids=()
  for n in $(seq 0 $((count - 1))); do
    start_slot "$n" &
    pids+=($!)
  done
  local failed=0 pid
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
  ((failed == 0)) || return 1
  {
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"desktop": ['
    for n in $(seq 0 $((count - 1))); do
      ((n == 0)) || printf ', '
      printf '{"id": "%d", "slots": 1}' "$n"
    done
    printf ']}]}\n'
  } >"$slots/resources.json"
}

stop() {
  [ -d "$slots" ] || return 0
  local dir prefix pidfile
  for dir in "$slots"/*/; do
    [ -d "$dir" ] || continue
    for prefix in "$dir"prefix "$dir"pristine; do
      [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    done
    for pidfile in "$dir"xvfb.pid "$dir"ocr_service.pid; do
      [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    done
    if [ -f "$dir"cloud_fake.pid ]; then
      python3 "$here/../sim/cloud_fake/cloud_fake.py" --stop --pidfile "$dir"cloud_fake.pid >/dev/null 2>&1 || true
    fi
  done
  for dir in "$slots"/*/; do
    for prefix in "$dir"prefix "$dir"pristine; do
      [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
    done
  done
  rm -rf "$slots"
}

# ---- run -----------------------------------------------------------------------------------

# A pristine prefix at that path, with its server and desktop process running (on first use).
pristine_prefix() {
  local prefix="$1"
  [ -f "$prefix/.lmj-private" ] && return 0
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d" \
    bash "$private_prefix" create "$prefix" "$shared_prefix" "$keeper"
  touch "$prefix/.lmj-private"
}

run() {
  local args=("$@") pristine=0
  if [ "${1:-}" = "--pristine" ]; then
    pristine=1
    shift
    # Installs make no menu entries on the host.
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
  fi
  case " $* " in
    *" --gtest_list_tests "*)
      export WINEPREFIX="$shared_prefix"
      exec "$@"
      ;;
  esac
  local group="${CTEST_RESOURCE_GROUP_0_DESKTOP:-}" private
  if [ -n "$group" ]; then
    local id="${group#id:}"
    id="${id%%,*}"
    # shellcheck disable=SC1090
    . "$slots/$id/env"
    private="$slots/$id/pristine"
  elif [ -z "${LMJ_DESKTOP_LOCKED:-}" ]; then
    # No slot: the one desktop of this environment, one windowed test at a time (the lock is
    # held by flock itself, not by whatever the test leaves running).
    export LMJ_DESKTOP_LOCKED=1
    exec flock -o "$build/desktop.lock" bash "${BASH_SOURCE[0]}" run "$build" "${args[@]}"
  else
    export WINEPREFIX="$shared_prefix"
    private="$build/setup-test-prefix"
  fi
  if ((pristine)); then
    pristine_prefix "$private"
    export WINEPREFIX="$private"
  fi
  exec "$@"
}

case "$action" in
  start) start "${3:?count}" ;;
  stop) stop ;;
  run) shift 2; run "$@" ;;
  *) echo "usage: $0 start|stop|run <build> ..." >&2; exit 2 ;;
esac
