"""The desktop's proxy settings on Linux, with no proxy variable set: GNOME's (GSettings on its
keyfile backend in the test's own XDG_CONFIG_HOME) in manual and automatic mode with a PAC
script served on loopback, KDE's kioslaverc, and the variables, which still win. The push server
is named by a host that only the proxy knows, so a helper that goes direct fails to resolve it."""

import shutil
import unittest
from pathlib import Path

from harness import EMULATED, ON_WINDOWS, PROXY_VARIABLES, PUSH_SERVER, SANITIZED, SERVERS, PeerTestCase, Profile

HIDDEN = "push.wendrel.invalid"
CONNECTED = "Connected"
FAILED = "Push connection failed: "
EXPLAIN_VARIABLE = "QZ_NOTIFICATION_HELPER_EXPLAIN_ERRORS"


def prefs(url):
    return (f'user_pref("dom.push.serverURL", "{url}");\n'
            'user_pref("dom.push.userAgentID", "uaid-desktop");\n')


@unittest.skipIf(ON_WINDOWS, "Windows takes the system's proxy through its own WinHTTP")
class DesktopProxy(PeerTestCase):
    def setUp(self):
        super().setUp()
        for variable in PROXY_VARIABLES:
            self.env.pop(variable, None)
        self.config = self.root / "config"
        self.config.mkdir()
        self.env["XDG_CONFIG_HOME"] = str(self.config)
        self.server = self.peer(PUSH_SERVER, "--uaid", "uaid-desktop", "--notify-after", "0")
        self.proxy = self.peer(SERVERS / "connect_proxy.py", "--name", HIDDEN)
        self.hidden_url = f"ws://{HIDDEN}:{self.server.port}/"
        self.direct_url = f"ws://127.0.0.1:{self.server.port}/"

    def gnome(self, mode, ignore="[]", proxy=None, pac=None, asked=True):
        """GNOME's proxy settings, as GSettings keeps them in its keyfile; `asked` when the test
        needs libproxy to read them."""
        if asked and EMULATED and not Path("/proc/sys/fs/binfmt_misc/qemu-aarch64").exists():
            # Measured: the helper then stays in libproxy after "Connecting", busy, beside a dead sh.
            self.skipTest("under qemu-user without binfmt_misc, libproxy's GNOME module cannot start its "
                          "own helper program (pxgsettings, a program of the emulated processor)")
        self.env.update(DESKTOP_SESSION="gnome", XDG_CURRENT_DESKTOP="GNOME", GSETTINGS_BACKEND="keyfile")
        lines = ["[system/proxy]", f"mode='{mode}'", f"ignore-hosts={ignore}"]
        if pac is not None:
            lines.append(f"autoconfig-url='{pac}'")
        if proxy is not None:
            lines += ["", "[system/proxy/http]", "host='127.0.0.1'", f"port={proxy.port}"]
        keyfile = self.config / "glib-2.0" / "settings" / "keyfile"
        keyfile.parent.mkdir(parents=True, exist_ok=True)
        keyfile.write_text("\n".join(lines) + "\n")

    def pac(self, body):
        if SANITIZED:
            # Measured on two busy processors: the sanitized helper died by SIGSEGV, with no
            # sanitizer report, in 7 of 12 runs of the PAC test, around the stop that follows the
            # script's run; the release build passed 10 of 10 beside the same load.
            self.skipTest("JavaScriptCore, which libproxy's PAC runner loads, now and then crashes the sanitized "
                          "helper (SIGSEGV with no sanitizer report); the release build runs these tests")
        script = self.root / "proxy.pac"
        script.write_text("function FindProxyForURL(url, host) {\n" + body + "\n}\n")
        # A proxy of its own serves it, so that the proxy under test sees no request but tunnels.
        server = self.peer(SERVERS / "connect_proxy.py", "--pac", script)
        return server, f"http://127.0.0.1:{server.port}/proxy.pac"

    def helper(self, url, name, env=None):
        self.profile = Profile(self.root, name, platform_dir=self.install.directory, prefs=prefs(url))
        return self.start_helper(self.install, self.profile, env=env)

    def assert_ends_cleanly(self, helper):
        """A stop ends the helper with status 0 and, in the sanitizer build, with no finding in
        libproxy or the plugins it loaded (leaks are checked at the exit)."""
        status, _, err = self.stop(self.install, self.profile)
        self.assertEqual(status, 0, err)
        self.assert_exits(helper, 0)
        findings = [line for line in helper.err.snapshot() if "Sanitizer" in line or "runtime error" in line]
        self.assertEqual(findings, [])

    @staticmethod
    def assert_logged(peer, line):
        """The peer's log line, which its output may bring a moment after the helper's own line."""
        peer.process.out.wait_for_line(line, 10)

    def assert_through(self, proxy, helper):
        helper.out.wait_for_line(CONNECTED, 30)
        self.assert_logged(proxy, f"TUNNEL {HIDDEN}:{self.server.port}")

    def assert_direct(self, helper):
        helper.out.wait_for_line(CONNECTED, 30)
        self.assertEqual([line for line in self.proxy.log() if not line.startswith("PORT ")], [])

    def test_gnome_manual(self):
        self.gnome("manual", proxy=self.proxy)
        helper = self.helper(self.hidden_url, "manual")
        self.assert_through(self.proxy, helper)
        self.assert_ends_cleanly(helper)

    def test_gnome_automatic_with_a_pac_script_that_names_the_proxy(self):
        # The SOCKS proxy that comes first cannot be used and is passed over.
        pac, url = self.pac(f'if (host == "{HIDDEN}") return "SOCKS 127.0.0.1:9; PROXY 127.0.0.1:{self.proxy.port}";\n'
                            'return "DIRECT";')
        self.gnome("auto", pac=url)
        helper = self.helper(self.hidden_url, "pac")
        self.assert_through(self.proxy, helper)
        self.assert_logged(pac, "GET /proxy.pac")
        self.assert_ends_cleanly(helper)

    def test_a_pac_answer_direct(self):
        pac, url = self.pac('return "DIRECT";')
        self.gnome("auto", pac=url)
        self.assert_direct(self.helper(self.direct_url, "pac-direct"))
        self.assert_logged(pac, "GET /proxy.pac")

    def test_a_host_in_the_ignore_list(self):
        # GNOME's own default list.
        self.gnome("manual", ignore="['localhost', '127.0.0.0/8', '::1']", proxy=self.proxy)
        self.assert_direct(self.helper(self.direct_url, "ignored"))

    def test_kde(self):
        if shutil.which("kreadconfig5", path=self.env.get("PATH")) is None:
            self.skipTest("libproxy reads KDE's settings with kreadconfig5 (libkf5config-bin), not installed")
        self.env.update(KDE_FULL_SESSION="true", XDG_CURRENT_DESKTOP="KDE")
        (self.config / "kioslaverc").write_text(
            "[Proxy Settings]\nProxyType=1\n"
            f"httpProxy=http://127.0.0.1 {self.proxy.port}\nhttpsProxy=http://127.0.0.1 {self.proxy.port}\n")
        self.assert_through(self.proxy, self.helper(self.hidden_url, "kde"))

    def test_the_variables_still_win(self):
        desktop = self.peer(SERVERS / "connect_proxy.py", "--name", HIDDEN)
        self.gnome("manual", proxy=desktop, asked=False)
        env = dict(self.env)
        env["http_proxy"] = f"http://127.0.0.1:{self.proxy.port}"
        self.assert_through(self.proxy, self.helper(self.hidden_url, "variables", env))
        self.assertEqual([line for line in desktop.log() if not line.startswith("PORT ")], [])

    def test_a_refusing_proxy_is_named_and_each_connection_asks_again(self):
        refusing = self.peer(SERVERS / "connect_proxy.py", "--name", HIDDEN, "--reply-status", "403")
        self.gnome("manual", proxy=refusing)
        env = dict(self.env)
        env[EXPLAIN_VARIABLE] = "1"
        helper = self.helper(self.hidden_url, "refused", env)
        index = helper.err.wait_for_prefix(FAILED, 30)
        helper.err.wait_for_prefix("Cause: ", 10, index)
        lines = helper.err.snapshot()
        self.assertEqual(lines[index], FAILED + "WinHttpSendRequest failed: 12029")
        self.assertIn(f"the proxy 127.0.0.1:{refusing.port} refused the tunnel to {HIDDEN}:{self.server.port}",
                      lines[index + 1])
        # The settings change while the helper runs: its next connection takes the new proxy.
        self.gnome("manual", proxy=self.proxy)
        self.assert_through(self.proxy, helper)


if __name__ == "__main__":
    unittest.main()
