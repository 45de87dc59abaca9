#!/usr/bin/env bash
# The simulator's command line, end to end, one case per run:
#   home-unreachable  --home whose configuration names an address where nothing listens: the
#                     address and its file are said at the start, nothing is called simulated,
#                     the plugin's alert and log line appear in the transcript and the script
#                     stops at the first lost press with that reason (status 1);
#   home-refusals     --home with --soak against that address, or with --app naming another,
#                     stops with status 2 before the plugin starts;
#   home-soak-named   --home with --soak and --app naming that address soaks it: every press
#                     lost there is alerted, one log line for the run;
#   bundle-untouched  --bundle runs a copy: the folder's executable keeps its mode 644 and the
#                     folder gains nothing;
#   scripted-names    the scripted session presses only listed actions, each named;
#   unknown-option    an unknown option is named before the usage (status 2).
#
#   command_line_test.sh SIMULATOR PLUGIN CASE
set -uo pipefail

sim=${1:?usage: command_line_test.sh SIMULATOR PLUGIN CASE}
plugin=${2:?usage: command_line_test.sh SIMULATOR PLUGIN CASE}
case_name=${3:?usage: command_line_test.sh SIMULATOR PLUGIN CASE}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}
# expect_line FILE PATTERN: some line of FILE matches the extended regular expression.
expect_line() { grep -Eq -- "$2" "$1" || fail "no line matches '$2' in $1"; }
expect_no_line() { ! grep -Eq -- "$2" "$1" || fail "a line matches '$2' in $1"; }
# run STATUS ARGS...: runs the simulator, output in $work/out and $work/err, and checks its status.
run() {
  local want=$1
  shift
  "$sim" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  if [[ $status -ne $want ]]; then
    fail "$* ended with status $status, not $want"
    cat "$work/out" "$work/err"
  fi
}

# A HOME whose configuration names port 1 of the loopback interface, where nothing listens.
home="$work/home"
config="$home/Library/Application Support/TarnVistrel/config_1_10.json"
mkdir -p "$(dirname "$config")"
echo '{"streamdeck_ip": "127.0.0.1", "streamdeck_port": "1"}' >"$config"

case $case_name in
  home-unreachable)
    run 1 --plugin "$plugin" --home "$home" --quiet
    expect_line "$work/out" "application +ws://127\.0\.0\.1:1 \(not simulated"
    expect_line "$work/out" "read from $config\$"
    expect_no_line "$work/out" "simulated\)"
    expect_line "$work/out" "plugin -> host +showAlert ctx1\$"
    expect_line "$work/out" "plugin -> host +logMessage .*127\.0\.0\.1:1"
    expect_line "$work/out" "the plugin cannot reach the application: .*127\.0\.0\.1:1"
    expect_no_line "$work/out" "keyDown 7 "
    ;;
  home-refusals)
    run 2 --plugin "$plugin" --home "$home" --soak-events 10
    expect_line "$work/err" "refusing --soak against ws://127\.0\.0\.1:1, .*--app 127\.0\.0\.1:1 "
    expect_no_line "$work/out" "started plugin"
    run 2 --plugin "$plugin" --home "$home" --app 127.0.0.1:2
    expect_line "$work/err" "names 127\.0\.0\.1:1, where the plugin will go; --app 127\.0\.0\.1:2"
    expect_no_line "$work/out" "started plugin"
    ;;
  home-soak-named)
    run 0 --plugin "$plugin" --home "$home" --app 127.0.0.1:1 --soak-events 50 --seed 1 --quiet
    expect_line "$work/out" "soak: .* \(0 delivered, [1-9][0-9]* alerted, .*; 1 host log lines\$"
    ;;
  bundle-untouched)
    bundle="$work/com.brightwick.tarnvistrel.sdPlugin"
    mkdir "$bundle"
    cp "$plugin" "$bundle/" && chmod 644 "$bundle/tarnvistrel-streamdeck"
    before=$(ls -la "$bundle" | tail -n +2)
    run 0 --bundle "$bundle" --quiet
    [[ $(stat -c %a "$bundle/tarnvistrel-streamdeck") == 644 ]] ||
      fail "the bundle's executable changed its mode to $(stat -c %a "$bundle/tarnvistrel-streamdeck")"
    [[ $(ls -la "$bundle" | tail -n +2) == "$before" ]] || fail "the bundle folder changed"
    ;;
  scripted-names)
    run 0 --plugin "$plugin" --quiet
    expect_line "$work/out" "host -> keyDown 7 Hide Menu & Tabs on ctx1 +=> app received \{\"action\":7,"
    expect_no_line "$work/out" "no such action"
    # The dial: pushed and tapped (each delivered), turned (nothing), its display set.
    expect_line "$work/out" "host -> dialDown 2 Pause on dial1 +=> app received \{\"action\":2,"
    expect_line "$work/out" "host -> touchTap 2 Pause on dial1 .*=> app received \{\"action\":2,"
    expect_line "$work/out" "turning does nothing"
    expect_line "$work/out" "plugin -> host +setFeedback dial1 \"Pause\" images/actions/Pause\.svg \"\"\$"
    expect_line "$work/out" "plugin -> host +setFeedback dial1 \"Pause\" images/actions/Pause-offline\.svg \"Offline\"\$"
    expect_no_line "$work/out" "the dial does not show"
    ;;
  unknown-option)
    run 2 --frobnicate
    [[ $(head -n 1 "$work/err") == "streamdeck-sim: unknown option --frobnicate" ]] ||
      fail "first line: $(head -n 1 "$work/err")"
    expect_line "$work/err" "^usage: streamdeck-sim "
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
exit $failed
