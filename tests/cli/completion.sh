#!/bin/bash
# The bash completion of the three programs, sourced and asked as bash asks it:
# completion.sh COMPLETION_DIR BIN_DIR
set -u
dir=$1
export PATH="$2:$PATH"
for program in praxen-abscal praxen-cal praxen-sim; do source "$dir/$program"; done
failed=0
# A register with one meter, for --meter's names.
export XDG_CONFIG_HOME
XDG_CONFIG_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
mkdir "$XDG_CONFIG_HOME/praxen-abscal"
cat >"$XDG_CONFIG_HOME/praxen-abscal/meters.toml" <<'TOML'
[meters.bench-dmm]
resource = "tcp:127.0.0.1:5025"
model = "34465A"
serial = "S-1"
asset = "LAB-1"
certificate = "C-1"
calibrated = 2026-01-01
due = 2099-01-01
TOML

# expect PROGRAM_FUNCTION "WORDS…" WANTED…: every WANTED is offered for the last word.
expect() {
    local function=$1 line=$2
    shift 2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    local offered=" ${COMPREPLY[*]} "
    for wanted in "$@"; do
        if [[ $offered != *" $wanted "* ]]; then
            echo "'$line' offers [${COMPREPLY[*]}], not $wanted"
            failed=1
        fi
    done
}

expect _praxen_cal "praxen-cal " boards backup restore recover verify auto report meters history
expect _praxen_cal "praxen-cal meters " list show check
expect _praxen_cal "praxen-cal auto --" --certificate --asset --pdf --paper --allow-overdue
expect _praxen_cal "praxen-cal report x --paper " A4 Letter
expect _praxen_cal "praxen-cal history " sync --due
expect _praxen_cal "praxen-cal history --due --" --within --interval --history --json
expect _praxen_cal "praxen-cal re" restore recover report
expect _praxen_cal "praxen-cal auto --fit" --fit-points
expect _praxen_cal "praxen-cal auto --" --meter --range --switch --keep-failed --decision --simulate
expect _praxen_cal "praxen-cal verify --range " pm10 0-10 pm5 0-5
expect _praxen_cal "praxen-cal auto --decision g" guarded
expect _praxen_sim "praxen-sim " boards add serve-meter leads meter-fault
expect _praxen_sim "praxen-sim fault 0 " query read clear upload unplugged flip
expect _praxen_sim "praxen-sim serve-meter --personality " sim 34401a keithley-dmm
expect _praxen_abscal "praxen-abscal --" --simulate --device-library --help --version
# offers PROGRAM_FUNCTION "WORDS…" WHAT: nothing offered starts with "-" (a value is no
# option), and with WHAT=nothing nothing is offered at all.
offers_no_option() {
    local function=$1 line=$2 what=${3:-}
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    if [[ " ${COMPREPLY[*]}" == *" -"* ]] || { [[ $what == nothing ]] && ((${#COMPREPLY[@]} > 0)); }; then
        echo "'$line' offers [${COMPREPLY[*]}]"
        failed=1
    fi
}

# only PROGRAM_FUNCTION "WORDS…" ALLOWED…: nothing but an ALLOWED word is offered.
only() {
    local function=$1 line=$2
    shift 2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    local allowed=" $* " word
    for word in "${COMPREPLY[@]}"; do
        if [[ $allowed != *" $word "* ]]; then
            echo "'$line' offers $word"
            failed=1
        fi
    done
}

for command in verify auto; do
    expect _praxen_cal "praxen-cal $command --meter " bench-dmm tcp: serial: usbtmc: visa: prologix: prologix-tcp: gpib: manual
    only _praxen_cal "praxen-cal $command --meter " bench-dmm tcp: serial: usbtmc: visa: prologix: prologix-tcp: gpib: manual
    expect _praxen_cal "praxen-cal $command --meter-model " 34401a truevolt rigol-dm3000 scpi manual
    expect _praxen_cal "praxen-cal $command --meter-model rig" rigol-dm3000
    offers_no_option _praxen_cal "praxen-cal $command --meter "
    offers_no_option _praxen_cal "praxen-cal $command --meter-model "
    for option in --asset --technician --customer --history --limit; do
        offers_no_option _praxen_cal "praxen-cal $command $option " nothing
    done
done
offers_no_option _praxen_cal "praxen-cal restore x --asset " nothing
expect _praxen_abscal "praxen-abscal --meter " simulated bench-dmm tcp: serial: usbtmc: visa: prologix: prologix-tcp: gpib:
only _praxen_abscal "praxen-abscal --meter " simulated bench-dmm tcp: serial: usbtmc: visa: prologix: prologix-tcp: gpib:
expect _praxen_abscal "praxen-abscal --meter-model " 34401a rigol-dm3000 scpi
offers_no_option _praxen_abscal "praxen-abscal --meter "
for option in --asset --history --meter-model; do
    offers_no_option _praxen_abscal "praxen-abscal $option "
done
offers_no_option _praxen_abscal "praxen-abscal --asset " nothing
offers_no_option _praxen_abscal "praxen-abscal --history " nothing
exit $failed
