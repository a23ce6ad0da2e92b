#!/usr/bin/env bash
# sigrok-cli's scpi-dmm driver reads five samples from the simulated 34401A; they agree
# with praxen-sim meter within the bench's noise. Run under with-sim-meter.sh.
set -euo pipefail
expected=$("$PRAXEN_SIM_EXE" meter 0:5 | sed 's/ V$//')
samples=$(timeout 60 sigrok-cli -d "scpi-dmm:conn=tcp-raw/127.0.0.1/$PRAXEN_SIM_PORT" \
  --samples 5 -O csv 2>/dev/null | grep -E '^[-+]?[0-9]')
count=$(echo "$samples" | wc -l)
[ "$count" -eq 5 ] || { echo "sigrok-cli gave $count samples: $samples" >&2; exit 1; }
# The bench's sigma is 20 uV at NPLC 1; the 34401A's default NPLC 10 has a third of it,
# and sigrok-cli prints six digits (10 uV at 7.5 V).
echo "$samples" | awk -v e="$expected" '
  { d = $1 - e; if (d < 0) d = -d; if (d > 1e-4) { print "sample " $1 " against " e; bad = 1 } }
  END { exit bad }'
echo "sigrok-cli: 5 samples agree with $expected V"
