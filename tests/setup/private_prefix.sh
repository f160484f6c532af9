#!/usr/bin/env bash
# A Wine prefix of the setup tests' own, so installs, shortcuts and registry values never
# reach the shared test prefix.
#   private_prefix.sh create <private prefix> <prepared shared prefix> [<keeper exe>]
#   private_prefix.sh run <private prefix> <prepared shared prefix> <exe> [args...]
#   private_prefix.sh destroy <private prefix>
# "create" copies the prepared prefix (fonts and settings already in place; a new prefix costs
# far longer) and turns the user folders that Wine links to the host's home (Desktop and the
# like) into plain folders, so shortcuts land inside the prefix. Given a keeper, it then starts
# the prefix's server for the whole run, as dev.sh does for the shared prefix: its system
# processes and the desktop process (which the keeper's window starts) begin here with their
# output going nowhere, so no test's output pipe is held open by them, and no test pays for
# their start.
# "run" is the tests' emulator: a test runs in the private prefix; listing the tests
# (--gtest_list_tests, before the private prefix exists) runs in the shared one.
set -euo pipefail
action="$1"
prefix="$2"
wine_env=(env WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d")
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
    # Other tests keep writing and removing files in the shared prefix's temporary folder while
    # it is copied: a file that vanished under the copy is no loss, any other failure is.
    errors="$(mktemp)"
    if ! cp -a "$shared" "$prefix" 2>"$errors"; then
      if grep -v "No such file or directory" "$errors" | grep -q .; then
        cat "$errors" >&2
        rm -f "$errors"
        exit 1
      fi
    fi
    rm -f "$errors"
    for home in "$prefix"/drive_c/users/*/; do
      for link in "$home"* "$home"AppData/Roaming/Microsoft/Windows/*; do
        if [ -L "$link" ] && [ -d "$link" ]; then
          rm -f "$link"
          mkdir -p "$link"
        fi
      done
    done
    # Without a keeper (the DPI run, which restarts the server for each DPI) the copy is all.
    [ -n "$keeper" ] || exit 0
    "${wine_env[@]}" WINEPREFIX="$prefix" wineserver -p >/dev/null 2>&1 </dev/null
    "${wine_env[@]}" WINEPREFIX="$prefix" wine cmd /c exit >/dev/null 2>&1 </dev/null || true
    "${wine_env[@]}" WINEPREFIX="$prefix" wine "$keeper" hold >/dev/null 2>&1 </dev/null &
    ;;
  run)
    shared="$3"
    shift 3
    case " $* " in *" --gtest_list_tests "*) prefix="$shared" ;; esac
    exec "${wine_env[@]}" WINEPREFIX="$prefix" wine "$@"
    ;;
  destroy)
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
    rm -rf "$prefix"
    ;;
  *)
    echo "usage: $0 create|run|destroy <prefix> ..." >&2
    exit 2
    ;;
esac
