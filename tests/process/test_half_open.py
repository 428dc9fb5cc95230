"""A push server that falls silent without closing: the helper, connected and greeted, must
notice the dead connection within about a minute and go on to its pause.

The server runs in a network namespace of its own, reached over a veth pair; once the hello
reply is in, nftables drops every packet in that namespace, so that neither a reset nor a close
ever reaches the helper. Needs root (as CI has); skipped where namespaces cannot be made."""

import os
import secrets
import shutil
import subprocess
import sys
import time
import unittest

from harness import (INTERVAL_VARIABLE, ON_WINDOWS, PUSH_SERVER, PYTHON, Installation, Peer, Process, ProcessTestCase,
                     Profile)

# From the nftables rule until the receive failure: the keepalive pong goes out after 30 s of
# silence and the kernel gives up on it 30 s later.
DETECTION_LIMIT = 75


def run(*argv, check=True):
    return subprocess.run(list(argv), stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30,
                          check=check)


class Namespace:
    """A network namespace joined to this one by a veth pair, with a /30 of its own. Names and
    addresses are drawn at random, so that parallel runs do not meet."""

    def __init__(self):
        tag = secrets.token_hex(4)
        self.name = f"wendrel-{tag}"
        self.outer_link = f"wdo{tag}"
        self.inner_link = f"wdi{tag}"
        # A /30 of 10.213.0.0/16: the outer end takes its first address, the inner end the second.
        third, fourth = secrets.randbelow(256), secrets.randbelow(64) * 4
        self.outer_address = f"10.213.{third}.{fourth + 1}"
        self.inner_address = f"10.213.{third}.{fourth + 2}"
        self.created = False

    def create(self):
        run("ip", "netns", "add", self.name)
        self.created = True
        run("ip", "link", "add", self.outer_link, "type", "veth", "peer", "name", self.inner_link)
        run("ip", "link", "set", self.inner_link, "netns", self.name)
        run("ip", "addr", "add", f"{self.outer_address}/30", "dev", self.outer_link)
        run("ip", "link", "set", self.outer_link, "up")
        self.inside("ip", "addr", "add", f"{self.inner_address}/30", "dev", self.inner_link)
        self.inside("ip", "link", "set", self.inner_link, "up")
        self.inside("ip", "link", "set", "lo", "up")

    def inside(self, *argv, check=True):
        return run("ip", "netns", "exec", self.name, *argv, check=check)

    def drop_everything(self):
        """Every packet into or out of the namespace is dropped from now on, without a word."""
        rules = ("table inet wendrel_silence {\n"
                 "  chain input { type filter hook input priority -300; policy drop; }\n"
                 "  chain output { type filter hook output priority -300; policy drop; }\n"
                 "}\n")
        subprocess.run(["ip", "netns", "exec", self.name, "nft", "-f", "-"], input=rules, text=True,
                       capture_output=True, timeout=30, check=True)

    def delete(self):
        if not self.created:
            return
        # Deleting the namespace takes its end of the pair, and with it the outer end.
        run("ip", "netns", "delete", self.name, check=False)
        run("ip", "link", "delete", self.outer_link, check=False)
        self.created = False


class NamespacePeer(Peer):
    """A test server started inside the namespace; it ends when its stdin closes."""

    def __init__(self, namespace, script, *arguments):
        self.process = Process(["ip", "netns", "exec", namespace.name, PYTHON, str(script),
                                *[str(a) for a in arguments]], stdin_pipe=True)
        index = self.process.out.wait_for_prefix("PORT ", 20)
        self.port = int(self.process.out.snapshot()[index].split()[1])


def namespace_problem():
    """Why namespaces cannot be made here, or None."""
    if ON_WINDOWS:
        return "the Windows build under Wine opens its sockets in the wineserver, outside any namespace"
    if os.geteuid() != 0:
        return "making network namespaces needs root"
    for tool in ("ip", "nft"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    return None


class HalfOpenConnection(ProcessTestCase):
    def setUp(self):
        problem = namespace_problem()
        if problem:
            self.skipTest(problem)
        self.namespace = Namespace()
        self.addCleanup(self.namespace.delete)
        try:
            self.namespace.create()
            # The kernel must know nftables too, or nothing could be dropped.
            self.namespace.inside("nft", "list", "tables")
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
            self.skipTest(f"no network namespace with nftables could be made: {getattr(error, 'stderr', '') or error}")
        super().setUp()
        self.install = Installation(self.root)
        self.env[INTERVAL_VARIABLE] = "1"
        for variable in ("http_proxy", "HTTP_PROXY", "ws_proxy", "WS_PROXY", "no_proxy", "NO_PROXY"):
            self.env.pop(variable, None)

    def test_a_silent_peer_is_noticed_and_the_cycle_goes_on_to_its_pause(self):
        server = NamespacePeer(self.namespace, PUSH_SERVER, "--host", self.namespace.inner_address, "--uaid",
                               "uaid-old", "--notify-count", "0")
        self.addCleanup(server.stop)
        prefs = (f'user_pref("dom.push.serverURL", "ws://{self.namespace.inner_address}:{server.port}/");\n'
                 'user_pref("dom.push.userAgentID", "uaid-old");\n')
        profile = Profile(self.root, "profile", platform_dir=self.install.directory, prefs=prefs)
        helper = self.start_helper(self.install, profile)
        greeted = helper.out.wait_for_line("Got uaid: uaid-old", 20)

        self.namespace.drop_everything()
        silenced = time.monotonic()
        error = "Push connection failed: WinHttpWebSocketReceive failed with error code 12030"
        helper.err.wait_for_line(error, DETECTION_LIMIT)
        detected = time.monotonic() - silenced
        # For reading in the test log: how near the kernel's limit comes to DETECTION_LIMIT here.
        print(f"silence noticed after {detected:.1f} s (limit {DETECTION_LIMIT} s)", file=sys.stderr, flush=True)
        helper.out.wait_for_line("Sleeping for 1000ms", 10, greeted)
        self.assertLessEqual(detected, DETECTION_LIMIT)
        # Not before the keepalive and the kernel's limit could have acted: the failure comes from
        # the silence, not from something else that ended the connection.
        self.assertGreaterEqual(detected, 30, helper.err.snapshot())


if __name__ == "__main__":
    unittest.main()
