#!/bin/sh
# Runs a test program beside two btrfs subvolumes of one loop image, in a private mount namespace:
#   on_btrfs_subvolumes.sh PROGRAM [ARGS...]
# The program finds their folders, writable by all, in WENDREL_BTRFS_SUBVOLUMES ("first:second").
# Inode numbers repeat in every subvolume, and each has a device number of its own. Exits 77
# (skipped) where this cannot be set up: it needs root, unshare, loop devices, btrfs and
# btrfs-progs.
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

top=$(mktemp -d "${TMPDIR:-/tmp}/wendrel-btrfs-XXXXXX")
# The mounts end with the namespace; only the empty folder is left to remove.
trap 'umount -l "$top" 2>/dev/null || true; rmdir "$top"' EXIT
mount -t tmpfs tmpfs "$top"
truncate -s 256M "$top/image"
mkfs.btrfs -q "$top/image" >/dev/null
mkdir "$top/mount"
mount -o loop "$top/image" "$top/mount" 2>/dev/null || skip "cannot mount a btrfs image"
for subvolume in first second; do
  btrfs -q subvolume create "$top/mount/$subvolume"
  chmod 1777 "$top/mount/$subvolume"
done
WENDREL_BTRFS_SUBVOLUMES="$top/mount/first:$top/mount/second" "$@"
