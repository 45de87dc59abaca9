#!/usr/bin/env bash
# The Wine prefix the suite's Windows tests share, as a CTest fixture:
#
#   wine_prefix.sh setup PREFIX     a new prefix (wineboot -i) and its wine server, persistent
#   wine_prefix.sh cleanup PREFIX   ends the server and its processes, removes the prefix
#   wine_prefix.sh run PREFIX CMD…  runs CMD with WINEPREFIX and WINEDEBUG set ("--wine" as
#                                   CMD's first word: wine64); exit status 77 (the tests' skip
#                                   code) with the missing package named when there is no wine64
#
# With the server kept up, a Windows program's start and exit cost its own time: without it,
# every start spends about half a second and every exit two seconds in Wine.
set -euo pipefail

mode=${1:?usage: wine_prefix.sh setup|cleanup|run PREFIX [CMD...]}
prefix=${2:?usage: wine_prefix.sh setup|cleanup|run PREFIX [CMD...]}
shift 2

wine64=$(command -v wine64 || true)
[[ -z "$wine64" && -x /usr/lib/wine/wine64 ]] && wine64=/usr/lib/wine/wine64
missing="wine64 is missing (Debian's wine64, installed by scripts/install-deps): the Windows executable's tests are skipped"
export WINEPREFIX=$prefix WINEDEBUG=-all

case "$mode" in
  setup)
    if [[ -z "$wine64" ]]; then
      echo "$missing"
      exit 0
    fi
    server=$(dirname "$wine64")/wineserver
    # A prefix left by an interrupted run may have its server still up.
    [[ -d "$prefix" ]] && { "$server" -k 2>/dev/null || true; "$server" -w 2>/dev/null || true; }
    rm -rf "$prefix"
    mkdir -p "$prefix"
    start=$(date +%s%N)
    # The persistent server first: wineboot then uses it, rather than starting one that would
    # linger and refuse a second. It gets none of our descriptors: CTest waits for the last
    # holder of the test's output to close it.
    "$server" -p </dev/null >/dev/null 2>&1
    if ! "$wine64" wineboot -i </dev/null >"$prefix.log" 2>&1 ||
       [[ ! -d "$prefix/drive_c/windows" ]]; then
      cat "$prefix.log"
      echo "wineboot -i could not make the prefix $prefix"
      "$server" -k 2>/dev/null || true
      exit 1
    fi
    echo "Wine prefix $prefix made in $(( ($(date +%s%N) - start) / 1000000 )) ms; its server stays up for the suite"
    ;;
  cleanup)
    [[ -z "$wine64" ]] && exit 0
    server=$(dirname "$wine64")/wineserver
    if [[ -d "$prefix" ]]; then
      "$server" -k 2>/dev/null || true
      "$server" -w 2>/dev/null || true
    fi
    rm -rf "$prefix" "$prefix.log"
    ;;
  run)
    if [[ -z "$wine64" ]]; then
      echo "$missing"
      exit 77
    fi
    if [[ ! -d "$prefix/drive_c/windows" ]]; then
      echo "the Wine prefix $prefix is missing: run the test through ctest (fixture Wine)"
      exit 1
    fi
    if [[ "${1:-}" == --wine ]]; then
      shift
      if [[ ! -f "${1:-}" ]]; then
        echo "${1:-(no program)} is missing: make package builds it"
        exit 1
      fi
      exec "$wine64" "$@"
    fi
    exec "$@"
    ;;
  *)
    echo "wine_prefix.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
