#!/usr/bin/env bash
# package/sync-folder, which updates the bundle folder in place: the folder (and a link to it)
# stays, changed files are replaced, new ones appear with their modes, stray ones go.
#
#   sync_folder_test.sh SCRIPT
set -euo pipefail

script=${1:?usage: sync_folder_test.sh SCRIPT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$work/old/images" "$work/old/gone/deep" "$work/new/images" "$work/new/bin/linux"
echo same >"$work/old/same.json"
echo old >"$work/old/manifest.json"
echo stray >"$work/old/images/stray.svg"
echo deep >"$work/old/gone/deep/file"
echo same >"$work/new/same.json"
echo new >"$work/new/manifest.json"
printf '#!/bin/sh\n' >"$work/new/bin/linux/plugin"
chmod 755 "$work/new/bin/linux/plugin"
echo icon >"$work/new/images/icon.svg"
ln -s "$work/old" "$work/installed"
inode=$(stat -c %i "$work/old")
same_inode=$(stat -c %i "$work/old/same.json")

"$script" "$work/new" "$work/old"

[[ $(stat -c %i "$work/old") == "$inode" ]] || fail "the folder was replaced"
[[ $(cat "$work/installed/manifest.json") == new ]] || fail "a changed file was not updated"
[[ $(stat -c %i "$work/old/same.json") == "$same_inode" ]] || fail "an unchanged file was rewritten"
[[ -x "$work/old/bin/linux/plugin" ]] || fail "a new executable lost its mode"
[[ -f "$work/old/images/icon.svg" ]] || fail "a new file is missing"
[[ ! -e "$work/old/images/stray.svg" ]] || fail "a stray file stayed"
[[ ! -e "$work/old/gone" ]] || fail "a stray folder stayed"
diff -r "$work/new" "$work/old" || fail "the folders differ"
! compgen -G "$work/old/**.sync-new" >/dev/null || fail "a temporary file stayed"
echo PASS
