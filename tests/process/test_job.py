"""A helper that a launcher holds in a job that ends its processes when the job closes: the
browser it starts leaves the job where the job allows it and outlives the helper, and starts as
before where the job does not allow it. Windows only (under Wine)."""

import os
import unittest

from harness import ON_WINDOWS, PUSH_SERVER, PeerTestCase, Profile, read_stub_records, wait_until

JOB_RUNNER = os.environ.get("WENDREL_JOB_RUNNER")


def prefs(url):
    return (f'user_pref("dom.push.serverURL", "{url}");\n'
            'user_pref("dom.push.userAgentID", "uaid-job");\n')


@unittest.skipUnless(ON_WINDOWS and JOB_RUNNER, "job objects are Windows'")
class HelperInAJob(PeerTestCase):
    def started_browser_after_the_job_closes(self, *runner_options):
        """Starts a helper in a job, lets a notification start the stub browser, closes the job and
        returns what became of the helper and of the browser."""
        server = self.peer(PUSH_SERVER, "--uaid", "uaid-job", "--notify-after", "0.5", "--notify-count", "1")
        profile = Profile(self.root, platform_dir=self.install.directory, prefs=prefs(f"ws://127.0.0.1:{server.port}/"))
        record = self.root / "record.txt"
        release = self.root / "release"
        env = dict(self.env)
        # The browser holds on until the test lets it go, so that "still running" means outliving.
        env.update(STUB_BROWSER_RECORD=str(record), STUB_BROWSER_HOLD_SECONDS="120",
                   STUB_BROWSER_RELEASE_FILE=str(release))
        runner = self.start(JOB_RUNNER, *runner_options, self.install.exe, "--profile", profile.arg, env=env,
                            stdin_pipe=True)
        try:
            return self.browser_state_after_closing(runner, record)
        finally:
            release.touch()

    def browser_state_after_closing(self, runner, record):
        runner.out.wait_for_line("STARTED", 20)
        runner.out.wait_for_line("Launching corvane", 30)
        records = wait_until(lambda: read_stub_records(record), 20)
        self.assertTrue(records, f"the browser was not started: {runner.out.snapshot()!r} {runner.err.snapshot()!r}")
        self.assertNotIn("Error launching Corvane", " ".join(runner.err.snapshot()))
        browser = records[0]["pid"]

        runner.popen.stdin.write(b"close\n")
        runner.popen.stdin.flush()
        ended = runner.out.wait_for_prefix("ENDED", 40)
        runner.popen.stdin.write(f"{browser}\n".encode())
        runner.popen.stdin.flush()
        state = runner.out.wait_for(lambda line: line.endswith(" " + browser) and line.split()[0] in ("ALIVE", "GONE"),
                                    20, ended)
        return runner.out.snapshot()[state].split()[0], runner.out.snapshot() + runner.err.snapshot()

    def test_the_browser_outlives_a_job_that_allows_breakaway(self):
        state, lines = self.started_browser_after_the_job_closes()
        self.assertEqual(state, "ALIVE", lines)

    def test_a_job_without_breakaway_still_starts_the_browser_and_takes_it_along(self):
        # The start falls back to staying in the job; that the job then ends the browser shows
        # that closing it really ends what is inside, which the test above relies on.
        state, lines = self.started_browser_after_the_job_closes("--no-breakaway")
        self.assertEqual(state, "GONE", lines)


if __name__ == "__main__":
    unittest.main()
