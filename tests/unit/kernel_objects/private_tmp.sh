#!/bin/sh
# Runs a test program in a private mount namespace over a fresh /tmp, so that the shared object
# folder, /tmp/halvorn-kernel-objects, is the test's alone: a helper or test of the same user
# elsewhere on the machine would otherwise clear the leftover files that a test counts. Without
# root the program runs as it is (the tests that count leftovers need root anyway).
#   private_tmp.sh [--btrfs] PROGRAM [ARGS...]
# --btrfs puts the shared folder on a btrfs subvolume, whose files show a device number of their
# own, not the one the kernel's lock list gives; it exits 77 (skipped) where that cannot be set
# up: it needs root, loop devices, btrfs and btrfs-progs.
set -eu
skip() { echo "skipped: $*"; exit 77; }

if [ "${1:-}" != "--inside" ]; then
  btrfs=false
  if [ "${1:-}" = "--btrfs" ]; then
    btrfs=true
    shift
  fi
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1; then
    $btrfs && skip "needs root and unshare"
    exec "$@"
  fi
  if $btrfs; then
    for tool in mkfs.btrfs btrfs losetup; do
      command -v "$tool" >/dev/null 2>&1 || skip "no $tool"
    done
  fi
  exec unshare --mount --propagation private "$0" --inside "$btrfs" "$@"
fi
btrfs=$2
shift 2

mount -t tmpfs tmpfs /tmp
if $btrfs; then
  truncate -s 256M /tmp/btrfs.img
  mkfs.btrfs -q /tmp/btrfs.img >/dev/null
  mkdir /tmp/btrfs-top
  mount -o loop /tmp/btrfs.img /tmp/btrfs-top 2>/dev/null || skip "cannot mount a btrfs image"
  btrfs -q subvolume create /tmp/btrfs-top/objects
  mkdir /tmp/halvorn-kernel-objects
  mount --bind /tmp/btrfs-top/objects /tmp/halvorn-kernel-objects
  chmod 1777 /tmp/halvorn-kernel-objects
fi
exec "$@"
