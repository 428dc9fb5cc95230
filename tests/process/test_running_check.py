"""The running check of a real helper against a stub browser that holds parent.lock, on several
kinds of file system, by flock, fcntl and OFD locks, through another link, under another user, not
dumpable, and with the helper in a PID namespace of its own; and a check that ends while another
process has a file open on a hung FUSE mount. Run by on_test_file_systems.sh, as root."""

import os
import shutil
import signal
import subprocess
import time
import unittest
from collections import namedtuple
from pathlib import Path

from harness import INTERVAL_VARIABLE, ON_WINDOWS, SLOW, Installation, ProcessTestCase, Profile


def listed(variable, separator):
    items = (item.partition(separator) for item in os.environ.get(variable, "").split(";"))
    return {name: value for name, found, value in items if found}


FILE_SYSTEMS = listed("WENDREL_TEST_FILE_SYSTEMS", "=")
MISSING = listed("WENDREL_TEST_FILE_SYSTEMS_MISSING", ": ")
# Users that need no entry in the user database: setpriv takes bare numbers.
ALICE, BOB = 61021, 61022
PREFS = ('user_pref("dom.push.serverURL", "ws://127.0.0.1:9/");\n'
         'user_pref("dom.push.userAgentID", "abc-123");\n')

# holder: "same" (the helper's user), "other-user" (another user than the helper's) or
# "non-dumpable" (the helper's user, its /proc entries closed). helper_user: the helper runs as
# ALICE rather than as the test's user. hard_link: the browser holds the file through another name.
Case = namedtuple("Case", "file_system kind holder helper_user pid_namespace hard_link",
                  defaults=("same", False, False, False))

# Each of these made the helper that read the kernel's lock list and other processes' descriptors
# say "not running" while the browser held the profile.
MEASURED = [
    Case("root", "flock", pid_namespace=True),
    Case("btrfs", "flock", "non-dumpable", helper_user=True),
    Case("btrfs", "flock", "other-user", helper_user=True),
    Case("overlay", "flock", "non-dumpable", helper_user=True),
    Case("overlay", "flock", "other-user", helper_user=True),
]
# And these were right before and must stay so.
KEPT = [Case(file_system, kind) for file_system in ("root", "tmpfs", "bindfs", "overlay", "btrfs")
        for kind in ("flock", "fcntl", "ofd")] + [
    Case("tmpfs", "flock", hard_link=True),
    Case("btrfs", "ofd", hard_link=True),
    Case("root", "flock", "other-user"),
    Case("tmpfs", "fcntl", "other-user", helper_user=True),
    Case("bindfs", "ofd", "other-user", helper_user=True),
]


def as_user(user):
    return ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"]


