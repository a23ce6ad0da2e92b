#!/usr/bin/env bash
# Each program of the install tree starts under wine from that folder alone: no WINEPATH,
# no build folder, nothing but what the install rules gathered beside it; the simulated
# board is found in its folder, and a run of praxen-cal.exe auto --asset is in the history.
#   usage: installed.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: installed.sh BUILD_DIR}
dir=$(mktemp -d /tmp/praxen-wine-install-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cmake --install "$build" --prefix "$dir/inst" >/dev/null
# Moved away from where it was made, so that no path of the build can help it.
mv "$dir/inst" "$dir/moved"
unset WINEPATH
cd "$dir"
status=0
for exe in praxen-abscal praxen-cal praxen-sim; do
  if out=$(wine "$dir/moved/bin/$exe.exe" --version 2>&1) && [[ $out == *1.*.* ]]; then
    echo "$exe.exe: $out"
  else
    echo "$exe.exe did not start from the install folder: $out" >&2
    status=1
  fi
done
# The simulated board is found in its folder beside the programs.
win() { local p=${1//\//\\}; echo "Z:$p"; }
export PRAXEN_SIM_DIR=$(win "$dir/bench") PRAXEN_LOCK_DIR=$(win "$dir") XDG_STATE_HOME=$(win "$dir/state")
out=$(wine "$dir/moved/bin/praxen-cal.exe" boards --simulate 2>&1) || status=1
echo "$out"
[[ $out == *"PX-DA16 Simulated"* ]] || { echo "praxen-cal.exe boards --simulate failed" >&2; status=1; }
ls "$dir/moved/bin" "$dir/moved/bin/platforms" "$dir/moved/bin/sqldrivers"

# The history from the install tree (Qt SQL's SQLite driver beside the programs): a run of
# two channels for an asset, then that asset's history lists it.
wine "$dir/moved/bin/praxen-sim.exe" serve-meter --port 0 --time-scale 50 --idle-seconds 120 \
  >"$dir/port" 2>"$dir/meter.err" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 100); do grep -q '^port ' "$dir/port" 2>/dev/null && break; sleep 0.2; done
port=$(sed -n 's/^port \([0-9]*\).*/\1/p' "$dir/port" | tr -d '\r')
if wine "$dir/moved/bin/praxen-sim.exe" set settle-ms 10 >/dev/null &&
   wine "$dir/moved/bin/praxen-cal.exe" auto --simulate --meter "tcp:127.0.0.1:$port" \
     --range pm10 --switch --settle 5 --channels 0,1 --asset DAC-0042 >"$dir/auto.out" 2>&1 &&
   wine "$dir/moved/bin/praxen-cal.exe" history DAC-0042 >"$dir/history.out" 2>&1 &&
   grep -q " auto " "$dir/history.out" && grep -q "channel 1:" "$dir/history.out"; then
  echo "the installed praxen-cal.exe keeps the history: $(grep -c ' auto ' "$dir/history.out") run"
else
  echo "the installed praxen-cal.exe kept no history of its run:" >&2
  cat "$dir/auto.out" "$dir/history.out" >&2
  status=1
fi
exit $status
