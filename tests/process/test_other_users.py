"""Helpers of several users of one machine and one installation: each one starts, whatever folders
and files another user made first, and `wendrel --stop` by any of them ends them all. Runs as root
in a private mount namespace with a fresh /run (private_tmp.sh), acting as other users through
setpriv."""

import os
import shutil
import unittest
from pathlib import Path

from harness import INTERVAL_VARIABLE, ON_WINDOWS, Installation, ProcessTestCase, Profile

SHARED = Path("/run/halvorn-kernel-objects")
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

    def test_without_the_shared_folder_each_users_helpers_share_a_stop_event_of_their_own(self):
        # Each command runs in a mount namespace of its own without the shared folder, as on a
        # machine where the package did not make it; the users' folders in /tmp are then theirs.
        for user in (ALICE, BOB):
            self.planted.append(Path(f"/tmp/halvorn-kernel-objects-{user}"))

        def without_shared(user, *arguments):
            # A fresh /run over the test's own; removing the folder would remove it for all.
            script = 'mount -t tmpfs -o mode=755 tmpfs /run && exec "$@"'
            return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                    *self.as_user(user), self.install.exe, *arguments]

        alice = self.start(*without_shared(ALICE, "--profile", self.profiles[ALICE].arg))
        self.wait_serving(alice)
        other = Profile(self.root, "profile-other", platform_dir=self.install.directory)
        for path in (other.directory, *other.directory.iterdir()):
            os.chown(path, ALICE, ALICE)
        second = self.start(*without_shared(ALICE, "--profile", other.arg))
        self.wait_serving(second)
        self.assertEqual(self.run_program(*without_shared(BOB, "--stop")), (0, [], []))
        self.assert_stays(alice, 1)
        self.assertEqual(self.run_program(*without_shared(ALICE, "--stop")), (0, [], []))
        self.assert_exits(alice, 0)
        self.assert_exits(second, 0)


if __name__ == "__main__":
    unittest.main()
