#!/bin/sh
# Runs a test program with PRAXEN_SMALL_STATE on a tmpfs of 4 MiB (the backups of a few
# channels fit; the test fills the rest), in a mount namespace of its own. Exits 77
# (skipped) where the system allows no such namespace.
unshare -m --propagation private true 2>/dev/null || { echo "no mount namespace here"; exit 77; }
exec unshare -m --propagation private sh -c '
  dir=$(mktemp -d) || exit 77
  mount -t tmpfs -o size=4m,mode=0700 tmpfs "$dir" || exit 77
  PRAXEN_SMALL_STATE=$dir "$@"
  status=$?
  umount "$dir"; rmdir "$dir"
  exit $status' sh "$@"
