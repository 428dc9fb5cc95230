"""`wendrel --stop` while the helper rewrites prefs.js, at each step of the rewrite: the helper
ends with status 0, prefs.js is whole (the old file before the rename, the new one after it) and no
temporary file is left in the profile. On the test machine's own file system, on tmpfs and on a
FUSE mount (bindfs), which makes no unnamed files, so that the copy has a name from the start;
natively and the Windows build under Wine. The helper is wendrel built with a rewrite that waits
for good at the step named by WENDREL_PAUSE_REWRITE_AT."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import (INTERVAL_VARIABLE, PUSH_SERVER, Installation, Peer, ProcessTestCase, Profile)

PAUSED_EXE = Path(os.environ["WENDREL_PAUSED_REWRITE_EXE"])
STEPS = ["temporary-made", "lines-copied", "flushed", "named", "renamed", "directory-synced"]
RENAMED = {"renamed", "directory-synced"}
FILLER = b"".join(b'user_pref("filler.entry.%d", "%s");\n' % (i, b"v" * 60) for i in range(20000))


class FuseMount:
    """A bindfs mount of a folder of the test's own; None from `make` where none can be made."""

    def __init__(self, root):
        self.backing = Path(root) / "fuse-backing"
        self.point = Path(root) / "fuse-mount"
        self.backing.mkdir()
        self.point.mkdir()

    @staticmethod
    def make(root):
        if shutil.which("bindfs") is None or not os.path.exists("/dev/fuse"):
            return None
        mount = FuseMount(root)
        made = subprocess.run(["bindfs", str(mount.backing), str(mount.point)], capture_output=True, timeout=30)
        return mount if made.returncode == 0 else None

    def unmount(self):
        subprocess.run(["fusermount3", "-u", str(self.point)], capture_output=True, timeout=30)


class StopDuringRewrite(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.server = Peer(PUSH_SERVER, "--notify-count", "0")
        self.url = f"ws://127.0.0.1:{self.server.port}/"
        # One cycle per helper.
        self.env[INTERVAL_VARIABLE] = "600"
        self.install = Installation(self.root)
        self.paused = self.install.directory / PAUSED_EXE.name.replace("wendrel_paused_rewrite", "paused")
        shutil.copy2(PAUSED_EXE, self.paused)

    def tearDown(self):
        self.server.stop()
        super().tearDown()

    def stop_at_each_step(self, folder):
        for step in STEPS:
            with self.subTest(folder=str(folder), step=step):
                profile = Profile(folder, name=f"profile-{step}", platform_dir=self.install.directory)
                prefs = profile.directory / "prefs.js"
                head = (f'user_pref("dom.push.serverURL", "{self.url}");\n'
                        'user_pref("dom.push.userAgentID", "uaid-old");\n').encode()
                prefs.write_bytes(head + FILLER)

                helper = self.start(self.paused, "--profile", profile.arg,
                                    env=dict(self.env, WENDREL_PAUSE_REWRITE_AT=step))
                index = helper.out.wait_for_prefix("Need to update uaid-old -> ", 60)
                new_id = helper.out.snapshot()[index].rsplit(" ", 1)[1]
                helper.out.wait_for_line(f"Rewrite paused at {step}", 60)
                status, _, errors = self.run_program(self.install.exe, "--stop", "--profile", profile.arg)
                self.assertEqual((status, errors), (0, []))
                self.assertEqual(helper.wait(30), 0)

                new_head = head.replace(b"uaid-old", new_id.encode())
                self.assertEqual(prefs.read_bytes(), (new_head if step in RENAMED else head) + FILLER)
                self.assertEqual(sorted(p.name for p in profile.directory.iterdir()),
                                 ["compatibility.ini", "prefs.js"])

    def test_on_the_machines_file_system(self):
        self.stop_at_each_step(self.root)

    def test_on_tmpfs(self):
        if not os.path.isdir("/dev/shm"):
            self.skipTest("no tmpfs at /dev/shm")
        folder = Path(tempfile.mkdtemp(prefix="wendrel-process-", dir="/dev/shm"))
        try:
            self.stop_at_each_step(folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_on_a_fuse_mount(self):
        mount = FuseMount.make(self.root)
        if mount is None:
            self.skipTest("bindfs or FUSE is missing: no FUSE mount can be made")
        try:
            self.stop_at_each_step(mount.point)
        finally:
            self.kill_helpers()
            mount.unmount()

    def kill_helpers(self):
        for process in self.processes:
            process.kill()


if __name__ == "__main__":
    unittest.main()
