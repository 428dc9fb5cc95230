"""The running check of a real helper beside two btrfs subvolumes, whose files repeat each other's
inode numbers on one file system: a stub browser holding the lock file of an unrelated profile
with the same numbers must not count, one holding the helper's own must. Run by
on_btrfs_subvolumes.sh, as root."""

import os
import unittest
from pathlib import Path

from harness import INTERVAL_VARIABLE, ON_WINDOWS, STUB_BROWSER, Installation, ProcessTestCase, Profile

PREFS = ('user_pref("dom.push.serverURL", "ws://127.0.0.1:9/");\n'
         'user_pref("dom.push.userAgentID", "abc-123");\n')


@unittest.skipIf(ON_WINDOWS, "btrfs subvolumes")
class RunningCheckOnBtrfs(ProcessTestCase):
    def setUp(self):
        listed = os.environ.get("WENDREL_BTRFS_SUBVOLUMES", "")
        if ":" not in listed:
            self.skipTest("needs two btrfs subvolumes: run by on_btrfs_subvolumes.sh as root")
        super().setUp()
        self.install = Installation(self.root)
        self.env[INTERVAL_VARIABLE] = "1"
        first, second = (Path(part) for part in listed.split(":", 1))
        # Made alike, step by step, so that each file has the inode number of its namesake.
        self.profile = Profile(first, "profile-" + self.root.name, platform_dir=self.install.directory, prefs=PREFS)
        self.unrelated = Profile(second, "profile-" + self.root.name, platform_dir=self.install.directory,
                                 prefs=PREFS)
        for profile in (self.profile, self.unrelated):
            (profile.directory / "parent.lock").write_bytes(b"")
        ours, theirs = (os.stat(p.directory / "parent.lock") for p in (self.profile, self.unrelated))
        self.assertEqual(ours.st_ino, theirs.st_ino, "the subvolumes did not number their files alike")
        self.assertNotEqual(ours.st_dev, theirs.st_dev)

    def hold(self, profile, mode):
        holder = self.start(STUB_BROWSER, "--hold-lock", profile.arg, mode, stdin_pipe=True)
        holder.out.wait_for_line("HOLDING")
        return holder

    def test_only_a_lock_on_the_profiles_own_lock_file_counts(self):
        for mode in ("--flock", "--fcntl"):
            with self.subTest(mode=mode):
                started = len(self.processes)
                try:
                    self.hold(self.unrelated, mode)
                    helper = self.start_helper(self.install, self.profile)
                    helper.out.wait_for_line("Corvane is not running")
                    helper.out.wait_for_line("Starting push connection")
                    # The browser takes the profile beside the unrelated holder: the next cycles
                    # see it.
                    self.hold(self.profile, mode)
                    start = len(helper.out.snapshot())
                    index = helper.out.wait_for_line("Corvane is running", 15, start=start)
                    reason = helper.out.snapshot()[index - 1]
                    self.assertTrue(reason.startswith("Corvane is running: "), reason)
                finally:
                    # Each kind of lock is tried without the other's holders.
                    for process in self.processes[started:]:
                        process.kill()

if __name__ == "__main__":
    unittest.main()
