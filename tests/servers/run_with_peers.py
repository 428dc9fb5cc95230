#!/usr/bin/python3
"""Starts the test peers, names their ports in the environment, runs one command, ends the peers.

The Windows tests run under Wine and cannot start the Linux interpreter themselves, so this runs
before them:
  run_with_peers.py [--tls] -- COMMAND [ARGS...]
sets WENDREL_TEST_PEER_WS_SERVER and WENDREL_TEST_PEER_RAW_SERVER (the ports of ws_server.py and
raw_server.py) and WENDREL_TEST_CLOSED_PORT (a loopback port on which nothing listens). With
--tls it also makes a test CA, starts ws_server.py with its localhost, wrong-name and self-signed
certificates (WENDREL_TEST_PEER_TLS_LOCALHOST, _TLS_WRONGNAME, _TLS_SELFSIGNED) and with the
localhost certificate on tls_peer.py limited to TLS 1.1 and older, and on ws_server.py limited
to TLS 1.3 (_TLS_OLD, _TLS_NEW), and runs the
command in a private mount namespace where the host trust bundle, which Wine reads, also holds
the test CA (this needs root). Exits with the command's status.
"""
import argparse
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
HOST_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
COMMAND_TIMEOUT = 600
START_TIMEOUT = 20


class Peer:
    def __init__(self, script, *arguments):
        self.process = subprocess.Popen([PYTHON, os.path.join(HERE, script), *arguments], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        # The peer's first line names its port.
        ready, _, _ = select.select([self.process.stdout], [], [], START_TIMEOUT)
        line = self.process.stdout.readline() if ready else ""
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError(f"{script} announced no port: {line!r}")
        self.port = int(line.split()[1])

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tls", action="store_true", help="also TLS peers and the test CA in the trust bundle")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    peers = []
    workdir = tempfile.mkdtemp(prefix="winhttp-peers-")
    environment = dict(os.environ)
    try:
        for name, script in (("WS_SERVER", "ws_server.py"), ("RAW_SERVER", "raw_server.py")):
            peers.append(Peer(script))
            environment[f"WENDREL_TEST_PEER_{name}"] = str(peers[-1].port)
        environment["WENDREL_TEST_CLOSED_PORT"] = str(closed_port())
        if args.tls:
            subprocess.run([PYTHON, os.path.join(HERE, "test_ca.py"), workdir], check=True, timeout=60)
            for name, script, cert, *limits in (("TLS_LOCALHOST", "ws_server.py", "localhost"),
                                                ("TLS_WRONGNAME", "ws_server.py", "wrongname"),
                                                ("TLS_SELFSIGNED", "ws_server.py", "selfsigned"),
                                                ("TLS_OLD", "tls_peer.py", "localhost", "--tls-max", "1.1"),
                                                ("TLS_NEW", "ws_server.py", "localhost", "--tls-min", "1.3")):
                peers.append(Peer(script, "--cert", os.path.join(workdir, cert + ".pem"),
                                  "--key", os.path.join(workdir, cert + ".key"), *limits))
                environment[f"WENDREL_TEST_PEER_{name}"] = str(peers[-1].port)
            bundle = os.path.join(workdir, "bundle.pem")
            with open(bundle, "wb") as out:
                for source in (HOST_BUNDLE, os.path.join(workdir, "ca.pem")):
                    if os.path.exists(source):
                        with open(source, "rb") as part:
                            out.write(part.read())
            command = ["unshare", "-m", "sh", "-c", f'mount --bind "$0" {HOST_BUNDLE} && exec "$@"', bundle, *command]
        try:
            return subprocess.run(command, env=environment, timeout=COMMAND_TIMEOUT).returncode
        except subprocess.TimeoutExpired:
            print(f"run_with_peers: command exceeded {COMMAND_TIMEOUT} s", file=sys.stderr)
            return 1
    finally:
        for peer in peers:
            peer.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
