#!/usr/bin/env bash
# Runs a command against praxen-sim serve-meter on a free port and a private bench:
#   with-sim-meter.sh PRAXEN_SIM PERSONALITY COMMAND...
# The command finds the port in PRAXEN_SIM_PORT and the tool in PRAXEN_SIM_EXE; one output
# of the bench is driven to a code of its own, the meter's leads on it.
set -euo pipefail
export PRAXEN_SIM_EXE=$1 personality=$2
shift 2
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export PRAXEN_SIM_DIR=$work/bench
"$PRAXEN_SIM_EXE" output 0:5 0xC123 >/dev/null
"$PRAXEN_SIM_EXE" leads 0:5 >/dev/null
"$PRAXEN_SIM_EXE" set noise 0.00002
"$PRAXEN_SIM_EXE" serve-meter --port 0 --time-scale 50 --idle-seconds 120 \
  --personality "$personality" >"$work/port" 2>"$work/stderr" &
server=$!
for _ in $(seq 100); do
  grep -q '^port ' "$work/port" 2>/dev/null && break
  sleep 0.05
done
PRAXEN_SIM_PORT=$(sed -n 's/^port //p' "$work/port")
[ -n "$PRAXEN_SIM_PORT" ] || { echo "serve-meter did not start: $(cat "$work/stderr")" >&2; exit 1; }
export PRAXEN_SIM_PORT
status=0
"$@" || status=$?
exit $status
