#!/bin/sh
# The shared folder of the board locks as praxen-cal meets it, on a fresh /run/lock in a mount
# namespace of its own: refused while it is missing, a user's or not sticky (status 3, naming
# the folder, what is wrong and the command that makes it right); made from the package's
# entry by systemd-tmpfiles, root's and sticky; then a second user's run on a board that the
# first holds is refused, and that user can neither remove the lock nor open up the folder.
# Needs root; exits 77 (skipped) without it or without a mount namespace.
#   shared-lock-folder.sh PRAXEN_CAL PRAXEN_SIM LOCK_HOLDER TMPFILES_ENTRY
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
unshare -m --propagation private true 2>/dev/null || { echo "no mount namespace here"; exit 77; }
exec unshare -m --propagation private sh -c '
  cal=$1 sim=$2 holder=$3 entry=$4
  folder=/run/lock/praxen-abscal
  status=0
  fail() { echo "FAIL: $*"; status=1; }
  contains() { case $1 in *"$2"*) return 0 ;; esac; return 1; }
  mkdir -p /run/lock && mount -t tmpfs -o mode=1777 tmpfs /run/lock || exit 77
  work=$(mktemp -d) && chmod 755 "$work"
  # A copy of the tool and the simulated board where the second user may run them: the
  # build tree may lie in a folder only its owner can enter.
  mkdir -p "$work/tool/bin" "$work/tool/lib/praxen-abscal/sim"
  cp "$cal" "$work/tool/bin/praxen-cal" &&
    cp "$(dirname "$cal")/../lib/praxen-abscal/sim/libKarvolt.so" "$work/tool/lib/praxen-abscal/sim/" ||
    exit 1
  chmod -R a+rX "$work/tool"
  cal=$work/tool/bin/praxen-cal
  umask 000  # the second user shares the bench and the backups
  mkdir "$work/backups"
  unset PRAXEN_LOCK_DIR
  export PRAXEN_SIM_DIR=$work/bench XDG_STATE_HOME=$work/state LC_ALL=C.UTF-8
  "$sim" reset >/dev/null && "$sim" set settle-ms 0 || exit 1
  chmod -R a+rwX "$work/bench"
  as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$work" XDG_STATE_HOME="$work/nobody" "$@"; }
  backup() { "$@" "$cal" backup --simulate --channels 0 --out "$work/backups" 2>&1; }

  refused() {  # WHAT: what praxen-cal must say is wrong with the folder
    out=$(backup) && fail "taken with a folder that $1: $out"
    rc=$(backup >/dev/null; echo $?)
    [ "$rc" = 3 ] || fail "status $rc, not 3, for a folder that $1"
    contains "$out" "folder of the board locks, $folder, $1" || fail "not told \"$1\": $out"
    contains "$out" "Run \"sudo " || fail "no command to make it: $out"
    echo "refused: $out"
  }
  refused "does not exist"
  mkdir "$folder" && chmod 1777 "$folder" && chown nobody "$folder"
  refused "belongs to user $(id -u nobody), not to root"
  chown root "$folder" && chmod 0777 "$folder"
  refused "is not sticky (mode 0777)"
  rmdir "$folder"

  systemd-tmpfiles --create "$entry" || fail "systemd-tmpfiles --create $entry"
  echo "made: $(stat -c "%U %a %n" "$folder" "$folder/board-0.lock" | tr "\n" " ")"
  [ "$(stat -c "%U %a" "$folder")" = "root 1777" ] || fail "the folder is not root 1777"
  [ "$(ls "$folder" | wc -l)" = 32 ] || fail "not a lock file for each of the 32 slots"
  [ "$(stat -c "%U %a" "$folder/board-0.lock")" = "root 666" ] || fail "lock file not root 666"

  # The first user (root) holds board 0 until the FIFO is closed.
  mkfifo "$work/hold"
  "$holder" 0 <"$work/hold" >"$work/held" &
  exec 3>"$work/hold"
  for _ in $(seq 100); do [ -s "$work/held" ] && break; sleep 0.05; done
  [ "$(cat "$work/held")" = locked ] || fail "the first user did not get the board: $(cat "$work/held")"
  out=$(backup as_nobody); rc=$?
  [ "$rc" = 3 ] || fail "the second user ran on a held board (status $rc): $out"
  contains "$out" "is in use by lock-holder, process" || fail "not told who holds it: $out"
  echo "second user: $out"
  as_nobody rm -f "$folder/board-0.lock" 2>/dev/null && fail "the second user removed the lock"
  as_nobody chmod 0755 "$folder" 2>/dev/null && fail "the second user changed the folder"
  [ -e "$folder/board-0.lock" ] || fail "the lock file is gone"
  exec 3>&-
  wait
  out=$(backup as_nobody) || fail "the second user cannot take the board once it is free: $out"
  umount /run/lock
  rm -rf "$work"
  exit $status' sh "$@"
