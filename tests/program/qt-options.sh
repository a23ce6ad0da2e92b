#!/bin/sh
# praxen-abscal with Qt's own options: the program does not refuse them and Qt takes them
# (an unknown style is Qt's warning, not the program's usage error).
set -u
exe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export PRAXEN_SIM_DIR="$dir/bench" XDG_STATE_HOME="$dir/state" TMPDIR="$dir" \
    PRAXEN_LOCK_DIR="$dir" QT_QPA_PLATFORM=offscreen
printf 'QPushButton { color: black; }\n' >"$dir/lab.qss"
fail=0

# Starts the program with these options; it must still run once it has found the board
# (the range dialog waits), and end at once and well on SIGTERM. Its standard error goes to
# $dir/err. A fresh bench each time: its lock file says that the board was opened.
runs() {
    rm -rf "$dir/bench"
    "$exe" --simulate "$@" 2>"$dir/err" &
    pid=$!
    waited=0
    while [ ! -e "$dir/bench/bench.lock" ] && [ "$waited" -lt 600 ] && kill -0 "$pid" 2>/dev/null; do
        sleep 0.1
        waited=$((waited + 1))
    done
    sleep 1
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        echo "refused ($?): $*"
        cat "$dir/err"
        fail=1
        return
    fi
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "status $status after SIGTERM: $*"
        fail=1
    fi
}

runs -style Fusion -stylesheet="$dir/lab.qss"
if grep -q "invalid style" "$dir/err"; then echo "Fusion refused by Qt"; fail=1; fi
runs --style=Fusion -reverse
runs -style Bogus
if ! grep -q "Bogus" "$dir/err"; then echo "-style did not reach Qt"; cat "$dir/err"; fail=1; fi
exit $fail
