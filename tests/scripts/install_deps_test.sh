#!/usr/bin/env bash
# scripts/install-deps for a user who is not root and whose sudo needs a password, with one
# package missing (fakes of id, dpkg-query and sudo come first on PATH):
#   - from a terminal, sudo is called without -n, so it can ask for the password there;
#   - without a terminal (CI, a pipe), nothing is installed and the script says what to run.
#
#   install_deps_test.sh SCRIPT
set -euo pipefail

script=${1:?usage: install_deps_test.sh SCRIPT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

cat >"$work/bin/id" <<'FAKE'
#!/bin/sh
# A user who is not root.
if [ "$1" = -u ]; then echo 1000; else exec /usr/bin/id "$@"; fi
FAKE
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
# Everything is installed but ninja-build.
for argument; do last=$argument; done
if [ "$last" = ninja-build ]; then exit 1; fi
exec /usr/bin/dpkg-query "$@"
FAKE
cat >"$work/bin/sudo" <<FAKE
#!/bin/sh
# A sudo that needs a password: -n fails; otherwise it records the command as run.
echo "\$*" >>"$work/sudo.log"
if [ "\$1" = -n ]; then exit 1; fi
exit 0
FAKE
chmod +x "$work/bin/"*

fail() {
  echo "FAIL: $*" >&2
  [[ -f "$work/sudo.log" ]] && sed 's/^/  sudo /' "$work/sudo.log" >&2
  exit 1
}

echo "--- without a terminal"
set +e
output=$(PATH="$work/bin:$PATH" "$script" </dev/null 2>&1)
status=$?
set -e
echo "$output"
[[ $status -eq 1 ]] || fail "exit status $status, not 1"
grep -q "sudo apt-get install -y --no-install-recommends ninja-build" <<<"$output" ||
  fail "the command to run is not shown"
! grep -qv '^-n true$' "$work/sudo.log" || fail "something was run through sudo"

echo "--- from a terminal"
rm -f "$work/sudo.log"
# script(1) gives the command a pseudo-terminal as its standard input.
output=$(PATH="$work/bin:$PATH" script -qec "$script" /dev/null 2>&1)
echo "$output"
grep -qx "env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ninja-build" \
  "$work/sudo.log" || fail "sudo was not asked to install ninja-build"
! grep -q -- '-n .*apt-get' "$work/sudo.log" || fail "sudo was called with -n for apt-get"
echo "PASS"
