#!/usr/bin/env bash
# A Wine prefix of its own for tests that must not share one: each desktop slot's prefix and its
# pristine prefix for the setup runs (tests/slots/slots.sh), and the DPI runs' prefixes.
#   private_prefix.sh create <private prefix> <prepared shared prefix> [<keeper exe>]
#   private_prefix.sh destroy <private prefix>
# "create" copies the prepared prefix (fonts and settings already in place; a new prefix costs
# far longer) and turns the user folders that Wine links to the host's home (Desktop and the
# like) into plain folders, so shortcuts land inside the prefix. Wine's own programs and
# libraries (about 700 MB, never written to) are hard links to the shared prefix's; everything
# else (registry, users, program folders, settings files) is copied. Given a keeper, it then
# starts the prefix's server for the whole run, as dev.sh does for the shared prefix: its system
# processes and the desktop process (which the keeper's window starts) begin here with their
# output going nowhere, so no test's output pipe is held open by them, and no test pays for
# their start. It returns once the keeper's window exists. DISPLAY is the display the prefix's
# windows go to.
set -euo pipefail
action="$1"
prefix="$2"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# The copy: hard links for the libraries and programs under windows\, copies for the rest.
copy_prefix() {
  local from="$1" to="$2"
  # Tests running meanwhile keep writing and removing files in the shared prefix's temporary
  # folder: a file that vanished under the copy is no loss, any other failure is.
  local errors
  errors="$(mktemp)"
  if ! cp -a --link "$from" "$to" 2>"$errors"; then
    if grep -v "No such file or directory" "$errors" | grep -q .; then
      cat "$errors" >&2
      rm -f "$errors"
      exit 1
    fi
  fi
  rm -f "$errors"
  local file
  while IFS= read -r -d '' file; do
    cp -a "$file" "$file.copy"
    mv -f "$file.copy" "$file"
  done < <(find "$to" -type f -links +1 \( -path "$to/drive_c/windows/*" \) \
             -regextype posix-extended ! -iregex '.*\.(dll|exe|sys|drv|ocx|tlb|acm|cpl|ax|ds|nls|msstyles|mui|ttf|ttc|fon)' -print0)
  while IFS= read -r -d '' file; do
    cp -a "$file" "$file.copy"
    mv -f "$file.copy" "$file"
  done < <(find "$to" -type f -links +1 ! -path "$to/drive_c/windows/*" -print0)
}

case "$action" in
  create)
    shared="$3"
    keeper="${4:-}"
    if [ ! -f "$shared/system.reg" ]; then
      echo "no prepared prefix at $shared (run the tests through ./dev.sh test)" >&2
      exit 1
    fi
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
    copy_prefix "$shared" "$prefix"
    for home in "$prefix"/drive_c/users/*/; do
      for link in "$home"* "$home"AppData/Roaming/Microsoft/Windows/*; do
        if [ -L "$link" ] && [ -d "$link" ]; then
          rm -f "$link"
          mkdir -p "$link"
        fi
      done
    done
    # Without a keeper (the DPI runs, which set the DPI first) the copy is all.
    [ -n "$keeper" ] || exit 0
    export WINEPREFIX="$prefix"
    ready="$prefix/.keeper-ready"
    # Rarely a Wine process fails to start at all: then the session is begun once more. What
    # the keeper (and the desktop process it starts) says goes to keeper.log in the prefix.
    for attempt in 1 2; do
      wineserver -p >/dev/null 2>&1 </dev/null
      wine cmd /c exit >/dev/null 2>&1 </dev/null || true
      rm -f "$ready"
      (WINEDEBUG=-all,err+all wine "$keeper" hold "Z:${ready//\//\\}" </dev/null; echo "keeper ended: $?") \
        >>"$prefix/keeper.log" 2>&1 &
      for _ in $(seq 1 400); do
        [ -e "$ready" ] && exit 0
        sleep 0.05
      done
      echo "attempt $attempt: the desktop keeper did not start in 20 s" >>"$prefix/keeper.log"
      wineserver -k >/dev/null 2>&1 || true
      wineserver -w >/dev/null 2>&1 || true
    done
    echo "the desktop keeper did not start in $prefix (see $prefix/keeper.log)" >&2
    exit 1
    ;;
  destroy)
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
    rm -rf "$prefix"
    ;;
  *)
    echo "usage: $0 create|destroy <prefix> ..." >&2
    exit 2
    ;;
esac
