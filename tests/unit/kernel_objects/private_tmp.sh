#!/bin/sh
# Runs a test program in a private mount namespace over a fresh /run, holding a fresh shared
# object folder, /run/halvorn-kernel-objects (sticky and writable by all, as the package makes it
# at boot), so that it is the test's alone: a helper or test of the same user elsewhere on the
# machine would otherwise clear the leftover files that a test counts, and no login's runtime
# folder (/run/user/<uid>) is there. Without root the program runs as it is (the tests that count
# leftovers need root anyway).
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

objects=/run/halvorn-kernel-objects
mount -t tmpfs -o mode=755 tmpfs /run
mkdir "$objects"
mount -t tmpfs -o mode=1777 tmpfs "$objects"
if $btrfs; then
  # The image and its mount sit in the fresh folder, hidden once the subvolume is bound over it.
  truncate -s 256M "$objects/.btrfs.img"
  mkfs.btrfs -q "$objects/.btrfs.img" >/dev/null
  mkdir "$objects/.btrfs-top"
  mount -o loop "$objects/.btrfs.img" "$objects/.btrfs-top" 2>/dev/null || skip "cannot mount a btrfs image"
  btrfs -q subvolume create "$objects/.btrfs-top/objects"
  mount --bind "$objects/.btrfs-top/objects" "$objects"
fi
chmod 1777 "$objects"
exec "$@"
