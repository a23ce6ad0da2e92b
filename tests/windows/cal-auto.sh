#!/usr/bin/env bash
# Under wine: praxen-cal.exe auto --simulate --switch calibrates the 16-channel simulated
# board (Karvolt.dll) against praxen-sim.exe serve-meter on Winsock. Then the Linux
# praxen-sim, a process that knows nothing of the run, reads the same bench folder: it
# drives each channel to 1 %, 50 % and 99 % and reads it, each within one count. Last, a
# verify run reaches the same meter as visa:TCPIP0::127.0.0.1::PORT::SOCKET through our
# stand-in VISA library, loaded at run time as visa64.dll would be. The run's report is drawn
# again as PDF (Qt Gui's QPdfWriter on Windows' own platform).
#   usage: cal-auto.sh WINDOWS_BIN_DIR LINUX_PRAXEN_SIM VISA_STANDIN_DLL
set -euo pipefail
bin=${1:?usage: cal-auto.sh WINDOWS_BIN_DIR LINUX_PRAXEN_SIM}
linux_sim=${2:?usage: cal-auto.sh WINDOWS_BIN_DIR LINUX_PRAXEN_SIM VISA_STANDIN_DLL}
visa=${3:?usage: cal-auto.sh WINDOWS_BIN_DIR LINUX_PRAXEN_SIM VISA_STANDIN_DLL}
[ -x "$linux_sim" ] || { echo "no Linux praxen-sim at $linux_sim" >&2; exit 1; }

dir=$(mktemp -d /tmp/praxen-wine-cal-XXXXXX)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/locks" "$dir/state"
# The same folder by its Linux name and by wine's.
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

export PRAXEN_SIM_DIR=$dir/bench
"$linux_sim" reset
"$linux_sim" set noise 2e-6
"$linux_sim" set settle-ms 10
"$linux_sim" leads 0:0

PRAXEN_SIM_DIR=$(winpath "$dir/bench") wine "$bin/praxen-sim.exe" serve-meter --port 0 \
  --time-scale 50 --idle-seconds 300 >"$dir/port" 2>"$dir/meter.err" &
server=$!
for _ in $(seq 100); do grep -q '^port ' "$dir/port" 2>/dev/null && break; sleep 0.2; done
port=$(sed -n 's/^port \([0-9]*\).*/\1/p' "$dir/port" | tr -d '\r')
[ -n "$port" ] || { echo "serve-meter gave no port" >&2; cat "$dir/meter.err" >&2; exit 1; }

PRAXEN_SIM_DIR=$(winpath "$dir/bench") PRAXEN_LOCK_DIR=$(winpath "$dir/locks") \
XDG_STATE_HOME=$(winpath "$dir/state") \
  wine "$bin/praxen-cal.exe" auto --simulate --meter "tcp:127.0.0.1:$port" --range pm10 \
  --switch --settle 5 >"$dir/run.out" 2>&1 || { cat "$dir/run.out"; exit 1; }
tail -n 20 "$dir/run.out"

# Back on Linux: each channel at 1 %, 50 % and 99 % of -10 V to +10 V.
failed=0
for ch in $(seq 0 15); do
  for code in 655 32768 64880; do
    "$linux_sim" output "0:$ch" "$(printf '0x%04X' "$code")" >/dev/null
    volts=$("$linux_sim" meter "0:$ch" | awk '{print $1}')
    if ! awk -v v="$volts" -v c="$code" -v ch="$ch" 'BEGIN {
           n = -10 + c * 20 / 65535; e = (v - n) * 65535 / 20; if (e < 0) e = -e;
           printf "channel %s code %d: %+.6f V, %.3f counts off\n", ch, c, v, e;
           exit !(e <= 1) }'; then
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] || { echo "a channel is off by more than one count" >&2; exit 1; }
record=$(ls "$dir"/state/praxen-abscal/runs/*/RUN.json 2>/dev/null | head -n 1)
[ -n "$record" ] || { echo "no RUN.json in the state folder" >&2; exit 1; }
# The run's report again, as PDF, drawn by Qt Gui on Windows' own platform.
wine "$bin/praxen-cal.exe" report "$(winpath "$record")" --pdf "$(winpath "$dir/report.pdf")" \
  >"$dir/report.out" 2>&1 || { cat "$dir/report.out"; exit 1; }
[ "$(head -c 5 "$dir/report.pdf")" = "%PDF-" ] || { echo "report --pdf wrote no PDF" >&2; exit 1; }
pdftotext "$dir/report.pdf" "$dir/report.txt"  # poppler-utils
grep -q "PX-DA16 Simulated" "$dir/report.txt" || { echo "the PDF does not name the board" >&2; exit 1; }
echo "16 channels within one count at 1/50/99 %, read by the Linux praxen-sim"

PRAXEN_SIM_DIR=$(winpath "$dir/bench") PRAXEN_LOCK_DIR=$(winpath "$dir/locks") \
XDG_STATE_HOME=$(winpath "$dir/state") PRAXEN_VISA_LIBRARY=$(winpath "$visa") \
  wine "$bin/praxen-cal.exe" verify --simulate --meter "visa:TCPIP0::127.0.0.1::$port::SOCKET" \
  --range pm10 --switch --settle 5 >"$dir/verify.out" 2>&1 || { cat "$dir/verify.out"; exit 1; }
grep -q "all passed" "$dir/verify.out" || { cat "$dir/verify.out"; exit 1; }
echo "verified through the VISA stand-in: all passed"
