"""A helper stopped or killed while it rewrites a large prefs.js, at a moment drawn at random:
whatever the moment, prefs.js is whole, the old file or the new one; a stop leaves no temporary
file in the profile, and a kill leaves at most the whole new copy (the moment between the copy
taking a lasting name and its rename, which no program can close against a kill). Natively with
SIGKILL and `--stop`; the Windows build under Wine with `--stop` and TerminateProcess. The
verdict rests only on what must hold at every moment; where the moments fell is printed."""

import os
import random
import re
import signal
import subprocess
import threading
import time
import unittest

from harness import (INTERVAL_VARIABLE, ON_WINDOWS, PUSH_SERVER, RUNNER, SANITIZED, SLOW, Installation, Peer,
                     ProcessTestCase, Profile, wait_until)

# Under sanitizers every step is several times slower: a smaller file and fewer rounds there.
PREFS_SIZE = 20_000_000 if SANITIZED else 100_000_000
ROUNDS_PER_WAY = 8 if SANITIZED else 20
# Profiles rewritten side by side, each by helpers of its own, so that the rounds take less time.
LANES = 4
UPDATE = re.compile(r"^Need to update (\S+) -> (\S+)$")
# Every prefs.js here is a head that holds the ID line, then the same 100 MB of other lines.
FILLER = b"".join(b'user_pref("filler.entry.%d", "%s");\n' % (i, b"v" * 60) for i in range(10000))
TAIL = FILLER * (PREFS_SIZE // len(FILLER))


def prefs_head(url, uaid):
    return ("// a large profile\n"
            f'user_pref("dom.push.serverURL", "{url}");\n'
            f'user_pref("dom.push.userAgentID", "{uaid}");\n').encode()


class Lane:
    """One profile with an installation of its own (under Wine a helper image name of its own, so
    that TerminateProcess by that name reaches no other helper)."""

    def __init__(self, case, number):
        self.case = case
        self.install = Installation(case.root, name=f"install-{number}")
        if ON_WINDOWS:
            own = self.install.exe.with_name(f"wendrel-rewrite-{os.getpid()}-{number}.exe")
            self.install.exe.rename(own)
            self.install.exe = own
        self.profile = Profile(case.root, name=f"profile-{number}", platform_dir=self.install.directory)
        self.prefs = self.profile.directory / "prefs.js"
        self.head = prefs_head(case.url, "uaid-first")
        self.prefs.write_bytes(self.head + TAIL)

    def leftovers(self):
        return sorted(p.name for p in self.profile.directory.iterdir() if p.name.startswith(".tmp"))

    def writes_the_copy(self, helper):
        """The rewrite is under way: natively the helper holds a file without a name in the
        profile; under Wine its temporary file is there, marked for deletion."""
        if ON_WINDOWS:
            return bool(self.leftovers())
        directory = str(self.profile.directory) + "/"
        try:
            with os.scandir(f"/proc/{helper.popen.pid}/fd") as entries:
                return any(os.readlink(e.path).startswith(directory) and os.readlink(e.path).endswith(" (deleted)")
                           for e in entries)
        except OSError:
            return False

    def start_rewriting(self):
        """Starts a helper and waits until its rewrite begins; the helper and the new ID."""
        helper = self.case.start_helper(self.install, self.profile)
        try:
            index = helper.out.wait_for(lambda line: UPDATE.match(line), 60)
        except AssertionError as error:
            raise AssertionError(f"{error}; helper status {helper.popen.poll()}, "
                                 f"standard error {helper.err.snapshot()!r}") from None
        old_id, new_id = UPDATE.match(helper.out.snapshot()[index]).groups()
        if f'"{old_id}"'.encode() not in self.head:
            raise AssertionError(f"the hello carried {old_id}, prefs.js holds {self.head!r}")
        return helper, new_id

    def stop(self, way, helper):
        told = ""
        if way == "kill":
            helper.popen.send_signal(signal.SIGKILL)
        elif way == "stop":
            status, out, err = self.case.run_program(self.install.exe, "--stop", "--profile", self.profile.arg)
            if status != 0:
                raise AssertionError(f"--stop ended with {status}, output {out!r} {err!r}; helper status "
                                     f"{helper.popen.poll()}, its last lines {helper.out.snapshot()[-3:]!r} "
                                     f"{helper.err.snapshot()[-3:]!r}")
        else:
            # Wine's taskkill /f ends the process with TerminateProcess.
            ended = subprocess.run([RUNNER, "taskkill", "/f", "/im", self.install.exe.name], capture_output=True,
                                   timeout=30 * SLOW)
            told = f"; taskkill ended with {ended.returncode}, output {ended.stdout!r} {ended.stderr!r}"
        try:
            helper.wait(30)
        except subprocess.TimeoutExpired:
            lines = helper.out.snapshot()[-3:], helper.err.snapshot()[-3:]
            helper.kill()
            raise AssertionError(f"the helper did not end after {way}{told}; its last lines {lines!r}") from None

    def rewrite_duration(self):
        """How long one whole rewrite takes here, from its first line to the new prefs.js."""
        before = os.stat(self.prefs).st_ino
        helper, new_id = self.start_rewriting()
        started = time.monotonic()
        if not wait_until(lambda: os.stat(self.prefs).st_ino != before, 60):
            raise AssertionError("the rewrite never ended")
        duration = time.monotonic() - started
        self.stop("stop", helper)
        self.head = self.head.replace(b"uaid-first", new_id.encode())
        return duration

    def run_rounds(self, ways, longest_delay, results):
        generator = random.Random()
        for way in ways:
            helper, new_id = self.start_rewriting()
            new_head = re.sub(rb'(userAgentID", ")[^"]*', lambda m: m.group(1) + new_id.encode(), self.head)
            time.sleep(generator.uniform(0, longest_delay))
            during = self.writes_the_copy(helper)
            self.stop(way, helper)

            content = memoryview(self.prefs.read_bytes())
            found = next((name for name, head in (("old", self.head), ("new", new_head))
                          if content[:len(head)] == head and content[len(head):] == TAIL), "broken")
            left = self.leftovers()
            # A kill in the named window leaves exactly the new copy; anything else is a fault.
            copies = [self.profile.directory.joinpath(name).read_bytes() == new_head + TAIL for name in left]
            for name in left:
                self.profile.directory.joinpath(name).unlink()
            results.append((way, during, found, left, copies))
            if found == "broken":
                return
            if found == "new":
                self.head = new_head


class InterruptedRewrite(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.server = Peer(PUSH_SERVER, "--notify-count", "0")
        self.url = f"ws://127.0.0.1:{self.server.port}/"
        # One cycle per helper: the interval is far longer than a round.
        self.env[INTERVAL_VARIABLE] = "600"
        # A stop request or a helper that fails says why.
        self.env["QZ_NOTIFICATION_HELPER_EXPLAIN_ERRORS"] = "1"

    def tearDown(self):
        self.server.stop()
        super().tearDown()

    def test_stops_and_kills_at_random_moments_leave_prefs_js_whole_and_no_stray_copy(self):
        lanes = [Lane(self, number) for number in range(LANES)]
        duration = lanes[0].rewrite_duration()
        ways = ["stop", "terminate"] if ON_WINDOWS else ["kill", "stop"]
        rounds = [way for way in ways for _ in range(ROUNDS_PER_WAY)]
        random.shuffle(rounds)
        results, errors = [], []

        def run(lane, share):
            try:
                lane.run_rounds(share, 1.2 * duration, results)
            except Exception as error:  # reported below, with the lane's results so far
                errors.append(error)

        threads = [threading.Thread(target=run, args=(lane, rounds[number::LANES]))
                   for number, lane in enumerate(lanes)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(errors, [])

        for way in ways:
            mine = [r for r in results if r[0] == way]
            print(f"{way}: {len(mine)} rounds, {sum(r[1] for r in mine)} during the copy, "
                  f"{sum(r[2] == 'new' for r in mine)} ended with the new prefs.js, "
                  f"{sum(len(r[3]) for r in mine)} temporary files left; one rewrite {duration:.2f}s")
        self.assertEqual(len(results), len(rounds))
        self.assertEqual([r for r in results if r[2] == "broken"], [])
        self.assertEqual([r[:4] for r in results if r[0] == "stop" and r[3]], [])
        self.assertEqual([r[:4] for r in results if len(r[3]) > 1 or not all(r[4])], [])


if __name__ == "__main__":
    unittest.main()
