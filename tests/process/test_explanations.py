"""Error lines and the explanation that follows each when the environment asks for it: every
cause made real on loopback (a closed port, a name that cannot resolve, refused certificates, a
proxy that refuses the tunnel, a server that refuses the upgrade), and the output without the
variable, which has no explanation at all."""

import errno
import os
import socket
import unittest

from harness import ON_WINDOWS, PUSH_SERVER, SERVERS, Installation, ProcessTestCase, Profile, TlsPeerTestCase

EXPLAIN_VARIABLE = "QZ_NOTIFICATION_HELPER_EXPLAIN_ERRORS"
FAILED = "Push connection failed: "


def prefs(url):
    return (f'user_pref("dom.push.serverURL", "{url}");\n'
            'user_pref("dom.push.userAgentID", "uaid-explained");\n')


def closed_port():
    """A loopback port that nothing listens on: bound, never listening, held until the test ends."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 0))
    return holder, holder.getsockname()[1]


class Explanations(TlsPeerTestCase):
    def setUp(self):
        super().setUp()
        self.env.pop(EXPLAIN_VARIABLE, None)
        self.holders = []

    def tearDown(self):
        for holder in self.holders:
            holder.close()
        super().tearDown()

    def closed_url(self):
        holder, port = closed_port()
        self.holders.append(holder)
        return f"ws://127.0.0.1:{port}/", port

    def tls_server(self, certificate):
        return self.peer(PUSH_SERVER, "--uaid", "uaid-tls", "--cert", self.ca / f"{certificate}.pem", "--key",
                         self.ca / f"{certificate}.key")

    def first_failure(self, url, name, env=None, explain=True):
        """The helper's stderr lines up to its second error line, and the index of the first."""
        env = dict(env or self.env)
        if explain:
            env[EXPLAIN_VARIABLE] = "1"
        helper = self.start_helper(self.install, Profile(self.root, name, platform_dir=self.install.directory,
                                                         prefs=prefs(url)), env=env)
        index = helper.err.wait_for_prefix(FAILED, 30)
        # Whatever followed the first error line on standard error has arrived once the next
        # cycle's error line has: one stream, in order.
        helper.err.wait_for_prefix(FAILED, 30, index + 1)
        lines = helper.err.snapshot()
        helper.kill()
        return lines, index

    def explained(self, url, name, env=None):
        line, cause, _ = self.explained_lines(url, name, env)
        return line, cause

    def explained_lines(self, url, name, env=None):
        """The first error line, its cause line and every line up to the next error line."""
        lines, index = self.first_failure(url, name, env)
        self.assertGreater(len(lines), index + 1, f"no explanation after {lines[index]!r}: {lines!r}")
        cause = lines[index + 1]
        self.assertTrue(cause.startswith("Cause: "), lines)
        return lines[index], cause, lines

    def assert_says(self, cause, *parts):
        for part in parts:
            self.assertIn(part, cause)

    def test_a_refused_connection_names_the_address(self):
        url, port = self.closed_url()
        error, cause = self.explained(url, "refused")
        self.assertEqual(error, FAILED + "WinHttpSendRequest failed: 12029")
        self.assert_says(cause, "12029 means: ", f"connecting to 127.0.0.1:{port} failed")
        if not ON_WINDOWS:
            # WinHTTP tells no more than the code; our own layer has the system's error too.
            self.assert_says(cause, "Connection refused", "errno ")

    def test_an_untrusted_certificate_is_named(self):
        server = self.tls_server("selfsigned")
        error, cause = self.explained(f"wss://localhost:{server.port}/", "selfsigned")
        if ON_WINDOWS:
            # Wine's WinHTTP reports an untrusted certificate as 12157 where Windows says 12175.
            self.assertIn(error, [FAILED + "WinHttpSendRequest failed: 12175",
                                  FAILED + "WinHttpSendRequest failed: 12157",
                                  FAILED + "WinHttpReceiveResponse failed: 12157"])
            self.assert_says(cause, error.rsplit(" ", 1)[1] + " means: ", f"localhost:{server.port}")
        else:
            self.assertEqual(error, FAILED + "WinHttpSendRequest failed: 12175")
            self.assert_says(cause, f"the certificate of localhost:{server.port} was refused",
                             "self-signed certificate", "subject CN=localhost")

    @unittest.skipIf(ON_WINDOWS, "Wine's WinHTTP reads the host's trust bundle and the host's proxy settings")
    def test_each_cause_is_said_in_words(self):
        wrong_name = self.tls_server("wrongname")
        expired = self.tls_server("expired")
        raw = self.peer(SERVERS / "raw_server.py")
        target = self.tls_server("localhost")
        proxy = self.peer(SERVERS / "connect_proxy.py", "--reply-status", "403", "--reply-reason", "Forbidden\tby rule")
        proxied = dict(self.env)
        # The password is typed as it is, with the characters that also end a host or a path.
        password = "pa55:w#rd@x/y?z%41"
        proxied["https_proxy"] = f"http://helper:{password}@127.0.0.1:{proxy.port}/"
        cases = [
            ("wrong name", f"wss://localhost:{wrong_name.port}/", None, "WinHttpSendRequest failed: 12175",
             [f"the certificate of localhost:{wrong_name.port} was refused", "hostname mismatch",
              "subject CN=wrongname"]),
            ("expired", f"wss://localhost:{expired.port}/", None, "WinHttpSendRequest failed: 12175",
             ["certificate has expired", "subject CN=expired"]),
            ("no such name", "ws://nothing.invalid/", None, "WinHttpSendRequest failed: 12007",
             ["12007 means: ", "the name nothing.invalid did not resolve: "]),
            ("refusing proxy", f"wss://localhost:{target.port}/", proxied, "WinHttpSendRequest failed: 12029",
             [f"the proxy 127.0.0.1:{proxy.port} refused the tunnel to localhost:{target.port}",
              # The reason phrase's tab is escaped as in every other line.
              "HTTP/1.1 403 Forbidden\\tby rule"]),
            ("upgrade refused", f"ws://127.0.0.1:{raw.port}/http404", None,
             "WinHttpWebSocketCompleteUpgrade failed: 12152",
             [f"127.0.0.1:{raw.port} did not agree to the WebSocket upgrade: HTTP/1.1 404 Not Found"]),
        ]
        for index, (what, url, env, error, parts) in enumerate(cases):
            with self.subTest(what):
                line, cause, lines = self.explained_lines(url, f"case{index}", env)
                self.assertEqual(line, FAILED + error)
                self.assert_says(cause, *parts)
                self.assertNotIn("\t", cause)
                for part in ("pa55", "w#rd", "x/y", "z%41", "helper:"):
                    self.assertFalse([line for line in lines if part in line], (part, lines))

    def test_a_missing_prefs_js_is_named(self):
        env = dict(self.env)
        env[EXPLAIN_VARIABLE] = "1"
        helper = self.start_helper(self.install, Profile(self.root, "no-prefs", platform_dir=self.install.directory),
                                   env=env)
        error = "Could not find uaid in prefs.js"
        first = helper.err.wait_for_line(error, 30)
        helper.err.wait_for_line(error, 30, first + 1)
        lines = helper.err.snapshot()
        self.assertTrue(lines[first + 1].startswith("Cause: prefs.js could not be opened: "), lines)
        self.assertTrue(lines[first + 1].endswith(" (os error 2)"), lines)

    def test_without_the_variable_only_the_error_lines_appear(self):
        url, _ = self.closed_url()
        for value in (None, "0", "yes", " 1"):
            with self.subTest(value=value):
                env = dict(self.env)
                if value is not None:
                    env[EXPLAIN_VARIABLE] = value
                lines, index = self.first_failure(url, f"plain{value}", env, explain=False)
                self.assertEqual(lines[:index + 1], [FAILED + "WinHttpSendRequest failed: 12029"])
                self.assertEqual([line for line in lines if not line.startswith(FAILED)], [])