@unittest.skipIf(ON_WINDOWS, "POSIX locks and file systems")
class RunningCheck(ProcessTestCase):
    def setUp(self):
        if not FILE_SYSTEMS:
            self.skipTest("needs the test file systems: run by on_test_file_systems.sh")
        super().setUp()
        os.chmod(self.root, 0o755)
        self.install = Installation(self.root)
        self.env[INTERVAL_VARIABLE] = "1"
        self.made = []
        self.resume = []
        self.names = 0

    def tearDown(self):
        # First let a stopped FUSE daemon go on, so that nothing below waits on its mount.
        for step in reversed(self.resume):
            step()
        super().tearDown()
        for path in reversed(self.made):
            shutil.rmtree(path, ignore_errors=True)

    def need_file_system(self, name):
        if name not in FILE_SYSTEMS:
            self.skipTest(f"no {name} here: {MISSING.get(name, 'not made by the launcher')}")
        return Path(FILE_SYSTEMS[name])

    def need_other_users(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to act as other users")

    def unique_name(self, stem):
        self.names += 1
        return f"{stem}-{self.root.name}-{self.names}"

    def profile_in(self, folder, owner=None):
        profile = Profile(folder, self.unique_name("profile"), platform_dir=self.install.directory, prefs=PREFS)
        self.made.append(profile.directory)
        (profile.directory / "parent.lock").write_bytes(b"")
        if owner is not None:
            for path in (profile.directory, *profile.directory.iterdir()):
                os.chown(path, owner, owner)
        return profile

    def hold(self, profile, kind, user=None, non_dumpable=False):
        prefix = as_user(user) if user is not None else []
        arguments = ["--hold-lock", profile.arg, "--" + kind] + (["--non-dumpable"] if non_dumpable else [])
        # The installation's copy, which every user may run.
        holder = self.start(*prefix, self.install.browser, *arguments, stdin_pipe=True)
        try:
            holder.out.wait_for_line("HOLDING")
        except AssertionError as error:
            raise AssertionError(f"the holder did not take the lock: {holder.err.snapshot()!r}") from error
        return holder

    def start_check(self, profile, user=None, pid_namespace=False):
        prefix = as_user(user) if user is not None else []
        env = dict(self.env)
        if user is not None:
            # The user's own runtime folder for its profile lock and stop event.
            runtime = self.root / f"runtime-{user}"
            runtime.mkdir(mode=0o700, exist_ok=True)
            os.chown(runtime, user, user)
            env["XDG_RUNTIME_DIR"] = str(runtime)
        if pid_namespace:
            if os.geteuid() != 0 or shutil.which("unshare") is None:
                self.skipTest("needs root and unshare for a PID namespace")
            prefix += ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc"]
        return self.start(*prefix, self.install.exe, "--profile", profile.arg, env=env)

    def assert_held_then_free(self, helper, holder):
        index = helper.out.wait_for_line("Corvane is running", 15)
        reason = helper.out.snapshot()[index - 1]
        self.assertTrue(reason.startswith("Corvane is running: "), reason)
        self.assertNotIn("Corvane is not running", helper.out.snapshot()[:index])
        holder.popen.stdin.close()
        self.assert_exits(holder, 0)
        helper.out.wait_for_line("Corvane is not running", 15, start=index)

    def test_a_held_profile_counts_as_running(self):
        for case in MEASURED + KEPT:
            with self.subTest(case=case):
                started = len(self.processes)
                try:
                    self.check_case(case)
                finally:
                    for process in self.processes[started:]:
                        process.kill()

    def check_case(self, case):
        folder = self.need_file_system(case.file_system)
        if case.helper_user or case.holder == "other-user":
            self.need_other_users()
        helper_user = ALICE if case.helper_user else None
        holder_user = BOB if case.holder == "other-user" else helper_user
        profile = self.profile_in(folder, owner=helper_user)
        if holder_user is not None:
            os.chown(profile.directory / "parent.lock", holder_user, holder_user)
        held = profile
        if case.hard_link:
            held = Profile(folder, self.unique_name("elsewhere"))
            self.made.append(held.directory)
            os.link(profile.directory / "parent.lock", held.directory / "parent.lock")
        holder = self.hold(held, case.kind, holder_user, non_dumpable=case.holder == "non-dumpable")
        helper = self.start_check(profile, helper_user, case.pid_namespace)
        self.assert_held_then_free(helper, holder)

    def test_the_check_ends_beside_a_hung_mount_and_a_same_numbered_lock(self):
        """btrfs, nobody holds parent.lock, another user holds an flock on a file of another
        subvolume with the same inode number, and a process has a file open on a FUSE mount
        whose daemon is stopped: the check ends and says not running, cycle after cycle."""
        top = self.need_file_system("btrfs")
        self.need_file_system("bindfs")
        self.need_other_users()
        twins = []
        for name in ("ours", "theirs"):
            subvolume = top / f"{name}-{self.root.name}"
            subprocess.run(["btrfs", "-q", "subvolume", "create", str(subvolume)], check=True, timeout=30)
            os.chmod(subvolume, 0o1777)
            self.made.append(subvolume)
            twins.append(subvolume)
        # Made alike, step by step, so that each file has the inode number of its namesake.
        profile = self.profile_in(twins[0])
        unrelated = self.profile_in(twins[1])
        ours, theirs = (os.stat(p.directory / "parent.lock") for p in (profile, unrelated))
        self.assertEqual(ours.st_ino, theirs.st_ino, "the subvolumes did not number their files alike")
        os.chown(unrelated.directory / "parent.lock", BOB, BOB)
        self.hold(unrelated, "flock", BOB)

        self.hang_a_mount_with_an_open_file()
        helper = self.start_check(profile)
        helper.out.wait_for_line("Corvane is not running", 15)
        helper.out.wait_for_line("Starting push connection", 15)
        # The next cycle's check ends too.
        start = len(helper.out.snapshot())
        helper.out.wait_for_line("Corvane is not running", 15, start=start)
        self.assertEqual(helper.out.count("Corvane is running"), 0)

    def hang_a_mount_with_an_open_file(self):
        source = self.root / "fuse-source"
        mount_point = self.root / "fuse-mount"
        source.mkdir()
        mount_point.mkdir()
        (source / "open-file").write_bytes(b"x")
        daemon = subprocess.Popen(["bindfs", "-f", str(source), str(mount_point)], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def end_daemon():
            daemon.send_signal(signal.SIGCONT)
            subprocess.run(["umount", "-l", str(mount_point)], stderr=subprocess.DEVNULL, timeout=30)
            daemon.kill()
            daemon.wait(30)

        self.resume.append(end_daemon)
        deadline = time.monotonic() + 10 * SLOW
        while not os.path.ismount(mount_point):
            if time.monotonic() > deadline or daemon.poll() is not None:
                self.skipTest("bindfs cannot mount here")
            time.sleep(0.05)
        opener = self.start("sh", "-c", 'exec 3<"$1" && echo OPEN && exec cat', "sh", mount_point / "open-file",
                            stdin_pipe=True)
        opener.out.wait_for_line("OPEN")
        daemon.send_signal(signal.SIGSTOP)
        # The mount hangs now: a look at its file through the opener's descriptor would not end.
        probe = subprocess.Popen(["stat", "-L", f"/proc/{opener.popen.pid}/fd/3"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        self.assertIsNone(probe.poll(), "the stopped FUSE daemon's mount still answers")
        # A request that the daemon had read before it stopped is waited out even by a killed
        # process, so the daemon goes on before the probe is waited for.
        self.resume.append(lambda: (probe.kill(), daemon.send_signal(signal.SIGCONT), probe.wait(30)))


if __name__ == "__main__":
    unittest.main()
