#!/usr/bin/env bash
# The desktop program under wine on the simulated Karvolt.dll, walked as a user would with
# the keyboard alone (xdotool on an X display with a window manager): "Device Range" ±10V,
# channels 0 and 1, each trimmed at Max and Min against the meter by typing its error in mV,
# "Write All Cal To Device", "Cal Written". The meter is the Linux praxen-sim on the same
# bench; afterwards it checks the write's event and each written channel at Max and Min
# within one count.
# Screenshots of the steps go to SHOT_DIR as windows-*.png.
#   usage: gui-walk.sh WINDOWS_BIN_DIR LINUX_PRAXEN_SIM SHOT_DIR
set -euo pipefail
bin=${1:?usage: gui-walk.sh WINDOWS_BIN_DIR LINUX_PRAXEN_SIM SHOT_DIR}
sim=${2:?usage: gui-walk.sh WINDOWS_BIN_DIR LINUX_PRAXEN_SIM SHOT_DIR}
shots=${3:?usage: gui-walk.sh WINDOWS_BIN_DIR LINUX_PRAXEN_SIM SHOT_DIR}
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY" >&2; exit 1; }
mkdir -p "$shots"
dir=$(mktemp -d /tmp/praxen-wine-gui-XXXXXX)
program=
cleanup() {
  if [ -n "$program" ]; then
    kill "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/locks" "$dir/state"
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
export PRAXEN_SIM_DIR=$dir/bench
"$sim" reset
"$sim" set settle-ms 10
"$sim" set upload-ms 10

key() { xdotool key --delay 80 "$@"; sleep 0.5; }
windows() { for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
  xdotool getwindowname "$w" 2>/dev/null; done; }
# Waits until a window of that title shows (and has the focus the program gives it).
await() {
  for _ in $(seq 120); do
    if windows | grep -qx "$1"; then sleep 1; return 0; fi
    sleep 0.5
  done
  echo "no window \"$1\"; there are: $(windows | tr '\n' ',') (see windows-failed.png)" >&2
  import -window root "$shots/windows-failed.png"
  exit 1
}
shot() { import -window root "$shots/windows-$1.png"; }
volts() { "$sim" meter "0:$1" | awk '{print $1}'; }

# The error at the focused mV box, typed and entered, until the meter is within half a
# count (0.15 mV on 20 V) of the nominal.
trim() {
  local channel=$1 nominal=$2 error
  for _ in 1 2 3 4; do
    error=$(awk -v v="$(volts "$channel")" -v n="$nominal" 'BEGIN { printf "%.3f", (v - n) * 1000 }')
    awk -v e="$error" 'BEGIN { exit !(e < 0.15 && e > -0.15) }' && return 0
    key ctrl+a
    xdotool type --delay 60 -- "$error"
    key Return
    sleep 0.5
  done
}

# Level: Max or Min from where the walk stands, then into that point's mV box.
trim_channel() {
  local channel=$1
  key Tab            # DAC -> Level (on Mid, 0 V)
  key Up             # Max
  key Tab Tab Tab Tab Tab Tab  # +10h, +1h, -1h, -10h, the count box, the mV box
  trim "$channel" 10
  [ "$channel" = 0 ] && shot trim
  key shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab  # back to Level
  key Down Down      # Min
  key Tab Tab Tab Tab Tab Tab  # Low Cal's +10h ... its mV box
  trim "$channel" -10
  key shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab  # Level
  key shift+Tab      # DAC
}

# The prefix outlives a run: the channels the last walk chose would be offered checked, and
# this walk's Space would uncheck them.
[ -n "${WINEPREFIX:-}" ] && rm -f "$WINEPREFIX"/drive_c/users/*/AppData/Local/praxen-abscal/defaults.ini

cd "$dir"
PRAXEN_SIM_DIR=$(winpath "$dir/bench") PRAXEN_LOCK_DIR=$(winpath "$dir/locks") \
XDG_STATE_HOME=$(winpath "$dir/state") WINEDEBUG=-all,+eventlog \
  wine "$bin/praxen-abscal.exe" --simulate >"$dir/program.out" 2>&1 &
program=$!

await "Device Range"
shot device-range
key Return                   # ±10V has the focus
await "Channels To Calibrate"
key space Tab space          # Ch 0, Ch 1
shot channels
key Return                   # OK: back up, read the end points, clear
await "Praxen Absolute Calibration"
for _ in $(seq 60); do windows | grep -q "Waiting" || break; sleep 0.5; done
sleep 1
shot main
trim_channel 0
key Down                     # DAC 1
trim_channel 1
key shift+Tab                # round to "Write All Cal To Device"
key Return
await "Cal Written"
shot cal-written
key Return
for _ in $(seq 40); do kill -0 "$program" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$program" 2>/dev/null; then echo "the program did not end after Cal Written" >&2; exit 1; fi
wait "$program" || { echo "the program ended with a failure" >&2; cat "$dir/program.out" >&2; exit 1; }
program=
# The write's outcome in the Event Log, in praxen-cal's words (wine writes the events to its
# eventlog debug channel).
grep -q 'eventlog:ReportEventW L"praxen-abscal Write All Cal To Device ended well: DACs 0, 1 written."' \
  "$dir/program.out" ||
  { echo "the write's outcome is not in the Event Log" >&2; cat "$dir/program.out" >&2; exit 1; }

# Checked afterwards by another process on the same bench: Max and Min of both channels.
failed=0
for ch in 0 1; do
  for point in "0xFFFF 10" "0x0000 -10"; do
    set -- $point
    "$sim" output "0:$ch" "$1" >/dev/null
    v=$(volts "$ch")
    awk -v v="$v" -v n="$2" -v ch="$ch" 'BEGIN { e = (v - n) * 65535 / 20; if (e < 0) e = -e;
      printf "channel %s at %+d V: %+.6f V, %.2f counts off\n", ch, n, v, e; exit !(e <= 1) }' ||
      failed=1
  done
done
[ "$failed" -eq 0 ] || { echo "a written channel is off by more than one count" >&2; exit 1; }
echo "walked: range, channels 0 and 1 trimmed, written; each within one count at Max and Min"