@unittest.skipIf(ON_WINDOWS, "the object folder belongs to our own kernel objects on Linux")
class MainFlowExplanations(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.install = Installation(self.root)
        self.profile = Profile(self.root, platform_dir=self.install.directory)
        self.env.pop(EXPLAIN_VARIABLE, None)
        runtime = self.root / "runtime"
        runtime.mkdir(mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = str(runtime)
        # A file where the object folder belongs: every object call fails on it, also for root.
        (runtime / "halvorn-kernel-objects").write_text("x")

    def test_a_failed_object_call_is_followed_by_the_systems_words(self):
        cause = f"wendrel: cause: {os.strerror(errno.ENOTDIR)} (os error {errno.ENOTDIR})"
        explained = dict(self.env)
        explained[EXPLAIN_VARIABLE] = "1"
        for env, lines in ((self.env, ["wendrel: CreateMutexW failed: 5"]),
                           (explained, ["wendrel: CreateMutexW failed: 5", cause])):
            with self.subTest(explained=env is explained):
                status, _, err = self.run_program(self.install.exe, "--profile", self.profile.arg, env=env)
                self.assertEqual((status, err), (1, lines))
        status, _, err = self.run_program(self.install.exe, "--stop", "--profile", self.profile.arg, env=explained)
        self.assertEqual(status, 1)
        self.assertEqual(len(err), 2, err)
        self.assertTrue(err[0].startswith("wendrel: OpenEventW failed: "), err)
        self.assertTrue(err[1].startswith("wendrel: cause: "), err)


if __name__ == "__main__":
    unittest.main()
