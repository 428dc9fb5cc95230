"""Helpers of several users of one machine and one installation: each one starts, whatever folders
and files another user made first, and `wendrel --stop` by any of them ends them all. Runs as root
in a private mount namespace with a fresh /run (private_tmp.sh), acting as other users through
setpriv."""

import os
import shutil
import subprocess
import unittest
from pathlib import Path

from harness import INTERVAL_VARIABLE, ON_WINDOWS, PYTHON, Installation, ProcessTestCase, Profile

SHARED = Path("/run/lock/halvorn-kernel-objects")

# What another user does in the shared folder, one command a line on standard input, each
# answered "done" once it holds: "lock PATH" (an exclusive flock), "file MODE PATH" (a regular
# file, holding a shared flock on it), "fifo MODE PATH" (a FIFO it keeps open, a byte in it, as a
# signalled event of its own would have), "unlink PATH"
# (the name goes, the open file stays), "fill PATH" (writes until the file system is full).
INTRUDER = r"""
import fcntl, os, sys
kept = []
for line in sys.stdin:
    command, *arguments = line.split()
    path = arguments[-1]
    if command == "lock":
        descriptor = os.open(path, os.O_RDONLY)
        fcntl.flock(descriptor, fcntl.LOCK_EX)
    elif command == "file":
        descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0)
        os.fchmod(descriptor, int(arguments[0], 8))
        fcntl.flock(descriptor, fcntl.LOCK_SH)
    elif command == "fifo":
        os.mkfifo(path, 0)
        os.chmod(path, int(arguments[0], 8))
        descriptor = os.open(path, os.O_RDWR | os.O_NONBLOCK)
        os.write(descriptor, b"\x01")
    elif command == "unlink":
        os.unlink(path)
        descriptor = None
    elif command == "fill":
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            while True:
                os.write(descriptor, b"x" * 65536)
        except OSError:
            pass
        try:
            while True:
                os.write(descriptor, b"x")
        except OSError:
            pass
    kept.append(descriptor)
    print("done", flush=True)
"""
# Users that need no entry in the user database: setpriv takes bare numbers.
ALICE, BOB, CAROL = 61001, 61002, 61003


