#!/bin/sh
# Runs a test program in a private mount namespace beside folders on several kinds of file system:
#   on_test_file_systems.sh PROGRAM [ARGS...]
# The program finds them in WENDREL_TEST_FILE_SYSTEMS, "name=folder" items parted by ";":
#   root     the machine's own file system (that of /var/tmp, which a test launcher that mounts
#            a /tmp of its own leaves in view)
#   tmpfs    a tmpfs
#   btrfs    a subvolume of a loop-mounted btrfs image (a test may make more subvolumes in it)
#   bindfs   a bindfs (FUSE) view of a tmpfs folder
#   overlay  an overlayfs whose lower and upper layers lie on two tmpfs
# Each folder is writable by all, with the sticky bit. What cannot be made here (it needs root,
# unshare, loop devices, btrfs-progs, bindfs and /dev/fuse, overlayfs) is left out, and
# WENDREL_TEST_FILE_SYSTEMS_MISSING says why, "name: reason" items parted by ";", for the tests
# to skip with. Without root or unshare the program runs with the root folder only.
set -eu

if [ "${1:-}" != "--inside" ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1; then
    top=$(mktemp -d /var/tmp/wendrel-file-systems-XXXXXX)
    trap 'rm -rf "$top"' EXIT
    mkdir -m 1777 "$top/root"
    WENDREL_TEST_FILE_SYSTEMS="root=$top/root" \
      WENDREL_TEST_FILE_SYSTEMS_MISSING="tmpfs: needs root and unshare;btrfs: needs root and unshare;bindfs: needs root and unshare;overlay: needs root and unshare" \
      "$@"
    exit
  fi
  exec unshare --mount --propagation private "$0" --inside "$@"
fi
shift

top=$(mktemp -d /var/tmp/wendrel-file-systems-XXXXXX)
chmod 755 "$top"
# The mounts end with the namespace (a bindfs daemon with its mount); only the folder is removed.
cleanup() {
  for mounted in overlay upper-fs bindfs btrfs-top mounts; do
    umount -l "$top/$mounted" 2>/dev/null || true
  done
  rm -rf "$top"
}
trap cleanup EXIT
found=""
missing=""
add() { found="$found${found:+;}$1=$2"; chmod 1777 "$2"; }
lack() { missing="$missing${missing:+;}$1: $2"; }

mkdir "$top/root"
add root "$top/root"

# Everything else lives on tmpfs, the btrfs image too, so nothing of it reaches the disk.
mkdir "$top/mounts"
mount -t tmpfs tmpfs "$top/mounts"
mkdir "$top/mounts/tmpfs"
add tmpfs "$top/mounts/tmpfs"

if ! command -v mkfs.btrfs >/dev/null 2>&1 || ! command -v btrfs >/dev/null 2>&1; then
  lack btrfs "no btrfs-progs"
else
  truncate -s 256M "$top/mounts/btrfs.img"
  mkfs.btrfs -q "$top/mounts/btrfs.img" >/dev/null
  mkdir "$top/btrfs-top"
  if mount -o loop "$top/mounts/btrfs.img" "$top/btrfs-top" 2>/dev/null; then
    btrfs -q subvolume create "$top/btrfs-top/first"
    add btrfs "$top/btrfs-top/first"
  else
    lack btrfs "cannot mount a btrfs image (loop devices, btrfs module)"
  fi
fi

if ! command -v bindfs >/dev/null 2>&1 || [ ! -c /dev/fuse ]; then
  lack bindfs "no bindfs or no /dev/fuse"
else
  mkdir -m 755 "$top/mounts/bindfs-source" "$top/bindfs"
  chmod 1777 "$top/mounts/bindfs-source"
  if bindfs -o allow_other "$top/mounts/bindfs-source" "$top/bindfs" 2>/dev/null; then
    found="$found;bindfs=$top/bindfs"
  else
    lack bindfs "bindfs cannot mount"
  fi
fi

mkdir -m 755 "$top/mounts/lower" "$top/overlay" "$top/upper-fs"
mount -t tmpfs tmpfs "$top/upper-fs"
mkdir "$top/upper-fs/upper" "$top/upper-fs/work"
if mount -t overlay overlay -o "lowerdir=$top/mounts/lower,upperdir=$top/upper-fs/upper,workdir=$top/upper-fs/work" \
    "$top/overlay" 2>/dev/null; then
  add overlay "$top/overlay"
else
  lack overlay "cannot mount an overlayfs"
fi

WENDREL_TEST_FILE_SYSTEMS="$found" WENDREL_TEST_FILE_SYSTEMS_MISSING="$missing" "$@"
