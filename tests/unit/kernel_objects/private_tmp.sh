#!/bin/sh
# Runs a test program in a private mount namespace over a fresh /tmp and a fresh /run of 8 MiB
# with, as Debian mounts it at boot, a file system of its own of 5 MiB on /run/lock, sticky and
# writable by all, holding a fresh shared object folder, /run/lock/halvorn-kernel-objects (sticky
# and writable by all, as the package makes it at boot). So they are the test's alone: a helper or
# test of the same user elsewhere on the machine would otherwise clear the leftover files that a
# test counts, or meet the folders that a test plants as another user; and no login's runtime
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

objects=/run/lock/halvorn-kernel-objects
# A /tmp of its own too: tests plant other users' folders there, which tests of other checkouts
# on the same machine would meet.
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs -o mode=755,size=8M tmpfs /run
mkdir /run/lock
mount -t tmpfs -o mode=1777,size=5M tmpfs /run/lock
mkdir "$objects"
if $btrfs; then
  # The image and its mount sit in a file system of their own in the fresh folder, hidden once
  # the subvolume is bound over it.
  mount -t tmpfs -o mode=700 tmpfs "$objects"
  truncate -s 256M "$objects/.btrfs.img"
  mkfs.btrfs -q "$objects/.btrfs.img" >/dev/null
  mkdir "$objects/.btrfs-top"
  mount -o loop "$objects/.btrfs.img" "$objects/.btrfs-top" 2>/dev/null || skip "cannot mount a btrfs image"
  btrfs -q subvolume create "$objects/.btrfs-top/objects"
  mount --bind "$objects/.btrfs-top/objects" "$objects"
fi
chmod 1777 "$objects"
exec "$@"
