#!/usr/bin/env bash
# The Linux praxen-sim, a process that knows nothing of the run under wine, reads the bench
# folder that run calibrated: it drives each of the 16 channels to 1 %, 50 % and 99 % of
# -10 V to +10 V and reads it, each within one count.
#   usage: check-bench.sh LINUX_PRAXEN_SIM BENCH_FOLDER
set -euo pipefail
linux_sim=${1:?usage: check-bench.sh LINUX_PRAXEN_SIM BENCH_FOLDER}
export PRAXEN_SIM_DIR=${2:?usage: check-bench.sh LINUX_PRAXEN_SIM BENCH_FOLDER}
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
