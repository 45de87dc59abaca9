#!/usr/bin/env bash
# scripts/debian-sources against a loopback mirror of the archive:
#   - a mirror that serves a damaged source package: apt must refuse it, and the script must stop
#     with apt's own message and leave nothing unpacked;
#   - a mirror that has only a newer version than the one installed (Debian published a point or
#     security release since): the script must stop with a message naming the installed version.
#
#   debian_sources_rejects_test.sh SCRIPT CACHE
#
# CACHE is the cache the real build filled (scripts/debian-sources CACHE): the test copies the
# archive's signed indexes of every suite the real run read and the source packages from it into a
# mirror served over HTTP on loopback, and points the script at that mirror with a cache of its own.
set -euo pipefail

script=${1:?usage: debian_sources_rejects_test.sh SCRIPT CACHE}
cache=${2:?usage: debian_sources_rejects_test.sh SCRIPT CACHE}
lists="$cache/apt/lists"
if ! compgen -G "$lists/*_dists_bookworm_InRelease" >/dev/null ||
   ! compgen -G "$cache/download/*.dsc" >/dev/null; then
  echo "no signed source index or source package in $cache: build the bundle first (make package)" >&2
  exit 1
fi

work=$(mktemp -d)
server=
trap '[[ -n "$server" ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
mirror="$work/mirror"

# Every suite of the real run (the archive's and the security archive's) under one mirror.
suites=()
for release in "$lists"/*_dists_*_InRelease; do
  suite=${release##*_dists_}
  suite=${suite%_InRelease}
  sources=$(compgen -G "$lists/*_dists_${suite}_main_source_Sources*" | head -n 1 || true)
  [[ -n "$sources" ]] || continue
  suites+=("$suite")
  mkdir -p "$mirror/dists/$suite/main/source"
  cp "$release" "$mirror/dists/$suite/InRelease"
  # apt keeps the index recompressed; the signed Release lists the uncompressed file's hashes too.
  case "$sources" in
    *.lz4) lz4 -dc "$sources" >"$mirror/dists/$suite/main/source/Sources" ;;
    *) cp "$sources" "$mirror/dists/$suite/main/source/Sources" ;;
  esac
done

# The pool paths the indexes give, filled with the files the real run downloaded.
for dsc in "$cache"/download/*.dsc; do
  name=$(sed -n 's/^Source: //p' "$dsc" | head -n 1)
  dir=$(awk -v p="$name" '/^Package: /{hit = ($2 == p)} hit && /^Directory: /{print $2; exit}' \
          "$mirror"/dists/*/main/source/Sources)
  mkdir -p "$mirror/$dir"
  for file in "$cache"/download/"${name}"_*; do
    ln -sf "$file" "$mirror/$dir/"
  done
done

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

# run_script CACHE [ENV=VALUE...]: the script against the mirror; sets $output and $status.
run_script() {
  local run_cache=$1
  shift
  set +e
  output=$(env TARN_DEBIAN_MIRROR="http://127.0.0.1:$port" TARN_DEBIAN_SUITES="${suites[*]}" \
               TARN_DEBIAN_SECURITY_MIRROR=none "$@" "$script" "$run_cache" 2>&1)
  status=$?
  set -e
  echo "$output"
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "--- only a newer version than the one installed"
cat >"$work/dpkg-query" <<'QUERY'
#!/bin/sh
# dpkg-query, but double-conversion is installed at a version older than the archive's.
for argument; do last=$argument; done
if [ "$last" = libdouble-conversion-dev ]; then printf 'double-conversion=3.0.0-1'; exit 0; fi
exec dpkg-query "$@"
QUERY
chmod +x "$work/dpkg-query"
run_script "$work/cache-old" TARN_DPKG_QUERY="$work/dpkg-query"
[[ $status -ne 0 ]] || fail "a version the archive no longer has was reported as fetched"
grep -q "double-conversion 3.0.0-1, the version installed on this machine, is in none of the suites" \
  <<<"$output" || fail "the message does not name the missing version"
[[ ! -e "$work/cache-old/src/unpacked.list" ]] || fail "the failed run left the mark of a complete one"

echo "--- a damaged source package"
damaged=$(compgen -G "$mirror/pool/main/d/double-conversion/*.orig.tar.*" | head -n 1)
cp --remove-destination "$(readlink -f "$damaged")" "$damaged"
printf '\xff' | dd of="$damaged" bs=1 seek=4096 conv=notrunc status=none
run_script "$work/cache"
[[ $status -ne 0 ]] || fail "a damaged source package was accepted"
grep -q "Hash Sum mismatch" <<<"$output" || fail "apt's own message (Hash Sum mismatch) is not in the output"
if compgen -G "$work/cache/src/double-conversion-*/.unpacked" >/dev/null; then
  fail "the damaged package was unpacked"
fi
echo "PASS: apt refused the damaged file, and a version the archive lacks was named"
