"""A helper's life from start to stop: start-up lines, the single-instance lock, the two stop
events, and the error paths of start-up, against the real binary."""

import os
import subprocess
import threading
import time
import unittest

from pathlib import Path

from harness import (BROWSER_NAME, INTERVAL_VARIABLE, OBJECT_TOOL, ON_WINDOWS, SLOW, Installation, Process, ProcessTestCase, Profile, command, emulated,
                     native_path, quoted)


class StartAndStop(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.install = Installation(self.root)
        self.profile = Profile(self.root, platform_dir=self.install.directory)

    def test_start_up_lines_in_order_then_stop_by_profile(self):
        helper = self.start_helper(self.install, self.profile)
        self.wait_serving(helper)
        lines = helper.out.snapshot()
        main_lines = [line for line in lines if line in (
            "Starting to fetch notifications \U0001F980 \U0001F98A", "profile: " + self.profile.arg,
            "Waiting for stop signal") or line.startswith("Found Corvane at: ")]
        self.assertEqual(main_lines, [
            "Found Corvane at: " + quoted(native_path(self.install.browser)),
            "Starting to fetch notifications \U0001F980 \U0001F98A",
            "profile: " + self.profile.arg,
            "Waiting for stop signal",
        ])
        start = helper.out.wait_for_line("Starting check loop")
        # The first cycle begins at once: no pause line between these two.
        checking = helper.out.wait_for_line("Checking for Corvane", start=start)
        self.assertFalse(any(line.startswith("Sleeping for") for line in helper.out.snapshot()[start:checking]))
        helper.out.wait_for_line("Sleeping for 60000ms")

        status, out, err = self.stop(self.install, self.profile)
        self.assertEqual((status, out, err), (0, [], []))
        self.assert_exits(helper, 0)
        self.assertEqual(helper.err.snapshot(), ["Could not find uaid in prefs.js"])

    def test_second_helper_for_the_profile_exits_and_the_first_goes_on(self):
        first = self.start_helper(self.install, self.profile)
        self.wait_serving(first)
        status, out, err = self.run_program(self.install.exe, "--profile", self.profile.arg)
        self.assertEqual(status, 0)
        self.assertEqual(out, ["Found Corvane at: " + quoted(native_path(self.install.browser))])
        self.assertEqual(err, [])
        self.assert_stays(first, 1)
        self.assertEqual(self.stop(self.install, self.profile)[0], 0)
        self.assert_exits(first, 0)

    def test_same_profile_written_another_way_is_the_same_lock(self):
        first = self.start_helper(self.install, self.profile)
        self.wait_serving(first)
        # A relative path from the profile's parent names the same directory.
        status, out, _ = self.run_program(self.install.exe, "--profile", "profile", cwd=self.root)
        self.assertEqual(status, 0)
        self.assertEqual(len(out), 1)
        self.assertTrue(first.running())

    def test_stop_with_profile_ends_only_that_helper(self):
        other = Profile(self.root, "other", platform_dir=self.install.directory)
        helper = self.start_helper(self.install, self.profile)
        bystander = self.start_helper(self.install, other)
        self.wait_serving(helper)
        self.wait_serving(bystander)
        self.assertEqual(self.stop(self.install, self.profile), (0, [], []))
        self.assert_exits(helper, 0)
        self.assert_stays(bystander, 1)
        self.assertEqual(self.stop(self.install, other)[0], 0)
        self.assert_exits(bystander, 0)

    def test_stop_without_profile_ends_every_helper_of_the_installation_only(self):
        elsewhere = Installation(self.root, "elsewhere")
        profiles = [Profile(self.root, f"p{i}", platform_dir=self.install.directory) for i in range(3)]
        helpers = [self.start_helper(self.install, p) for p in profiles]
        foreign = self.start_helper(elsewhere, Profile(self.root, "foreign", platform_dir=elsewhere.directory))
        for helper in helpers + [foreign]:
            self.wait_serving(helper)
        self.assertEqual(self.stop(self.install), (0, [], []))
        for helper in helpers:
            self.assert_exits(helper, 0)
        self.assert_stays(foreign, 1)
        self.assertEqual(self.stop(elsewhere)[0], 0)
        self.assert_exits(foreign, 0)

    def test_stop_when_nothing_runs_succeeds_silently(self):
        self.assertEqual(self.stop(self.install), (0, [], []))
        self.assertEqual(self.stop(self.install, self.profile), (0, [], []))
        # The stop request does not leave a signalled event behind for later helpers.
        helper = self.start_helper(self.install, self.profile)
        self.wait_serving(helper)
        self.assert_stays(helper, 1)

    @unittest.skipIf(OBJECT_TOOL is None, "object tool not built")
    def test_helper_started_while_installation_stop_is_signalled_exits_at_once(self):
        holder = self.start(OBJECT_TOOL, native_path(self.install.directory), stdin_pipe=True)
        holder.out.wait_for_line("READY")
        helper = self.start_helper(self.install, self.profile)
        self.assert_exits(helper, 0)
        self.assertIn("Waiting for stop signal", helper.out.snapshot())
        holder.popen.stdin.close()
        self.assert_exits(holder, 0)
        # With the event gone, a new helper serves again.
        again = self.start_helper(self.install, self.profile)
        self.wait_serving(again)
        self.assert_stays(again, 1)

    def test_killed_helper_leaves_no_lock_behind(self):
        helper = self.start_helper(self.install, self.profile)
        self.wait_serving(helper)
        helper.kill()
        successor = self.start_helper(self.install, self.profile)
        self.wait_serving(successor)
        self.assert_stays(successor, 1)
        self.assertEqual(self.stop(self.install, self.profile)[0], 0)
        self.assert_exits(successor, 0)

    def test_helpers_started_at_the_same_moment_leave_exactly_one_serving(self):
        count = 4 if ON_WINDOWS else 12
        barrier = threading.Barrier(count)
        helpers = [None] * count

        def launch(index):
            barrier.wait(10)
            helpers[index] = Process(command(self.install.exe, "--profile", self.profile.arg), env=self.env)

        threads = [threading.Thread(target=launch, args=(i,)) for i in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(30)
        self.processes.extend(helpers)
        deadline = time.monotonic() + 20 * SLOW
        while time.monotonic() < deadline and sum(h.running() for h in helpers) > 1:
            time.sleep(0.1)
        time.sleep(0.5 * SLOW)
        serving = [h for h in helpers if h.running()]
        self.assertEqual(len(serving), 1)
        for helper in helpers:
            if helper is not serving[0]:
                self.assertEqual(helper.popen.returncode, 0)
                self.assertNotIn("Waiting for stop signal", helper.out.snapshot())
        self.assertEqual(self.stop(self.install, self.profile)[0], 0)
        self.assert_exits(serving[0], 0)


@unittest.skipIf(ON_WINDOWS, "POSIX descriptors and signals")
class StandardStreams(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.install = Installation(self.root)
        self.profile = Profile(self.root, platform_dir=self.install.directory)
        self.env[INTERVAL_VARIABLE] = "1"
        self.env["XDG_RUNTIME_DIR"] = str(self.root / "runtime")
        (self.root / "runtime").mkdir(mode=0o700)

    def test_closed_streams_drop_lines_instead_of_writing_into_other_files(self):
        helper = subprocess.Popen(emulated(["sh", "-c", 'exec "$@" >&- 2>&-', "sh", self.install.exe, "--profile",
                                            self.profile.arg]), stdin=subprocess.DEVNULL, env=self.env)
        try:
            time.sleep(2.5)  # a few cycles, each with an error line
            self.assertIsNone(helper.poll())
            # The files the helper holds open (its objects, removed when it ends) and the profile's.
            for top in (self.root / "runtime", self.profile.directory):
                for folder, _, files in os.walk(top):
                    for name in files:
                        content = (Path(folder) / name).read_bytes()
                        self.assertFalse(b"Could not find uaid" in content or b"Checking for Corvane" in content,
                                         name)
            self.assertEqual(self.run_program(self.install.exe, "--stop", "--profile", self.profile.arg)[0], 0)
            self.assertEqual(helper.wait(10), 0)
        finally:
            if helper.poll() is None:
                helper.kill()


    def test_output_pipe_without_reader_does_not_end_the_helper(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            helper = subprocess.Popen(emulated([self.install.exe, "--profile", self.profile.arg]), stdin=subprocess.DEVNULL,
                                      stdout=write_end, stderr=write_end, env=self.env)
        finally:
            os.close(write_end)
        try:
            time.sleep(1.5)
            self.assertIsNone(helper.poll())
            self.assertEqual(self.run_program(self.install.exe, "--stop", "--profile", self.profile.arg)[0], 0)
            self.assertEqual(helper.wait(10), 0)
        finally:
            if helper.poll() is None:
                helper.kill()

    def test_object_errors_are_reported_with_the_call_and_code(self):
        # A private object folder that others could write to is refused: access denied.
        (self.root / "runtime" / "halvorn-kernel-objects").mkdir(mode=0o770)
        os.chmod(self.root / "runtime" / "halvorn-kernel-objects", 0o770)
        self.assertEqual(self.run_program(self.install.exe, "--profile", self.profile.arg),
                         (1, ["Found Corvane at: " + quoted(native_path(self.install.browser))],
                          ["wendrel: CreateMutexW failed: 5"]))
        self.assertEqual(self.run_program(self.install.exe, "--stop", "--profile", self.profile.arg),
                         (1, [], ["wendrel: OpenEventW failed: 5"]))


class StartUpErrors(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.install = Installation(self.root)

    def helper_result(self, profile_arg):
        return self.run_program(self.install.exe, "--profile", profile_arg)

    def test_profile_rejections(self):
        (self.root / "plain-file").write_text("x")
        (self.root / "no-ini").mkdir()
        (self.root / "ini-dir" / "compatibility.ini").mkdir(parents=True)
        cases = [
            ("missing", "wendrel: no such directory: "),
            ("plain-file", "wendrel: not a directory: "),
            ("no-ini", "wendrel: not a Corvane profile: "),
            ("ini-dir", "wendrel: not a Corvane profile: "),
        ]
        for name, message in cases:
            with self.subTest(name=name):
                target = native_path(self.root / name)
                self.assertEqual(self.helper_result(target), (1, [], [message + target]))

    def test_browser_not_found(self):
        empty = self.root / "empty-install"
        empty.mkdir()
        (self.root / "dir-install" / BROWSER_NAME).mkdir(parents=True)
        cases = [
            # LastPlatformDir names a directory without the browser: no second look beside wendrel.
            (empty, ["Could not find Corvane"]),
            (self.root / "dir-install", ["Found Corvane path " + quoted(native_path(self.root / "dir-install" / BROWSER_NAME))
                                         + " but it is not a file"]),
            (str(self.install.directory) + "  ", ["Could not find Corvane"]),
        ]
        for index, (platform_dir, err) in enumerate(cases):
            with self.subTest(platform_dir=str(platform_dir)):
                profile = Profile(self.root, f"profile{index}", platform_dir=platform_dir)
                self.assertEqual(self.helper_result(profile.arg), (1, [], err))

    def test_fallback_to_own_directory(self):
        profile = Profile(self.root, "fallback")
        helper = self.start_helper(self.install, profile)
        helper.out.wait_for_line("Found Corvane at: " + quoted(native_path(self.install.browser)))
        self.wait_serving(helper)

    def test_empty_platform_dir_looks_in_the_current_directory(self):
        profile = Profile(self.root, "empty-dir", platform_dir="")
        helper = self.start_helper(self.install, profile, cwd=self.install.directory)
        helper.out.wait_for_line("Found Corvane at: " + quoted(BROWSER_NAME))
        self.wait_serving(helper)
        # From a directory without the browser the same profile finds none.
        self.assertEqual(self.run_program(self.install.exe, "--profile", profile.arg, cwd=self.root),
                         (1, [], ["Could not find Corvane"]))

    @unittest.skipIf(ON_WINDOWS, "POSIX paths are bytes")
    def test_profile_path_that_is_not_utf8_passes_unchanged(self):
        directory = Path(os.fsdecode(bytes(self.root) + b"/pro\xff\xfefile"))
        directory.mkdir()
        (directory / "compatibility.ini").write_text(f"LastPlatformDir={self.install.directory}\n")
        helper = self.start_helper(self.install, str(directory))
        self.wait_serving(helper)
        self.assertIn("profile: " + str(self.root) + "/pro\ufffd\ufffdfile", helper.out.snapshot())
        self.assertEqual(self.run_program(self.install.exe, "--stop", "--profile", str(directory))[0], 0)
        self.assert_exits(helper, 0)

    def test_fallback_without_browser_beside_wendrel(self):
        bare = Installation(self.root, "bare", with_browser=False)
        profile = Profile(self.root, "fallback")
        self.assertEqual(self.run_program(bare.exe, "--profile", profile.arg), (1, [], ["Could not find Corvane"]))

    def test_command_line_errors_and_help(self):
        status, out, err = self.run_program(self.install.exe)
        self.assertEqual((status, out), (2, []))
        self.assertIn("the following required arguments were not provided:", "\n".join(err))
        self.assertIn("  --profile <PATH>", err)
        for arguments in (["--version"], ["-V"], ["--profile", "a", "--profile", "b"], ["--stop=1"], ["word"],
                          ["--profile"]):
            with self.subTest(arguments=arguments):
                status, out, err = self.run_program(self.install.exe, *arguments)
                self.assertEqual((status, out), (2, []))
                self.assertTrue(err and err[-1] == "For more information, try '--help'.", err)
        status, out, err = self.run_program(self.install.exe, "-h")
        self.assertEqual((status, err), (0, []))
        self.assertIn("Options:", out)


if __name__ == "__main__":
    unittest.main()
