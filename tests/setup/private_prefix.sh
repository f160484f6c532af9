#!/usr/bin/env bash
# A Wine prefix of the setup tests' own, so installs, shortcuts and registry values never
# reach the shared test prefix.
#   private_prefix.sh create <private prefix> <prepared shared prefix>
#   private_prefix.sh destroy <private prefix>
# "create" copies the prepared prefix (fonts and settings already in place; a new prefix costs
# far longer) and turns the user folders that Wine links to the host's home (Desktop and the
# like) into plain folders, so shortcuts land inside the prefix.
set -euo pipefail
action="$1"
prefix="$2"
case "$action" in
  create)
    shared="$3"
    if [ ! -f "$shared/system.reg" ]; then
      echo "no prepared prefix at $shared (run the tests through ./dev.sh test)" >&2
      exit 1
    fi
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
    cp -a "$shared" "$prefix"
    for home in "$prefix"/drive_c/users/*/; do
      for link in "$home"* "$home"AppData/Roaming/Microsoft/Windows/*; do
        if [ -L "$link" ] && [ -d "$link" ]; then
          rm -f "$link"
          mkdir -p "$link"
        fi
      done
    done
    ;;
  destroy)
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
    rm -rf "$prefix"
    ;;
  *)
    echo "usage: $0 create|destroy <prefix> [shared prefix]" >&2
    exit 2
    ;;
esac
