#!/usr/bin/env bash
# scripts/debian-sources against a mirror that serves a damaged source package: apt must refuse
# it, and the script must stop with apt's own message and leave nothing unpacked.
#
#   debian_sources_rejects_test.sh SCRIPT CACHE
#
# CACHE is the cache the real build filled (scripts/debian-sources CACHE): the test copies the
# archive's signed index and the source packages from it into a mirror served over HTTP on
# loopback, damages one byte of one file, and points the script at that mirror with a cache of
# its own.
set -euo pipefail

script=${1:?usage: debian_sources_rejects_test.sh SCRIPT CACHE}
cache=${2:?usage: debian_sources_rejects_test.sh SCRIPT CACHE}
lists="$cache/apt/lists"
release=$(compgen -G "$lists/*_dists_bookworm_InRelease" | head -n 1 || true)
sources=$(compgen -G "$lists/*_dists_bookworm_main_source_Sources*" | head -n 1 || true)
if [[ -z "$release" || -z "$sources" ]]; then
  echo "no signed source index in $lists: build the bundle first (make package)" >&2
  exit 1
fi

work=$(mktemp -d)
server=
trap '[[ -n "$server" ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
mirror="$work/mirror"
mkdir -p "$mirror/dists/bookworm/main/source"
cp "$release" "$mirror/dists/bookworm/InRelease"
# apt keeps the index recompressed; the signed Release lists the uncompressed file's hashes too.
case "$sources" in
  *.lz4) lz4 -dc "$sources" >"$mirror/dists/bookworm/main/source/Sources" ;;
  *) cp "$sources" "$mirror/dists/bookworm/main/source/Sources" ;;
esac

# The pool paths the index gives, filled with the files the real run downloaded.
for dsc in "$cache"/download/*.dsc; do
  name=$(sed -n 's/^Source: //p' "$dsc" | head -n 1)
  prefix=${name:0:1}
  [[ "$name" == lib* ]] && prefix=${name:0:4}
  dir="$mirror/pool/main/$prefix/$name"
  mkdir -p "$dir"
  for file in "$cache"/download/"${name}"_*; do
    ln -s "$file" "$dir/"
  done
done
damaged=$(compgen -G "$mirror/pool/main/d/double-conversion/*.orig.tar.*" | head -n 1)
cp --remove-destination "$(readlink -f "$damaged")" "$damaged"
printf '\xff' | dd of="$damaged" bs=1 seek=4096 conv=notrunc status=none

# The mirror, on a port the system picks.
/usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$mirror" >"$work/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.* port \([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
  [[ -n "$port" ]] && break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  cat "$work/server.log" >&2
  echo "the loopback mirror did not start" >&2
  exit 1
fi

set +e
output=$(TARN_DEBIAN_MIRROR="http://127.0.0.1:$port" "$script" "$work/cache" 2>&1)
status=$?
set -e
echo "$output"
if [[ $status -eq 0 ]]; then
  echo "FAIL: a damaged source package was accepted" >&2
  exit 1
fi
if ! grep -q "Hash Sum mismatch" <<<"$output"; then
  echo "FAIL: apt's own message (Hash Sum mismatch) is not in the output" >&2
  exit 1
fi
if compgen -G "$work/cache/src/double-conversion-*/.unpacked" >/dev/null; then
  echo "FAIL: the damaged package was unpacked" >&2
  exit 1
fi
echo "PASS: apt refused the damaged file and the script stopped"
