#!/usr/bin/env bash
# cmake/build-progress: the start, still-running and end lines reach the descriptor named by
# TARN_PROGRESS_FD while the step runs (not when it ends), and the step's exit status is kept.
#
#   build_progress_test.sh SCRIPT
set -euo pipefail

script=${1:?usage: build_progress_test.sh SCRIPT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  cat "$work/progress" >&2
  exit 1
}

# A step that waits until the progress lines have arrived, so they cannot have come at its end.
cat >"$work/step" <<STEP
#!/bin/sh
for i in \$(seq 100); do
  grep -q "still building" "$work/progress" && { echo "step output"; exit 0; }
  sleep 0.1
done
exit 7
STEP
chmod +x "$work/step"

TARN_PROGRESS_FD=3 TARN_PROGRESS_INTERVAL=1 "$script" "cross test" "$work/step" \
  3>"$work/progress" >"$work/stdout" || fail "the step failed: the lines did not arrive while it ran"
grep -qx "cross test: started" "$work/progress" || fail "no start line"
grep -qx "cross test: built in [0-9]* s" "$work/progress" || fail "no end line with its time"
grep -qx "step output" "$work/stdout" || fail "the step's own output is not on standard output"

set +e
TARN_PROGRESS_FD=3 "$script" "cross test" sh -c 'exit 3' 3>"$work/progress" >/dev/null
status=$?
set -e
[[ $status -eq 3 ]] || fail "exit status $status, not the step's 3"
grep -qx "cross test: failed after [0-9]* s" "$work/progress" || fail "no failure line"

# Without the descriptor the lines go to standard output.
"$script" "cross test" true >"$work/stdout"
grep -qx "cross test: built in [0-9]* s" "$work/stdout" || fail "no end line on standard output"
echo PASS
