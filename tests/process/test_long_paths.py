"""A profile and an installation whose paths are longer than MAX_PATH (300 characters and more):
the profile check, compatibility.ini, the prefs.js rewrite, the browser's start and the stop all
reach them, and every line shows the paths as they were given."""

import unittest

from harness import (ON_WINDOWS, PUSH_SERVER, Installation, PeerTestCase, Profile, native_path, quoted,
                     read_stub_records, wait_until)

LENGTH = 300


def long_name(root, length, label):
    """A relative folder name under `root` of folders of 50 characters, so that the native path
    of root / name and a file name of 10 characters or more reaches `length`."""
    parts = []
    while len(native_path(root.joinpath(*parts))) + 10 < length:
        parts.append(f"{label}-{len(parts)}-".ljust(50, label[0]))
    return "/".join(parts)


class LongPaths(PeerTestCase):
    def setUp(self):
        super().setUp()
        self.install = Installation(self.root, name=long_name(self.root, LENGTH, "install"))

    def test_a_profile_past_max_path_is_served_rewritten_and_launched(self):
        server = self.peer(PUSH_SERVER, "--uaid", "uaid-new", "--notify-after", "0.5", "--notify-count", "1")
        prefs = (f'user_pref("dom.push.serverURL", "ws://127.0.0.1:{server.port}/");\n'
                 'user_pref("dom.push.userAgentID", "uaid-old");\n')
        profile = Profile(self.root, long_name(self.root, LENGTH, "profile"), platform_dir=self.install.directory,
                          prefs=prefs)
        self.assertGreaterEqual(len(profile.arg + "\\compatibility.ini"), LENGTH)
        self.assertGreaterEqual(len(native_path(self.install.browser)), LENGTH)
        record = self.root / "record.txt"
        env = dict(self.env, STUB_BROWSER_RECORD=str(record))
        helper = self.start_helper(self.install, profile, env=env)

        self.wait_serving(helper, 30)
        lines = helper.out.snapshot()
        self.assertIn("Found Corvane at: " + quoted(native_path(self.install.browser)), lines)
        self.assertIn("profile: " + profile.arg, lines)
        notified = helper.out.wait_for_line("Notification received - starting Corvane", 30)
        self.assertIn("Need to update uaid-old -> uaid-new", helper.out.snapshot()[:notified])
        self.assertIn('user_pref("dom.push.userAgentID", "uaid-new");',
                      (profile.directory / "prefs.js").read_text().splitlines())
        records = wait_until(lambda: read_stub_records(record), 20)
        self.assertTrue(records, f"the browser was not started: {helper.err.snapshot()!r}")
        self.assertEqual(records[0]["args"], ["--receive-push-messages", "--profile", profile.arg])
        self.assertNotIn("Error launching Corvane", " ".join(helper.err.snapshot()))

        status, out, err = self.stop(self.install, profile)
        self.assertEqual((status, out, err), (0, [], []))
        self.assert_exits(helper, 0)
        self.assertEqual(helper.err.snapshot(), [])

    def test_a_missing_compatibility_ini_is_told_with_the_path_as_given(self):
        profile = Profile(self.root, long_name(self.root, LENGTH, "profile"), platform_dir=self.install.directory)
        (profile.directory / "compatibility.ini").unlink()
        status, out, err = self.run_program(self.install.exe, "--profile", profile.arg)
        self.assertEqual((status, out, err), (1, [], ["wendrel: not a Corvane profile: " + profile.arg]))


if __name__ == "__main__":
    unittest.main()
