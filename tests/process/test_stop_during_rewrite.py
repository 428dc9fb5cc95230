"""`wendrel --stop` while the helper rewrites prefs.js, at each step of the rewrite: the helper
ends with status 0, prefs.js is whole (the old file before the rename, the new one after it) and no
temporary file is left in the profile. On the test machine's own file system, on tmpfs and on a
FUSE mount (bindfs), which makes no unnamed files, so that the copy has a name from the start;
natively and the Windows build under Wine. The helper is wendrel built with a rewrite that waits
for good at the step named by WENDREL_PAUSE_REWRITE_AT, or until the file named by
WENDREL_RESUME_REWRITE_WHEN exists.

And on a FUSE mount whose daemon stops answering (SIGSTOP) while the rewrite's next call on it
is under way, whether or not that call holds what the removal of the temporary file needs: the
stop still ends the helper, with status 0, once its bounded clean-up has had its chance."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from harness import (INTERVAL_VARIABLE, ON_WINDOWS, PUSH_SERVER, Installation, Peer, ProcessTestCase, Profile,
                     native_path, wait_until)

PAUSED_EXE = Path(os.environ["WENDREL_PAUSED_REWRITE_EXE"])
STEPS = ["temporary-made", "lines-copied", "flushed", "named", "renamed", "directory-synced"]
RENAMED = {"renamed", "directory-synced"}
FILLER = b"".join(b'user_pref("filler.entry.%d", "%s");\n' % (i, b"v" * 60) for i in range(20000))
# About 50 MB: the copy of it is long under way when the mount stops answering.
LARGE_FILLER = FILLER * 30


class FuseMount:
    """A bindfs mount of a folder of the test's own, its daemon a child of the test so that the
    test can make the mount stop answering and answer again; None from `make` where none can be
    made."""

    def __init__(self, root):
        self.backing = Path(root) / "fuse-backing"
        self.point = Path(root) / "fuse-mount"
        self.backing.mkdir()
        self.point.mkdir()
        self.daemon = None

    @staticmethod
    def make(root):
        if shutil.which("bindfs") is None or not os.path.exists("/dev/fuse"):
            return None
        mount = FuseMount(root)
        mount.daemon = subprocess.Popen(["bindfs", "-f", str(mount.backing), str(mount.point)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        if wait_until(lambda: os.path.ismount(mount.point) or mount.daemon.poll() is not None, 30) \
                and os.path.ismount(mount.point):
            return mount
        mount.daemon.kill()
        mount.daemon.wait()
        return None

    def hang(self):
        self.daemon.send_signal(signal.SIGSTOP)

    def answer(self):
        self.daemon.send_signal(signal.SIGCONT)

    def unmount(self):
        self.answer()
        subprocess.run(["fusermount3", "-u", str(self.point)], capture_output=True, timeout=30)
        try:
            self.daemon.wait(30)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait()


def waits_on_fuse(pid):
    """Whether a thread of process `pid` waits in the kernel for a FUSE daemon's answer, as far as
    its kernel stacks tell (False where they cannot be read)."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return False
    for task in tasks:
        try:
            if "fuse" in Path(f"/proc/{pid}/task/{task}/stack").read_text():
                return True
        except OSError:
            continue
    return False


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

    def test_on_a_fuse_mount_that_stops_answering(self):
        if ON_WINDOWS:
            # Measured: under Wine a FUSE mount that stops answering holds up more than the helper.
            # With ExitProcess the helper's end waited for the worker's read or write on the mount;
            # with TerminateProcess even `wendrel.exe --stop`, which touches no file of the mount,
            # did not end within 80 s while a worker was blocked there.
            self.skipTest("under Wine a FUSE mount that does not answer holds up other Wine programs of the prefix too")
        mount = FuseMount.make(self.root)
        if mount is None:
            self.skipTest("bindfs or FUSE is missing: no FUSE mount can be made")
        try:
            for step in STEPS:
                with self.subTest(step=step):
                    self.stop_while_mount_hangs(mount, step, step, FILLER)
            with self.subTest(step="copy of a 50 MB prefs.js"):
                self.stop_while_mount_hangs(mount, "large", "temporary-made", LARGE_FILLER)
        finally:
            self.kill_helpers()
            mount.unmount()

    def stop_while_mount_hangs(self, mount, name, step, filler):
        """The rewrite held at `step` goes on once the mount has stopped answering, and waits in its
        next call on it; then `wendrel --stop`."""
        profile = Profile(mount.point, name=f"hung-{name}", platform_dir=self.install.directory)
        head = (f'user_pref("dom.push.serverURL", "{self.url}");\n'
                'user_pref("dom.push.userAgentID", "uaid-old");\n').encode()
        # Written beside the mount, which is quicker for 50 MB.
        backing_prefs = mount.backing / profile.directory.name / "prefs.js"
        backing_prefs.write_bytes(head + filler)
        resume = self.root / f"resume-{name}"
        helper = self.start(self.paused, "--profile", profile.arg,
                            env=dict(self.env, WENDREL_PAUSE_REWRITE_AT=step,
                                     WENDREL_RESUME_REWRITE_WHEN=native_path(resume)))
        index = helper.out.wait_for_prefix("Need to update uaid-old -> ", 60)
        new_id = helper.out.snapshot()[index].rsplit(" ", 1)[1]
        helper.out.wait_for_line(f"Rewrite paused at {step}", 60)
        mount.hang()
        try:
            resume.touch()
            helper.out.wait_for_line(f"Rewrite resumed at {step}", 30)
            # Where the kernel tells, the stop comes once the worker waits on the mount; a stop
            # that comes before that finds the mount not answering all the same.
            wait_until(lambda: waits_on_fuse(helper.popen.pid), 5)
            # The stop request names no profile: it needs nothing of the mount.
            stopped_at = time.monotonic()
            status, _, errors = self.run_program(self.install.exe, "--stop")
            self.assertEqual((status, errors), (0, []))
            # The helper's clean-up waits a second at most; the rest is room for a loaded machine.
            self.assert_exits(helper, 0, timeout=15)
            print(f"{name}: the helper ended {time.monotonic() - stopped_at:.2f} s after the stop began",
                  file=sys.stderr)
        finally:
            mount.answer()
        new_head = head.replace(b"uaid-old", new_id.encode())
        self.assertIn(backing_prefs.read_bytes(), (head + filler, new_head + filler))

    def kill_helpers(self):
        for process in self.processes:
            process.kill()


if __name__ == "__main__":
    unittest.main()
