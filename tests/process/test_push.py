"""The whole road of the helper against real push servers on loopback: hello, the user-agent ID
rewrite, a notification that starts the stub browser, the server's close, and the failures of
connection, TLS and protocol, each followed by the normal pause."""

import os
import unittest
import urllib.parse
from pathlib import Path

from harness import (ON_WINDOWS, PUSH_SERVER, SERVERS, PeerTestCase, Profile, TlsPeerTestCase, native_path,
                     read_stub_records, wait_until)

HELLO_HEAD = '{"messageType":"hello","broadcasts":{},"use_webpush":true,"uaid":"'


def prefs(url, uaid="uaid-old"):
    return ("// a profile's preferences\r\n"
            'user_pref("browser.startup.page", 3);\r\n'
            f'user_pref("dom.push.serverURL", "{url}");\r\n'
            f'user_pref("dom.push.userAgentID", "{uaid}");\r\n')


class PushRoad(PeerTestCase):
    def profile(self, url, uaid="uaid-old", name="profile"):
        return Profile(self.root, name, platform_dir=self.install.directory, prefs=prefs(url, uaid))

    def helper_env(self, record):
        env = dict(self.env)
        env["STUB_BROWSER_RECORD"] = str(record)
        return env

    def test_notification_rewrites_the_uaid_and_starts_the_browser(self):
        server = self.peer(PUSH_SERVER, "--uaid", "uaid-new", "--notify-after", "0.5")
        name = "pro file 'q'" if ON_WINDOWS else "pro file \"q\" \\ end"
        profile = self.profile(f"ws://127.0.0.1:{server.port}/", name=name)
        record = self.root / "record.txt"
        helper = self.start_helper(self.install, profile, env=self.helper_env(record))

        start = helper.out.wait_for_line("Starting push connection", 20)
        notified = helper.out.wait_for_line("Notification received - starting Corvane", 20, start)
        lines = helper.out.snapshot()
        # The main thread's last start-up line may fall among the worker's first ones.
        worker_lines = [line for line in lines[start:notified] if line != "Waiting for stop signal"]
        self.assertEqual(worker_lines[:3], ["Starting push connection", "Connecting", "Connected"])
        self.assertIn("Got uaid: uaid-new", lines[start:notified])
        self.assertIn("Need to update uaid-old -> uaid-new", lines[start:notified])
        self.assertEqual(lines[notified - 1], 'Message: {"messageType": "notification"}')
        helper.out.wait_for_line("Launching corvane", 10, notified)
        helper.out.wait_for_line("Sleeping for 1000ms", 10, notified)

        records = wait_until(lambda: read_stub_records(record), 20)
        self.assertEqual(records[0]["args"], ["--receive-push-messages", "--profile", profile.arg])
        if not ON_WINDOWS:
            # Started while the helper holds its lock, events, inotify watch and sockets: the
            # browser inherits none of them, and no blocked signal.
            self.assertEqual([number for number, _ in records[0]["fds"]], [0, 1, 2], records[0]["fds"])
            self.assertEqual(records[0].get("blocked"), "")
        # The hello carried the uaid of prefs.js, byte for byte, and the connection was closed
        # with status 1000 before the browser was started.
        self.assertIn("RECV " + HELLO_HEAD + 'uaid-old"}', server.log())
        self.assertTrue(wait_until(lambda: any(l.startswith("CLOSE / 1000") for l in server.log()), 10), server.log())
        self.assertEqual((profile.directory / "prefs.js").read_bytes(), (
            "// a profile's preferences\n"
            'user_pref("browser.startup.page", 3);\n'
            f'user_pref("dom.push.serverURL", "ws://127.0.0.1:{server.port}/");\n'
            'user_pref("dom.push.userAgentID", "uaid-new");\n').encode())
        self.assertEqual(sorted(p.name for p in profile.directory.iterdir() if p.name.startswith(".tmp")), [])
        # The next cycle sends the new uaid.
        self.assertTrue(wait_until(lambda: "RECV " + HELLO_HEAD + 'uaid-new"}' in server.log(), 20), server.log())

    @unittest.skipIf(ON_WINDOWS, "Windows keeps no record of ended children")
    def test_an_ended_browser_is_collected_by_a_later_check(self):
        # Every connection gets a notification, so the browser is started in each cycle until the
        # server goes; the later cycles fail to connect and start nothing. Each stub ends at once,
        # and the checks of those later cycles must collect the last one too.
        server = self.peer(PUSH_SERVER, "--uaid", "uaid-old", "--notify-after", "0.2")
        profile = self.profile(f"ws://127.0.0.1:{server.port}/")
        record = self.root / "record.txt"
        helper = self.start_helper(self.install, profile, env=self.helper_env(record))
        self.assertTrue(wait_until(lambda: read_stub_records(record), 20))
        server.stop()

        def stays():
            return [r["pid"] for r in read_stub_records(record) if (Path("/proc") / r["pid"]).exists()]

        self.assertTrue(wait_until(lambda: not stays(), 20), f"ended browsers still there: {stays()}")
        self.stop(self.install, profile)
        self.assert_exits(helper, 0)

    def test_same_uaid_is_not_rewritten_and_server_close_means_no_notification(self):
        server = self.peer(PUSH_SERVER, "--uaid", "uaid-same", "--notify-count", "0", "--close-after", "0.5")
        profile = self.profile(f"ws://127.0.0.1:{server.port}/", uaid="uaid-same")
        before = (profile.directory / "prefs.js").read_bytes()
        helper = self.start_helper(self.install, profile)
        index = helper.out.wait_for_line("No notification received", 20)
        helper.out.wait_for_line("Sleeping for 1000ms", 10, index)
        lines = helper.out.snapshot()
        self.assertIn("Got uaid: uaid-same", lines)
        self.assertFalse(any(line.startswith("Need to update") for line in lines))
        self.assertEqual((profile.directory / "prefs.js").read_bytes(), before)
        self.assertEqual(helper.err.snapshot(), [])

    def test_connection_failures_end_the_cycle_with_their_text(self):
        raw = self.peer(SERVERS / "raw_server.py")
        cases = [
            ("ws://127.0.0.1:9/", "Push connection failed: WinHttpSendRequest failed: 12029"),
            ("https://127.0.0.1/", "Push connection failed: Invalid scheme. Not wss:// or ws://"),
            ("ws://exa mple/", "Push connection failed: Invalid URL"),
            ("", "Push connection failed: Invalid URL"),
            (f"ws://127.0.0.1:{raw.port}/bad-utf8", "Push connection failed: Invalid UTF8"),
            # Windows reports a reset connection as 12030; Wine passes on the socket's 10054.
            (f"ws://127.0.0.1:{raw.port}/reset",
             "Push connection failed: WinHttpWebSocketReceive failed with error code "
             + ("10054" if ON_WINDOWS else "12030")),
        ]
        for index, (url, error) in enumerate(cases):
            with self.subTest(url=url):
                helper = self.start_helper(self.install, self.profile(url, name=f"p{index}"))
                self.assertTrue(wait_until(lambda: error in helper.err.snapshot(), 20),
                                (helper.out.snapshot()[-8:], helper.err.snapshot()[-4:]))
                helper.out.wait_for_line("Sleeping for 1000ms", 10)
                # The loop keeps cycling at the normal interval.
                self.assertTrue(wait_until(lambda: helper.err.count(error) >= 2, 20), helper.err.snapshot())
                self.assertNotIn("Message: ", "\n".join(helper.out.snapshot()))
                helper.kill()

    def test_an_endless_message_ends_the_exchange_at_its_ceiling(self):
        raw = self.peer(SERVERS / "raw_server.py")
        helper = self.start_helper(self.install, self.profile(f"ws://127.0.0.1:{raw.port}/endless"))
        connected = helper.out.wait_for_line("Connected", 20)
        error = "Push connection failed: WinHttpWebSocketReceive failed with error code 8"
        self.assertTrue(wait_until(lambda: error in helper.err.snapshot(), 60), helper.err.snapshot())
        helper.out.wait_for_line("Sleeping for 1000ms", 20, connected)
        # The helper closed the connection after the server had sent more than 16 MiB, and
        # showed nothing of the message.
        self.assertTrue(wait_until(lambda: any(l.startswith("SENT ") for l in raw.log()), 20), raw.log()[-4:])
        sent = next(int(l.split()[1]) for l in raw.log() if l.startswith("SENT "))
        self.assertGreater(sent, 16 * 1024 * 1024)
        self.assertFalse(any(l.startswith("Message: ") for l in helper.out.snapshot()))
        helper.kill()

    def test_unknown_messages_are_shown_on_one_line_and_listening_goes_on(self):
        server = self.peer(SERVERS / "ws_server.py")
        unknown = '{"messageType":"ping"}\n\x1b[2J\tend'
        notification = '{"messageType":"notification"}'
        query = urllib.parse.urlencode([("m", unknown), ("m", "not json"), ("m", notification)])
        profile = self.profile(f"ws://127.0.0.1:{server.port}/say?{query}")
        helper = self.start_helper(self.install, profile)
        start = helper.out.wait_for_line("Connected", 20)
        notified = helper.out.wait_for_line("Notification received - starting Corvane", 20, start)
        # Line breaks and control characters are escaped: each message stays on its one line, and
        # after the unknown ones the exchange went on to the notification.
        self.assertEqual(helper.out.snapshot()[start + 1:notified], [
            'Message: {"messageType":"ping"}\\n\\u001b[2J\\tend',
            'Got unknown message: {"messageType":"ping"}\\n\\u001b[2J\\tend',
            "Message: not json",
            "Got unknown message: not json",
            "Message: " + notification,
        ])
        self.assertEqual(helper.err.snapshot(), [])

    def test_escaped_surrogates_without_partner_lose_no_notification_and_write_no_uaid(self):
        server = self.peer(SERVERS / "ws_server.py")
        # JSON allows escapes of surrogates that form no pair. A uaid with one cannot be kept
        # exactly in UTF-8, so that reply is not taken; one with a pair is.
        lone_hello = r'{"messageType":"hello","uaid":"uaid-\udead\ud800\u0041","status":200}'
        paired_hello = r'{"messageType":"hello","uaid":"uaid-\ud83e\uDD80","x\udc00":"\\ud800"}'
        notification = r'{"message\ud800Type":1,"messageType":"notification","data":"\udead","\udc00\ud800":[]}'
        query = urllib.parse.urlencode([("m", lone_hello), ("m", paired_hello), ("m", notification)])
        profile = self.profile(f"ws://127.0.0.1:{server.port}/say?{query}")
        helper = self.start_helper(self.install, profile)
        start = helper.out.wait_for_line("Connected", 20)
        notified = helper.out.wait_for_line("Notification received - starting Corvane", 20, start)
        self.assertEqual(helper.out.snapshot()[start + 1:notified], [
            "Message: " + lone_hello,
            "Got unknown message: " + lone_hello,
            "Message: " + paired_hello,
            "Got uaid: uaid-\U0001F980",
            "Need to update uaid-old -> uaid-\U0001F980",
            "Message: " + notification,
        ])
        self.assertEqual(helper.err.snapshot(), [])
        self.assertTrue((profile.directory / "prefs.js").read_bytes().endswith(
            'user_pref("dom.push.userAgentID", "uaid-\U0001F980");\n'.encode()))