@unittest.skipIf(ON_WINDOWS, "other POSIX users")
class OtherUsers(ProcessTestCase):
    def setUp(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to act as other users")
        if not SHARED.is_dir() or SHARED.stat().st_uid != 0:
            self.skipTest("needs a private /run with the shared object folder (run through private_tmp.sh)")
        super().setUp()
        os.chmod(self.root, 0o755)
        self.install = Installation(self.root)
        self.profiles = {}
        for user in (ALICE, BOB):
            profile = Profile(self.root, f"profile-{user}", platform_dir=self.install.directory)
            for path in (profile.directory, *profile.directory.iterdir()):
                os.chown(path, user, user)
            self.profiles[user] = profile
        self.env[INTERVAL_VARIABLE] = "60"
        self.env.pop("XDG_RUNTIME_DIR", None)
        self.planted = []
        # The users' folders in the machine's /tmp: only these tests act as these users.
        for user in (ALICE, BOB, CAROL):
            shutil.rmtree(f"/tmp/halvorn-kernel-objects-{user}", ignore_errors=True)

    def tearDown(self):
        super().tearDown()
        for path in reversed(self.planted):
            shutil.rmtree(path, ignore_errors=True) if path.is_dir() else path.unlink(missing_ok=True)

    def plant(self, path, owner, directory=True):
        """A folder or file that `owner` made first, closed to everyone else."""
        if directory:
            path.mkdir()
        else:
            path.write_bytes(b"")
        os.chown(path, owner, owner)
        os.chmod(path, 0o700 if directory else 0o600)
        self.planted.append(path)

    @staticmethod
    def as_user(user):
        return ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"]

    def start_as(self, user, env=None):
        return self.start(*self.as_user(user), self.install.exe, "--profile", self.profiles[user].arg, env=env)

    def run_as(self, user, *arguments):
        return self.run_program(*self.as_user(user), self.install.exe, *arguments)

    def stop_as(self, user):
        return self.run_as(user, "--stop")

    def intruder(self, user):
        """A process of `user` that acts in the shared folder at the test's command."""
        process = self.start(*self.as_user(user), PYTHON, "-c", INTRUDER, stdin_pipe=True)

        def act(*words):
            start = len(process.out.snapshot())
            process.popen.stdin.write((" ".join(str(word) for word in words) + "\n").encode())
            process.popen.stdin.flush()
            process.out.wait_for_line("done", 10, start)

        return act

    def installation_stem(self):
        """The file-name stem of the installation stop event, which anyone can compute: learnt from
        a helper of Alice's, which is then stopped."""
        alice = self.start_as(ALICE)
        self.wait_serving(alice)
        names = [entry.name for entry in SHARED.iterdir() if f".e.{ALICE}." in entry.name]
        self.assertEqual(len(names), 1, names)
        self.assertEqual(self.stop_as(ALICE), (0, [], []))
        self.assert_exits(alice, 0)
        return names[0].split(".")[0]

    def run_bounded(self, user, *arguments):
        """A command of `user` that must end; one that hangs fails the test with what it is."""
        try:
            return self.run_as(user, *arguments)
        except subprocess.TimeoutExpired:
            self.fail(f"wendrel {' '.join(arguments)} of user {user} hangs")

    def check_shared_stop(self):
        alice = self.start_as(ALICE)
        self.wait_serving(alice)
        bob = self.start_as(BOB)
        self.wait_serving(bob)
        self.assert_stays(bob, 1)
        # The main flow's errors begin with the program's name; the cycles' lines do not.
        self.assertEqual([line for line in alice.err.snapshot() + bob.err.snapshot() if line.startswith("wendrel:")],
                         [])
        # One user's stop request ends every helper of the installation.
        self.assertEqual(self.stop_as(BOB), (0, [], []))
        self.assert_exits(alice, 0)
        self.assert_exits(bob, 0)

    def test_helpers_of_two_users_share_the_installation_stop_event(self):
        self.check_shared_stop()

    def test_folders_and_files_that_a_third_user_made_first_keep_nobody_out(self):
        # The folders older versions used (the shared one only where this machine has none yet:
        # /tmp is the machine's), and in the shared folder a local folder under each user's name
        # and object files under the names the users' own would have.
        if not os.path.lexists("/tmp/halvorn-kernel-objects"):
            self.plant(Path("/tmp/halvorn-kernel-objects"), CAROL)
        for user in (ALICE, BOB):
            self.plant(Path(f"/tmp/halvorn-kernel-objects-{user}"), CAROL)
            self.plant(SHARED / f"local-{user}-0000000000000000", CAROL)
        alice = self.start_as(ALICE)
        self.wait_serving(alice)
        names = [entry.name for entry in SHARED.iterdir() if f".e.{ALICE}." in entry.name]
        self.assertEqual(len(names), 1, names)
        stem = names[0].split(".")[0]
        for user in (ALICE, BOB):
            for name in (f"{stem}.e.{user}", f"{stem}.e.{user}.0000000000000000"):
                self.plant(SHARED / name, CAROL, directory=False)
        self.assertEqual(self.stop_as(ALICE), (0, [], []))
        self.assert_exits(alice, 0)
        self.check_shared_stop()

    def test_a_lock_that_another_user_holds_on_the_shared_folder_holds_up_nobody(self):
        # No runtime folder either: the profile's objects then live in the shared folder too.
        self.intruder(CAROL)("lock", SHARED)
        alice = self.start_as(ALICE)
        self.wait_serving(alice)
        self.assertEqual(self.run_bounded(ALICE, "--stop", "--profile", self.profiles[ALICE].arg), (0, [], []))
        self.assert_exits(alice, 0)
        alice = self.start_as(ALICE)
        self.wait_serving(alice)
        self.assertEqual(self.run_bounded(BOB, "--stop"), (0, [], []))
        self.assert_exits(alice, 0)

    def test_files_that_another_user_makes_under_the_installation_name_keep_nobody_out(self):
        # Carol makes, under the name stem anyone can compute and with names of her own, regular
        # files and FIFOs that she holds open and has signalled, closed to others and open to all;
        # once the helpers run she removes their names and keeps them open. No helper may end,
        # join one of them, take their state or miss a stop request.
        stem = self.installation_stem()
        act = self.intruder(CAROL)
        planted = [SHARED / f"{stem}.e.{CAROL}.{kind}{mode}" for kind in ("file", "fifo") for mode in ("600", "666")]
        for path in planted:
            act(path.name.split(".")[-1][:4], path.name.split(".")[-1][4:], path)
        alice = self.start_as(ALICE)
        self.wait_serving(alice)
        bob = self.start_as(BOB)
        self.wait_serving(bob)
        for path in planted:
            act("unlink", path)
        self.assert_stays(alice, 1)
        self.assertEqual(self.run_bounded(CAROL, "--stop"), (0, [], []))
        self.assert_exits(alice, 0)
        self.assert_exits(bob, 0)
        self.assertEqual([line for line in alice.err.snapshot() + bob.err.snapshot() if line.startswith("wendrel:")],
                         [])

    def test_a_full_shared_folder_keeps_neither_stop_request_from_signalling(self):
        # The shared folder's file system filled by another user once the helpers run (no
        # runtime folder: the profile's objects live there too).
        alice = self.start_as(ALICE)
        self.wait_serving(alice)
        bob = self.start_as(BOB)
        self.wait_serving(bob)
        filler, more = SHARED / "filler", SHARED / "one-more"
        self.planted += [filler, more]
        self.intruder(CAROL)("fill", filler)
        self.assertGreater(filler.stat().st_size, 0)
        with self.assertRaises(OSError):
            more.write_bytes(b"x" * 65536)
        self.assertEqual(self.run_bounded(BOB, "--stop", "--profile", self.profiles[BOB].arg), (0, [], []))
        self.assert_exits(bob, 0)
        self.assertEqual(self.run_bounded(BOB, "--stop"), (0, [], []))
        self.assert_exits(alice, 0)

    def test_without_a_runtime_folder_each_user_still_has_local_objects_of_its_own(self):
        # Neither XDG_RUNTIME_DIR nor /run/user/<uid>: the profile lock and stop event live in
        # a folder of the user's own, which a second helper of the user finds.
        for user in (ALICE, BOB):
            self.assertFalse(Path(f"/run/user/{user}").exists())
        alice = self.start_as(ALICE)
        self.wait_serving(alice)
        again = self.run_as(ALICE, "--profile", self.profiles[ALICE].arg)
        self.assertEqual(again[0], 0, again)
        self.assertNotIn("Waiting for stop signal", again[1])
        # Bob's stop request for his own profile reaches nothing of Alice's.
        self.assertEqual(self.run_as(BOB, "--stop", "--profile", self.profiles[BOB].arg), (0, [], []))
        self.assert_stays(alice, 1)
        self.assertEqual(self.run_as(ALICE, "--stop", "--profile", self.profiles[ALICE].arg), (0, [], []))
        self.assert_exits(alice, 0)

    def check_each_user_alone(self, fresh, label):
        """Each user's helpers share a stop event of that user's own, which the user's stop
        request reaches and another user's does not. `fresh` makes the commands."""
        alice = self.start(*fresh(ALICE, "--profile", self.profiles[ALICE].arg))
        self.wait_serving(alice)
        other = Profile(self.root, f"profile-other-{label}", platform_dir=self.install.directory)
        for path in (other.directory, *other.directory.iterdir()):
            os.chown(path, ALICE, ALICE)
        second = self.start(*fresh(ALICE, "--profile", other.arg))
        self.wait_serving(second)
        self.assertEqual(self.run_program(*fresh(BOB, "--stop")), (0, [], []))
        self.assert_stays(alice, 1)
        self.assertEqual(self.run_program(*fresh(ALICE, "--stop")), (0, [], []))
        self.assert_exits(alice, 0)
        self.assert_exits(second, 0)

    def in_fresh_run(self, script):
        """Commands that run in a mount namespace of their own over a fresh /run that `script`
        (shell commands) sets up; the users' folders in /tmp are then theirs."""
        for user in (ALICE, BOB):
            self.planted.append(Path(f"/tmp/halvorn-kernel-objects-{user}"))

        def command(user, *arguments):
            # A fresh /run over the test's own; removing the folder would remove it for all.
            setup = f'mount -t tmpfs -o mode=755 tmpfs /run && {script} exec "$@"'
            return ["unshare", "--mount", "--propagation", "private", "sh", "-c", setup, "sh",
                    *self.as_user(user), self.install.exe, *arguments]

        return command

    def test_without_the_shared_folder_each_users_helpers_share_a_stop_event_of_their_own(self):
        # As on a machine where the package did not make the folder.
        self.check_each_user_alone(self.in_fresh_run(""), "missing")

    def test_a_shared_folder_that_another_user_made_first_keeps_nobody_out(self):
        # Anyone may make folders in /run/lock: Carol made the shared one before the package's
        # entry ran, sticky and open to all, or closed.
        for mode in ("1777", "700"):
            with self.subTest(mode=mode):
                script = (f"mkdir -m 1777 /run/lock && {' '.join(self.as_user(CAROL))} "
                          f"mkdir -m {mode} {SHARED} &&")
                self.check_each_user_alone(self.in_fresh_run(script), mode)


if __name__ == "__main__":
    unittest.main()
