"""The check loop of a running helper: the running check against a stub browser that holds
parent.lock, the reading of prefs.js, the interval, and the loop going on after every failure."""

import unittest

from harness import (INTERVAL_VARIABLE, ON_WINDOWS, STUB_BROWSER, Installation, ProcessTestCase, Profile,
                     native_path, wait_until)

PREFS_UNREACHABLE = ('user_pref("dom.push.serverURL", "ws://127.0.0.1:9/");\n'
                     'user_pref("dom.push.userAgentID", "abc-123");\n')


class CheckLoop(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.install = Installation(self.root)
        self.env[INTERVAL_VARIABLE] = "1"

    def profile(self, prefs=None, name="profile"):
        return Profile(self.root, name, platform_dir=self.install.directory, prefs=prefs)

    def cycles(self, helper, count, timeout=20):
        """Waits for `count` pause lines and returns the check loop's stdout lines up to the last.
        The main thread's "Waiting for stop signal" is left out: the main thread prints it after
        starting the loop's thread, so under load it can fall anywhere among the first cycles."""
        index = -1
        for _ in range(count):
            index = helper.out.wait_for_line("Sleeping for 1000ms", timeout, start=index + 1)
        return [line for line in helper.out.snapshot()[: index + 1] if line != "Waiting for stop signal"]

    def hold_lock(self, profile, *mode):
        holder = self.start(STUB_BROWSER, "--hold-lock", profile.arg, *mode, stdin_pipe=True)
        holder.out.wait_for_line("HOLDING")
        return holder

    def test_browser_holding_the_profile_stops_every_cycle_after_the_check(self):
        modes = [()] if ON_WINDOWS else [("--flock",), ("--fcntl",)]
        for mode in modes:
            with self.subTest(mode=mode):
                profile = self.profile(PREFS_UNREACHABLE, name="held" + "".join(mode))
                holder = self.hold_lock(profile, *mode)
                helper = self.start_helper(self.install, profile)
                lines = self.cycles(helper, 3)
                start = lines.index("Starting check loop")
                body = lines[start + 1:]
                self.assertEqual(len(body), 12, body)
                for cycle in range(3):
                    checking, reason, running, sleeping = body[cycle * 4: cycle * 4 + 4]
                    self.assertEqual(checking, "Checking for Corvane")
                    self.assertTrue(reason.startswith("Corvane is running: ") and "(os error " in reason, reason)
                    self.assertEqual(running, "Corvane is running")
                    self.assertEqual(sleeping, "Sleeping for 1000ms")
                # prefs.js is never read while the browser holds the profile.
                self.assertEqual(helper.err.snapshot(), [])
                self.assertNotIn("Starting push connection", helper.out.snapshot())

                # Released: the next cycle reads prefs.js and connects.
                holder.popen.stdin.close()
                self.assert_exits(holder, 0)
                helper.out.wait_for_line("Corvane is not running", 15)
                helper.out.wait_for_line("Starting push connection", 15)
                helper.kill()

    def test_no_lock_file_and_missing_prefs_keep_cycling(self):
        profile = self.profile()
        helper = self.start_helper(self.install, profile)
        lines = self.cycles(helper, 2)
        lock = native_path(profile.directory / "parent.lock")
        self.assertEqual(lines.count("No lock file found at " + lock), 2)
        self.assertTrue(wait_until(lambda: helper.err.count("Could not find uaid in prefs.js") >= 2, 10))

    def test_directory_named_parent_lock_counts_as_no_lock_file(self):
        profile = self.profile()
        (profile.directory / "parent.lock").mkdir()
        helper = self.start_helper(self.install, profile)
        helper.out.wait_for_line("No lock file found at " + native_path(profile.directory / "parent.lock"))

    def test_free_lock_file_is_not_written(self):
        profile = self.profile(PREFS_UNREACHABLE)
        lock = profile.directory / "parent.lock"
        lock.write_bytes(b"")
        helper = self.start_helper(self.install, profile)
        helper.out.wait_for_line("Corvane is not running")
        self.cycles(helper, 1)
        self.assertEqual(lock.read_bytes(), b"")

    def test_prefs_read_then_unreachable_server_and_the_next_cycle(self):
        profile = self.profile(PREFS_UNREACHABLE)
        helper = self.start_helper(self.install, profile)
        lines = self.cycles(helper, 2)
        start = lines.index("Starting push connection")
        self.assertEqual(lines[start + 1], "Connecting")
        self.assertNotIn("Connected", lines)
        # Standard error is another pipe, read by another thread: its lines of the two cycles may
        # arrive after the pause lines of standard output.
        self.assertTrue(wait_until(lambda: len(helper.err.snapshot()) >= 2, 10), helper.err.snapshot())
        errors = helper.err.snapshot()
        self.assertTrue(all(e.startswith("Push connection failed: WinHttp") for e in errors), errors)

    def test_rejected_prefs_entry_prints_its_line_then_the_loop_line(self):
        line = 'user_pref("dom.push.userAgentID", "");'
        profile = self.profile(line + "\n")
        helper = self.start_helper(self.install, profile)
        self.cycles(helper, 1)
        self.assertTrue(wait_until(lambda: helper.err.snapshot()[:2] == [
            "Empty userAgentID found in " + line, "Could not find uaid in prefs.js"], 10), helper.err.snapshot())

    def test_interval_is_read_from_the_environment(self):
        # The values and their parsing are the unit tests' part; this shows that the running helper
        # reads the variable at all, with a value that neither the default nor the other cases use.
        env = dict(self.env)
        env[INTERVAL_VARIABLE] = "2"
        helper = self.start_helper(self.install, self.profile(), env=env)
        helper.out.wait_for_line("Sleeping for 2000ms", 15)


if __name__ == "__main__":
    unittest.main()