@unittest.skipIf(ON_WINDOWS, "Wine's WinHTTP reads the host trust bundle; covered by the WinHTTP tests")
class PushOverTls(TlsPeerTestCase):
    def server(self, certificate):
        return self.peer(PUSH_SERVER, "--uaid", "uaid-tls", "--notify-after", "0.3", "--cert",
                         self.ca / f"{certificate}.pem", "--key", self.ca / f"{certificate}.key")

    def helper_for(self, url, name, env=None):
        profile = Profile(self.root, name, platform_dir=self.install.directory, prefs=prefs(url))
        return self.start_helper(self.install, profile, env=env)

    def test_wss_through_the_test_authority(self):
        server = self.server("localhost")
        for index, host in enumerate(("localhost", "127.0.0.1")):
            with self.subTest(host=host):
                helper = self.helper_for(f"wss://{host}:{server.port}/", f"ok{index}")
                helper.out.wait_for_line("Notification received - starting Corvane", 20)
                self.assertIn("Got uaid: uaid-tls", helper.out.snapshot())
                helper.kill()

    def test_wrong_name_and_untrusted_certificates_are_refused(self):
        for index, certificate in enumerate(("wrongname", "selfsigned")):
            with self.subTest(certificate=certificate):
                server = self.server(certificate)
                helper = self.helper_for(f"wss://localhost:{server.port}/", f"bad{index}")
                self.assertTrue(wait_until(lambda: any(
                    e.startswith("Push connection failed: WinHttp") and e.endswith(" 12175")
                    for e in helper.err.snapshot()), 20), helper.err.snapshot())
                self.assertNotIn("Connected", helper.out.snapshot())
                helper.kill()

    def test_a_channel_that_cannot_be_agreed_is_told_from_a_certificate_problem(self):
        peer = self.peer(SERVERS / "tls_peer.py", "--cert", self.ca / "localhost.pem", "--key",
                         self.ca / "localhost.key", "--tls-max", "1.1")
        helper = self.helper_for(f"wss://localhost:{peer.port}/", "old")
        error = "Push connection failed: WinHttpSendRequest failed: 12157"
        self.assertTrue(wait_until(lambda: error in helper.err.snapshot(), 20), helper.err.snapshot())
        self.assertTrue(any(line.startswith("HANDSHAKE refused") for line in peer.log()), peer.log())
        helper.out.wait_for_line("Sleeping for 1000ms", 10)

    def test_through_a_connect_proxy(self):
        server = self.server("localhost")
        proxy = self.peer(SERVERS / "connect_proxy.py")
        env = dict(self.env)
        env["https_proxy"] = f"http://127.0.0.1:{proxy.port}"
        helper = self.helper_for(f"wss://localhost:{server.port}/", "proxied", env=env)
        helper.out.wait_for_line("Notification received - starting Corvane", 20)
        self.assertIn(f"TUNNEL localhost:{server.port}", proxy.log())


if __name__ == "__main__":
    unittest.main()
