#!/bin/bash
# The bash completion of the three programs, sourced and asked as bash asks it:
# completion.sh COMPLETION_DIR BIN_DIR
set -u
dir=$1
export PATH="$2:$PATH"
for program in praxen-abscal praxen-cal praxen-sim; do source "$dir/$program"; done
failed=0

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

expect _praxen_cal "praxen-cal " boards backup restore recover verify auto report meters
expect _praxen_cal "praxen-cal meters " list show check
expect _praxen_cal "praxen-cal auto --" --certificate --asset --approved-by --pdf --paper --allow-overdue
expect _praxen_cal "praxen-cal report x --paper " A4 Letter
expect _praxen_cal "praxen-cal re" restore recover report
expect _praxen_cal "praxen-cal auto --fit" --fit-points
expect _praxen_cal "praxen-cal auto --" --meter --range --switch --keep-failed --decision --simulate
expect _praxen_cal "praxen-cal verify --range " pm10 0-10 pm5 0-5
expect _praxen_cal "praxen-cal auto --decision g" guarded
expect _praxen_sim "praxen-sim " boards add serve-meter leads meter-fault
expect _praxen_sim "praxen-sim fault 0 " query read clear upload unplugged flip
expect _praxen_sim "praxen-sim serve-meter --personality " sim 34401a keithley-dmm
expect _praxen_abscal "praxen-abscal --" --simulate --device-library --help --version
exit $failed
