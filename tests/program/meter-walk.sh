#!/usr/bin/env bash
# The desktop program with the simulated meter, walked as a technician would with the
# keyboard alone on an X server of its own (Xvfb, openbox, xdotool): "Device Range" ±10V,
# channel 0; at Max the meter's process dies; Alt+C then finds the meter lost, Alt+R
# reconnects (a new simulated meter, its identity checked again), and Alt+C corrects Max and
# then Min from the meter; "Write All Cal To Device". Afterwards the run's record holds the
# channel measured as left and calibrated, and another process finds it within one count at
# Max and Min. Screenshots of the steps go to SHOT_DIR as walk-*.png.
#   usage: meter-walk.sh PRAXEN_ABSCAL PRAXEN_SIM SHOT_DIR
set -euo pipefail
exe=${1:?usage: meter-walk.sh PRAXEN_ABSCAL PRAXEN_SIM SHOT_DIR}
sim=${2:?usage: meter-walk.sh PRAXEN_ABSCAL PRAXEN_SIM SHOT_DIR}
shots=${3:?usage: meter-walk.sh PRAXEN_ABSCAL PRAXEN_SIM SHOT_DIR}
exe=$(realpath "$exe")
sim=$(realpath "$sim")
mkdir -p "$shots"
shots=$(realpath "$shots")
dir=$(mktemp -d /tmp/praxen-meter-walk-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

# A display of its own: the first free number from 140.
display=140
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$dir/xvfb.out" 2>&1 &
pids+=($!)
export DISPLAY=:$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$dir/openbox.out" 2>&1 &
pids+=($!)
sleep 1

mkdir -p "$dir/lock" "$dir/state" "$dir/config"
export PRAXEN_SIM_DIR=$dir/bench PRAXEN_LOCK_DIR=$dir/lock XDG_STATE_HOME=$dir/state \
  XDG_CONFIG_HOME=$dir/config
"$sim" reset >/dev/null
"$sim" set settle-ms 10
"$sim" set upload-ms 10

key() { xdotool key --delay 80 "$@"; sleep 0.5; }
windows() { for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
  xdotool getwindowname "$w" 2>/dev/null; done; }
shot() { import -window root "$shots/walk-$1.png"; }
fail() {
  echo "$1" >&2
  shot failed
  cat "$dir/program.out" >&2
  exit 1
}
# Waits until a window of that title shows (and has the focus the program gives it).
await() {
  for _ in $(seq 120); do
    if grep -qx "$1" <<<"$(windows)"; then sleep 1; return 0; fi
    kill -0 "$program" 2>/dev/null || fail "the program ended before \"$1\" showed"
    sleep 0.5
  done
  fail "no window \"$1\"; there are: $(windows | tr '\n' ',') (see walk-failed.png)"
}
# The simulated meter the program started: its own child.
meter_pid() { pgrep -P "$program" -f "serve-meter" || true; }
# Waits until the program's wait box (a reading, a correction) is gone.
settle() { sleep 1; for _ in $(seq 120); do grep -q "Waiting" <<<"$(windows)" || break; sleep 0.5; done; sleep 1; }
volts() { "$sim" meter "0:$1" | awk '{print $1}'; }
# After Correct From Meter at a level of `nominal` volts, with the output read before it:
# waits until the output has moved, or is within half a count already (nothing to correct).
corrected() {
  local nominal=$1 before=$2
  for _ in $(seq 180); do
    awk -v v="$(volts 0)" -v b="$before" -v n="$nominal" 'BEGIN { c = 20 / 65535;
      d = v - b; if (d < 0) d = -d; e = v - n; if (e < 0) e = -e;
      exit !(d > c / 4 || e <= c / 2) }' && { sleep 1; return 0; }
    sleep 0.5
  done
  fail "Correct From Meter at $nominal V changed nothing"
}

program=
cd "$dir"
"$exe" --simulate --meter simulated --switch >"$dir/program.out" 2>&1 &
program=$!
pids+=("$program")

await "Device Range"
key Return                   # ±10V has the focus
await "Channels To Calibrate"
key space                    # Ch 0
key Return                   # OK: back up, read the end points, clear
await "Praxen Absolute Calibration"
await "Meter"
settle
key Tab                      # DAC -> Level (on Mid)
key Up                       # Max
settle
shot max

first=$(meter_pid)
[ -n "$first" ] || fail "the program started no simulated meter"
kill "$first"
for _ in $(seq 50); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
key alt+c                    # Correct From Meter: the meter is gone
settle
shot lost
key alt+r                    # Reconnect
settle
second=
for _ in $(seq 120); do
  second=$(meter_pid)
  [ -n "$second" ] && [ "$second" != "$first" ] && break
  sleep 0.5
done
[ -n "$second" ] && [ "$second" != "$first" ] || fail "Reconnect started no new meter"
settle
shot reconnected
before=$(volts 0)
key alt+c                    # Max corrected from the meter
corrected 10 "$before"
key Down Down                # Min
settle
before=$(volts 0)
key alt+c                    # Min corrected from the meter
corrected -10 "$before"
shot corrected
key shift+Tab                # Level -> DAC
key shift+Tab                # round to "Write All Cal To Device"
key Return
await "Cal Written"
shot written
key Return
for _ in $(seq 40); do kill -0 "$program" 2>/dev/null || break; sleep 0.5; done
kill -0 "$program" 2>/dev/null && fail "the program did not end after Cal Written"
wait "$program" || fail "the program ended with a failure"

# The run's record: channel 0 measured as left after the reconnect, and calibrated.
record=$(ls -d "$dir"/state/praxen-abscal/runs/*/RUN.json | tail -1)
python3 - "$record" <<'EOF' || fail "the record does not hold channel 0 calibrated"
import json, sys
run = json.load(open(sys.argv[1]))
ch = [c for c in run["channels"] if c["channel"] == 0][0]
left = [p for p in run["points"] if p["channel"] == 0 and p["phase"] == "as-left"]
print("channel 0:", ch["action"], ch["verdict"] + ",", len(left), "points as left")
sys.exit(0 if ch["action"] == "calibrated" and left else 1)
EOF

# Checked afterwards by another process on the same bench: Max and Min.
failed=0
for point in "0xFFFF 10" "0x0000 -10"; do
  set -- $point
  "$sim" output "0:0" "$1" >/dev/null
  v=$(volts 0)
  awk -v v="$v" -v n="$2" 'BEGIN { e = (v - n) * 65535 / 20; if (e < 0) e = -e;
    printf "channel 0 at %+d V: %+.6f V, %.2f counts off\n", n, v, e; exit !(e <= 1) }' ||
    failed=1
done
[ "$failed" -eq 0 ] || fail "the written channel is off by more than one count"
echo "walked: meter lost at Max, reconnected, Max and Min corrected from the meter, written"
