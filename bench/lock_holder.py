#!/usr/bin/python3
"""Holds many advisory locks for the running-check benchmark: COUNT files in FOLDER, half of them
under an exclusive flock, half under an fcntl write lock. Prints "HELD" once every lock is taken
and keeps them until its standard input ends.

  lock_holder.py FOLDER FIRST COUNT
"""
import fcntl
import os
import resource
import sys


def main():
    folder, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64), hard))
    held = []
    for index in range(first, first + count):
        fd = os.open(os.path.join(folder, f"lock-{index}"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        if index % 2:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        else:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        held.append(fd)
    print("HELD", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
