#!/usr/bin/env bash
# Under wine, a user whose folders hold "José Łukasz Müller", deep: %LOCALAPPDATA% (as the
# system gives it to the program; wine gives it up to 260 characters) and the bench both
# there, the run's records past 270 characters. praxen-cal.exe auto --simulate calibrates, its records land under that very name
# (no look-alike "Lukasz" folder), and the Linux praxen-sim finds every channel within one
# count; the printed restore command names the backup as it is on disk.
#   usage: user-folder.sh WINDOWS_BIN_DIR LINUX_PRAXEN_SIM
set -euo pipefail
bin=${1:?usage: user-folder.sh WINDOWS_BIN_DIR LINUX_PRAXEN_SIM}
linux_sim=${2:?usage: user-folder.sh WINDOWS_BIN_DIR LINUX_PRAXEN_SIM}
[ -x "$linux_sim" ] || { echo "no Linux praxen-sim at $linux_sim" >&2; exit 1; }
# Wine turns the arguments and the environment into UTF-16 by the host's locale.
export LC_ALL=C.UTF-8
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

dir=$(mktemp -d /tmp/praxen-wine-user-XXXXXX)
user="$dir/José Łukasz Müller"
deep="$user/AppData/Local"
while [ "$(winpath "$deep/Prüfplatz ŁÓDŹ" | wc -m)" -lt 240 ]; do deep="$deep/Prüfplatz ŁÓDŹ"; done
mkdir -p "$deep" "$dir/locks"
server=
previous=$(wine reg query "$key" /v 'Local AppData' 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *Local AppData *REG_EXPAND_SZ *//p')
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  wine reg add "$key" /v 'Local AppData' /t REG_EXPAND_SZ \
    /d "${previous:-%USERPROFILE%\\AppData\\Local}" /f >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
wine reg add "$key" /v 'Local AppData' /t REG_EXPAND_SZ /d "$(winpath "$deep")" /f >/dev/null 2>&1
unset XDG_STATE_HOME PRAXEN_DEVICE_LIBRARY

bench="$user/bench"
PRAXEN_SIM_DIR=$bench "$linux_sim" reset
PRAXEN_SIM_DIR=$bench "$linux_sim" set noise 2e-6
PRAXEN_SIM_DIR=$bench "$linux_sim" set settle-ms 10
PRAXEN_SIM_DIR=$bench "$linux_sim" leads 0:0
export PRAXEN_SIM_DIR=$(winpath "$bench") PRAXEN_LOCK_DIR=$(winpath "$dir/locks")
wine "$bin/praxen-sim.exe" serve-meter --port 0 --time-scale 50 --idle-seconds 300 \
  >"$dir/port" 2>"$dir/meter.err" &
server=$!
for _ in $(seq 100); do grep -q '^port ' "$dir/port" 2>/dev/null && break; sleep 0.2; done
port=$(sed -n 's/^port \([0-9]*\).*/\1/p' "$dir/port" | tr -d '\r')
[ -n "$port" ] || { echo "serve-meter gave no port" >&2; cat "$dir/meter.err" >&2; exit 1; }

wine "$bin/praxen-cal.exe" auto --simulate --meter "tcp:127.0.0.1:$port" --range pm10 \
  --switch --settle 5 --asset "DAC-0042" >"$dir/run.out" 2>&1 || { cat "$dir/run.out"; exit 1; }
tail -n 5 "$dir/run.out"
"$(dirname "$0")/check-bench.sh" "$linux_sim" "$bench"

record=$(ls "$deep"/praxen-abscal/runs/*/RUN.json 2>/dev/null | head -n 1)
[ -n "$record" ] || { echo "no RUN.json under the user's folder"; find "$dir" -maxdepth 3; exit 1; }
length=$(winpath "$record" | tr -d '\n' | wc -m)
[ "$length" -gt 270 ] || { echo "the record's path has only $length characters" >&2; exit 1; }
[ -z "$(find "$dir" -name '*Lukasz*' -print -quit)" ] ||
  { echo "a look-alike folder was made:" >&2; find "$dir" -name '*Lukasz*' >&2; exit 1; }
restore=$(tr -d '\r' <"$dir/run.out" | sed -n 's/^backup in \(.*\) (praxen-cal restore .*/\1/p')
[ -d "$(winepath -u "$restore" 2>/dev/null)" ] ||
  { echo "the printed backup folder is not the one on disk: $restore" >&2; exit 1; }
# The history: the store under %LOCALAPPDATA%, the run in the asset's history.
[ -f "$deep/praxen-abscal/history.sqlite" ] ||
  { echo "no history store in the user's folder"; ls "$deep/praxen-abscal"; exit 1; }
wine "$bin/praxen-cal.exe" history "DAC-0042" >"$dir/history.out" 2>&1 ||
  { cat "$dir/history.out"; exit 1; }
grep -q "DAC-0042" "$dir/history.out" && grep -q "channel 15:" "$dir/history.out" ||
  { echo "the history does not list the run:"; cat "$dir/history.out"; exit 1; }
echo "calibrated, its record at $length characters in a José Łukasz Müller's folder"
