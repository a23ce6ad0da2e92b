#!/usr/bin/env bash
# Under wine: praxen-cal.exe auto --simulate --switch calibrates the 16-channel simulated
# board (Karvolt.dll) against praxen-sim.exe serve-meter on Winsock. Then the Linux
# praxen-sim, a process that knows nothing of the run, reads the same bench folder: it
# drives each channel to 1 %, 50 % and 99 % and reads it, each within one count. Last, a
# verify run reaches the same meter as visa:TCPIP0::127.0.0.1::PORT::SOCKET through our
# stand-in VISA library, loaded at run time as visa64.dll would be. The run's report is drawn
# again as PDF (Qt Gui's QPdfWriter on Windows' own platform).
# The run's outcome goes to the Event Log. Last, the restore command that auto printed, pasted into cmd.exe as it stands, puts the
# backup back.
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
# The records' folder has a space in its name: the printed restore command must quote it.
state="$dir/lab state"
mkdir -p "$dir/locks" "$state"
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
XDG_STATE_HOME=$(winpath "$state") WINEDEBUG=-all,+eventlog \
  wine "$bin/praxen-cal.exe" auto --simulate --meter "tcp:127.0.0.1:$port" --range pm10 \
  --switch --settle 5 >"$dir/run.out" 2>&1 || { cat "$dir/run.out"; exit 1; }
tail -n 20 "$dir/run.out"
# The run's outcome in the Event Log: wine's ReportEventW writes each event to its
# eventlog debug channel.
grep -q 'eventlog:ReportEventW L"praxen-cal auto ended well (status 0)."' "$dir/run.out" ||
  { echo "the run's outcome did not reach the Event Log" >&2; exit 1; }

# Back on Linux: each channel at 1 %, 50 % and 99 % of -10 V to +10 V.
"$(dirname "$0")/check-bench.sh" "$linux_sim" "$dir/bench"
record=$(ls "$state"/praxen-abscal/runs/*/RUN.json 2>/dev/null | head -n 1)
[ -n "$record" ] || { echo "no RUN.json in the state folder" >&2; exit 1; }
# The run's report again, as PDF, drawn by Qt Gui on Windows' own platform.
wine "$bin/praxen-cal.exe" report "$(winpath "$record")" --pdf "$(winpath "$dir/report.pdf")" \
  >"$dir/report.out" 2>&1 || { cat "$dir/report.out"; exit 1; }
[ "$(head -c 5 "$dir/report.pdf")" = "%PDF-" ] || { echo "report --pdf wrote no PDF" >&2; exit 1; }
pdftotext "$dir/report.pdf" "$dir/report.txt"  # poppler-utils
grep -q "PX-DA16 Simulated" "$dir/report.txt" || { echo "the PDF does not name the board" >&2; exit 1; }
echo "16 channels within one count at 1/50/99 %, read by the Linux praxen-sim"

PRAXEN_SIM_DIR=$(winpath "$dir/bench") PRAXEN_LOCK_DIR=$(winpath "$dir/locks") \
XDG_STATE_HOME=$(winpath "$state") PRAXEN_VISA_LIBRARY=$(winpath "$visa") \
  wine "$bin/praxen-cal.exe" verify --simulate --meter "visa:TCPIP0::127.0.0.1::$port::SOCKET" \
  --range pm10 --switch --settle 5 >"$dir/verify.out" 2>&1 || { cat "$dir/verify.out"; exit 1; }
grep -q "all passed" "$dir/verify.out" || { cat "$dir/verify.out"; exit 1; }
echo "verified through the VISA stand-in: all passed"

# The restore command as auto printed it, run by cmd.exe from a batch file (as if pasted),
# in the programs' folder.
restore=$(tr -d '\r' <"$dir/run.out" | sed -n 's/^backup in .* (\(praxen-cal restore .*\) puts it back)$/\1/p')
[ -n "$restore" ] || { echo "auto printed no restore command"; cat "$dir/run.out"; exit 1; }
echo "printed: $restore"
[[ $restore == *'"Z:\'*'\lab state\praxen-abscal\backups\'*'"' ]] ||
  { echo "the restore command does not name the backup in Windows' form, quoted" >&2; exit 1; }
printf '%s\r\n' "$restore" >"$dir/restore.bat"
(cd "$bin" && PRAXEN_SIM_DIR=$(winpath "$dir/bench") PRAXEN_LOCK_DIR=$(winpath "$dir/locks") \
  XDG_STATE_HOME=$(winpath "$state") wine cmd /c "$(winpath "$dir/restore.bat")" \
  >"$dir/restore.out" 2>&1) || { cat "$dir/restore.out"; exit 1; }
[ "$(grep -c 'restored, read back word for word' "$dir/restore.out")" -eq 16 ] ||
  { cat "$dir/restore.out"; echo "the pasted restore command did not restore 16 channels" >&2; exit 1; }
echo "the printed restore command, pasted into cmd.exe, restored 16 channels"
