#!/bin/sh
# Runs a test program with the shared object folder, /tmp/halvorn-kernel-objects, on a btrfs
# subvolume: its files show a device number of their own, not the one the kernel's lock list
# gives. Everything lives in a private mount namespace over a fresh /tmp, so nothing outside sees
# the folder or is left behind. Exits 77 (skipped) where this cannot be set up: it needs root,
# loop devices, btrfs and btrfs-progs.
#   on_btrfs.sh PROGRAM [ARGS...]
set -eu
skip() { echo "skipped: $*"; exit 77; }

if [ "${1:-}" != "--inside" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root"
  for tool in unshare mkfs.btrfs btrfs losetup; do
    command -v "$tool" >/dev/null 2>&1 || skip "no $tool"
  done
  exec unshare --mount --propagation private "$0" --inside "$@"
fi
shift

mount -t tmpfs tmpfs /tmp
truncate -s 256M /tmp/btrfs.img
mkfs.btrfs -q /tmp/btrfs.img >/dev/null
mkdir /tmp/btrfs-top
mount -o loop /tmp/btrfs.img /tmp/btrfs-top 2>/dev/null || skip "cannot mount a btrfs image"
btrfs -q subvolume create /tmp/btrfs-top/objects
mkdir /tmp/halvorn-kernel-objects
mount --bind /tmp/btrfs-top/objects /tmp/halvorn-kernel-objects
chmod 1777 /tmp/halvorn-kernel-objects
exec "$@"
