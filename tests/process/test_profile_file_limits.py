"""Profile files that would make a careless reader grow without bound: a line of 1 GiB, and
names that lead to an endless device. The helper's peak memory is measured on the real process
(its VmHWM), natively; each such file must leave it working as usual."""

import os
import unittest
from pathlib import Path

from harness import EMULATED, ON_WINDOWS, PUSH_SERVER, SANITIZED, Installation, PeerTestCase, Profile, native_path, quoted

# Far above what the helper needs, far below what holding one such line would take.
PEAK_LIMIT_KIB = 32 * 1024
# Under AddressSanitizer the shadow memory and quarantine add their own share, and every byte
# costs more: no ceiling is measured there, and the long lines are shorter.
LONG_LINE = (64 << 20) if SANITIZED else (1 << 30)
ID_LINE = 'user_pref("dom.push.userAgentID", "uaid-old");\n'


def write_long_line_file(path, head, tail, length=LONG_LINE):
    """`head`, then a line of NUL bytes that runs up to `length` bytes into the file (a hole, so
    it costs no disk space), then an LF and `tail`."""
    with open(path, "wb") as file:
        file.write(head.encode())
        file.truncate(length)
        file.seek(length)
        file.write(b"\n" + tail.encode())


def peak_memory_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError("no VmHWM for the helper")


@unittest.skipIf(ON_WINDOWS, "peak memory, devices and sparse files are measured on the native build")
class ProfileFileLimits(PeerTestCase):
    def assert_peak_bounded(self, helper, stage):
        peak = peak_memory_kib(helper.popen.pid)
        print(f"peak memory after {stage}: {peak} KiB")
        if EMULATED:
            print("no memory ceiling checked: under qemu-user the emulator's own translation buffers count in the peak")
        elif not SANITIZED:
            self.assertLess(peak, PEAK_LIMIT_KIB, stage)

    def test_a_line_of_1_gib_in_prefs_js_is_read_and_rewritten_in_bounded_memory(self):
        server = self.peer(PUSH_SERVER, "--uaid", "uaid-new", "--notify-count", "0", "--close-after", "0.5")
        profile = Profile(self.root, platform_dir=self.install.directory)
        prefs = profile.directory / "prefs.js"
        tail = f'user_pref("dom.push.serverURL", "ws://127.0.0.1:{server.port}/");\n' + ID_LINE
        write_long_line_file(prefs, "// a profile's preferences\n", tail)

        helper = self.start_helper(self.install, profile)
        # The lines after the long one are read: the hello carries their uaid.
        start = helper.out.wait_for_line("Starting push connection", 30)
        self.assert_peak_bounded(helper, "reading")
        updated = helper.out.wait_for_line("Need to update uaid-old -> uaid-new", 30, start)
        helper.out.wait_for_line("Sleeping for 1000ms", 120, updated)
        self.assertEqual(helper.err.snapshot(), [])
        self.assert_peak_bounded(helper, "rewriting")

        with open(prefs, "rb") as file:
            self.assertEqual(file.read(27), b"// a profile's preferences\n")
            file.seek(LONG_LINE)
            self.assertEqual(file.read(), b"\n" + tail.replace("uaid-old", "uaid-new").encode())
        self.assertEqual(os.path.getsize(prefs), LONG_LINE + 1 + len(tail))
        self.assertEqual(sorted(p.name for p in profile.directory.iterdir()), ["compatibility.ini", "prefs.js"])

    def test_prefs_js_naming_an_endless_device_reads_as_missing_every_cycle(self):
        profile = Profile(self.root, platform_dir=self.install.directory)
        (profile.directory / "prefs.js").symlink_to("/dev/zero")
        helper = self.start_helper(self.install, profile)
        index = -1
        for _ in range(3):
            index = helper.out.wait_for_line("Sleeping for 1000ms", 15, index + 1)
        found = -1
        for _ in range(3):
            found = helper.err.wait_for_line("Could not find uaid in prefs.js", 10, found + 1)
        self.assertEqual(set(helper.err.snapshot()), {"Could not find uaid in prefs.js"})
        self.assertNotIn("Starting push connection", helper.out.snapshot())
        self.assertTrue(helper.running())
        self.assert_peak_bounded(helper, "three cycles")

    def test_compatibility_ini_that_is_no_regular_file_is_no_profile(self):
        for target in ("/dev/zero", "fifo"):
            with self.subTest(target=target):
                profile = Profile(self.root, name="profile-" + target.strip("/").replace("/", "-"))
                ini = profile.directory / "compatibility.ini"
                ini.unlink()
                if target == "fifo":
                    os.mkfifo(ini)
                else:
                    ini.symlink_to(target)
                status, out, err = self.run_program(self.install.exe, "--profile", profile.arg, timeout=15)
                self.assertEqual(status, 1)
                self.assertEqual(err, [f"wendrel: not a Corvane profile: {profile.arg}"])
                self.assertEqual(out, [])

    def test_browser_executable_that_is_no_regular_file_is_not_taken(self):
        install = Installation(self.root, name="fifo-install", with_browser=False)
        os.mkfifo(install.browser)
        profile = Profile(self.root, platform_dir=install.directory)
        status, out, err = self.run_program(self.install.exe, "--profile", profile.arg, timeout=15)
        self.assertEqual(status, 1)
        self.assertEqual(err, [f"Found Corvane path {quoted(native_path(install.browser))} but it is not a file"])

    def test_long_lines_of_compatibility_ini_cost_no_memory_and_an_endless_key_line_is_not_taken(self):
        elsewhere = Installation(self.root, name="elsewhere")
        cases = [
            # A line of 1 GiB before the key line is passed over: the key line still counts.
            ("long-line-first", "[Compatibility]\n", f"LastPlatformDir={native_path(elsewhere.directory)}\n",
             elsewhere.browser),
            # A key line of 1 GiB is past the ceiling: the search ends and the helper's own
            # directory serves.
            ("long-key-line", "[Compatibility]\nLastPlatformDir=", f"LastPlatformDir={elsewhere.directory}\n",
             self.install.browser),
        ]
        for name, head, tail, browser in cases:
            with self.subTest(name):
                profile = Profile(self.root, name=name)
                write_long_line_file(profile.directory / "compatibility.ini", head, tail)
                helper = self.start_helper(self.install, profile)
                self.wait_serving(helper, 30)
                self.assertIn(f"Found Corvane at: {quoted(native_path(browser))}", helper.out.snapshot())
                self.assert_peak_bounded(helper, name)
                helper.kill()


if __name__ == "__main__":
    unittest.main()
