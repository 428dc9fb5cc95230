"""Runs the real wendrel binary of a build (natively, or the Windows build under Wine) against
real profile directories, stub browsers and servers, with every wait bounded."""

import os
import queue
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

EXE = Path(os.environ["WENDREL_EXE"])
STUB_BROWSER = Path(os.environ["WENDREL_STUB_BROWSER"])
OBJECT_TOOL = Path(os.environ.get("WENDREL_OBJECT_TOOL", "")) if os.environ.get("WENDREL_OBJECT_TOOL") else None
RUNNER = os.environ.get("WENDREL_RUNNER", "")
ON_WINDOWS = os.environ.get("WENDREL_PLATFORM") == "windows"
# The build is for another processor and RUNNER is its emulator (qemu-user for 64-bit ARM).
EMULATED = os.environ.get("WENDREL_EMULATED") == "1"
# The ELF machine field of the Python that runs the tests, which is this machine's processor.
with open(sys.executable, "rb") as _python:
    HOST_MACHINE = _python.read(20)[18:20]
SOURCE_DIR = Path(os.environ.get("WENDREL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
PYTHON = "/usr/bin/python3"
BROWSER_NAME = "ostrevin.exe" if ON_WINDOWS else "ostrevin"
# The binaries run under AddressSanitizer and UndefinedBehaviorSanitizer: the build says so to the
# tests that size their work by it, as every step there is slower and costs more memory.
SANITIZED = os.environ.get("WENDREL_SANITIZED") == "1"
# Windows programs start slower under Wine, and every step is slower under the sanitizers and
# under qemu-user; every wait scales with this.
SLOW = 4.0 if ON_WINDOWS else 3.0 if EMULATED else 2.0 if SANITIZED else 1.0
INTERVAL_VARIABLE = "QZ_NOTIFICATION_HELPER_CONNECTION_CHECK_TIMEOUT_SECS"
# The variables by which libproxy tells which desktop's settings to read.
DESKTOP_VARIABLES = ("DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                     "XDG_CURRENT_DESKTOP", "GSETTINGS_BACKEND")


def native_path(path):
    """The path as the program under test sees it: Wine maps the Linux root to Z:."""
    text = str(path)
    if ON_WINDOWS and text.startswith("/"):
        return "Z:" + text.replace("/", "\\")
    return text


def quoted(text):
    """The program's quoted path form for ordinary paths: quotes around, backslashes doubled."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("'", "\\'") + '"'


def built_for_another_processor(path):
    """Whether the file is an ELF program for another processor than this machine's."""
    try:
        with open(path, "rb") as stream:
            head = stream.read(20)
    except OSError:
        return False
    return len(head) == 20 and head[:4] == b"\x7fELF" and head[18:20] != HOST_MACHINE


def emulated(argv):
    """The command with the emulator before the build's own program, wherever that stands (after
    setpriv or unshare, say): the programs of this machine around it run as they are."""
    argv = [str(a) for a in argv]
    if EMULATED:
        for index, word in enumerate(argv):
            if built_for_another_processor(word):
                return argv[:index] + [RUNNER] + argv[index:]
    return argv


def emulated_script(program, script):
    """Where a program of this machine starts the build's program (an exec in wendrel, "$0" in a
    shell line), binfmt_misc may not know the processor: under emulation `script` is written as a
    script that hands `program` to the emulator under the script's own name (exec keeps the process,
    and the shell closes what it opened), and is what to start. Natively, `program` itself."""
    if not EMULATED:
        return Path(program)
    script = Path(script)
    script.write_text(f'#!/bin/sh\nexec {shlex.quote(RUNNER)} -0 "$0" {shlex.quote(str(program))} "$@"\n')
    script.chmod(0o755)
    return script


def command(executable, *arguments):
    if EMULATED:
        return emulated([executable, *arguments])
    prefix = [RUNNER] if RUNNER else []
    return prefix + [str(executable)] + [str(a) for a in arguments]


class Output:
    """Collects the lines of one stream of a running process."""

    def __init__(self, stream):
        self.lines = []
        self._queue = queue.Queue()
        self._condition = threading.Condition()
        self._thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self._thread.start()

    def _pump(self, stream):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if line.endswith("\r"):
                line = line[:-1]
            with self._condition:
                self.lines.append(line)
                self._condition.notify_all()
        stream.close()
        with self._condition:
            self.closed = True
            self._condition.notify_all()

    closed = False

    def wait_for(self, predicate, timeout, start=0):
        """Index of the first line from `start` on that satisfies predicate, or raises."""
        deadline = time.monotonic() + timeout * SLOW
        with self._condition:
            while True:
                for index in range(start, len(self.lines)):
                    if predicate(self.lines[index]):
                        return index
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.closed:
                    raise AssertionError(f"no matching line within {timeout * SLOW:.0f}s; lines: {self.lines!r}")
                self._condition.wait(remaining)

    def wait_for_line(self, text, timeout=10, start=0):
        return self.wait_for(lambda line: line == text, timeout, start)

    def wait_for_prefix(self, text, timeout=10, start=0):
        return self.wait_for(lambda line: line.startswith(text), timeout, start)

    def count(self, text):
        with self._condition:
            return sum(1 for line in self.lines if line == text)

    def snapshot(self):
        with self._condition:
            return list(self.lines)

    def join(self, timeout):
        self._thread.join(timeout)


class Process:
    """A started program with both output streams collected."""

    def __init__(self, argv, env=None, cwd=None, stdin_pipe=False):
        self.popen = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin_pipe else subprocess.DEVNULL,
                                      stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=env, cwd=cwd, start_new_session=True)
        self.out = Output(self.popen.stdout)
        self.err = Output(self.popen.stderr)

    def wait(self, timeout=10):
        status = self.popen.wait(timeout * SLOW)
        self.out.join(5)
        self.err.join(5)
        return status

    def running(self):
        return self.popen.poll() is None

    def kill(self):
        if self.running():
            self.popen.send_signal(signal.SIGKILL)
        try:
            self.popen.wait(10 * SLOW)
        except subprocess.TimeoutExpired:
            pass


def run(argv, env=None, cwd=None, timeout=20):
    """Runs a program to its end; returns (status, stdout lines, stderr lines)."""
    completed = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, env=env, cwd=cwd,
                               timeout=timeout * SLOW)
    def lines(data):
        return [line.rstrip("\r") for line in data.decode("utf-8", "replace").splitlines()]
    return completed.returncode, lines(completed.stdout), lines(completed.stderr)


class Installation:
    """A folder holding a copy of wendrel and, optionally, the stub browser under the browser's name."""

    def __init__(self, root, name="install", with_browser=True):
        self.directory = Path(root) / name
        self.directory.mkdir(parents=True)
        self.exe = self.directory / EXE.name
        shutil.copy2(EXE, self.exe)
        self.browser = self.directory / BROWSER_NAME
        if with_browser and EMULATED:
            stub = self.directory / f".{BROWSER_NAME}.stub"
            shutil.copy2(STUB_BROWSER, stub)
            emulated_script(stub, self.browser)
        elif with_browser:
            shutil.copy2(STUB_BROWSER, self.browser)


class Profile:
    """A browser profile folder with compatibility.ini and, optionally, prefs.js."""

    def __init__(self, root, name="profile", platform_dir=None, prefs=None):
        self.directory = Path(root) / name
        self.directory.mkdir(parents=True)
        ini = "[Compatibility]\nLastVersion=1.0\n"
        if platform_dir is not None:
            ini += f"LastPlatformDir={native_path(platform_dir)}\n"
        (self.directory / "compatibility.ini").write_text(ini)
        if prefs is not None:
            (self.directory / "prefs.js").write_text(prefs)

    @property
    def arg(self):
        return native_path(self.directory)


class ProcessTestCase(unittest.TestCase):
    """Gives each test a temporary folder and ends every process it started."""

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="wendrel-process-"))
        self.processes = []
        self.env = dict(os.environ)
        self.env.pop(INTERVAL_VARIABLE, None)
        # On Linux the helper takes the desktop's proxy settings; a test's helper sees no desktop
        # unless the test gives it one.
        for variable in DESKTOP_VARIABLES:
            self.env.pop(variable, None)

    def tearDown(self):
        for process in self.processes:
            process.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, executable, *arguments, env=None, cwd=None, stdin_pipe=False):
        process = Process(command(executable, *arguments), env=env or self.env, cwd=cwd, stdin_pipe=stdin_pipe)
        self.processes.append(process)
        return process

    def run_program(self, executable, *arguments, env=None, cwd=None, timeout=20):
        return run(command(executable, *arguments), env=env or self.env, cwd=cwd, timeout=timeout)

    def start_helper(self, installation, profile, env=None, cwd=None):
        return self.start(installation.exe, "--profile", profile.arg if isinstance(profile, Profile) else profile,
                          env=env, cwd=cwd)

    def wait_serving(self, helper, timeout=15):
        helper.out.wait_for_line("Waiting for stop signal", timeout)

    def stop(self, installation, profile=None):
        arguments = ["--stop"] + (["--profile", profile.arg] if profile is not None else [])
        return self.run_program(installation.exe, *arguments)

    def assert_exits(self, process, status, timeout=15):
        try:
            self.assertEqual(process.wait(timeout), status)
        except subprocess.TimeoutExpired:
            self.fail(f"process did not exit within {timeout * SLOW:.0f}s; stdout {process.out.snapshot()!r}")

    def assert_stays(self, process, seconds=1.5):
        time.sleep(seconds * SLOW)
        self.assertTrue(process.running(), f"process exited: {process.out.snapshot()!r} {process.err.snapshot()!r}")


def read_stub_records(path):
    """The starts recorded by the stub browser: a list of dicts with 'args' (decoded text) and the
    raw keys it wrote."""
    if not Path(path).exists():
        return []
    records, current = [], None
    for line in Path(path).read_text().splitlines():
        key, _, value = line.partition(" ")
        if key == "start":
            current = {"pid": value, "args": [], "fds": [], "raw": []}
        elif current is None:
            continue
        elif key == "end":
            records.append(current)
            current = None
        elif key == "arg":
            current["args"].append(decode_native_hex(value))
        elif key == "program" or key == "cwd" or key == "cmdline":
            current[key] = decode_native_hex(value)
        elif key == "fd":
            number, _, target = value.partition(" ")
            current["fds"].append((int(number), decode_native_hex(target)))
        else:
            current[key] = value
        if current is not None:
            current["raw"].append(line)
    return records


def decode_native_hex(text):
    data = bytes.fromhex(text)
    if ON_WINDOWS:
        return data.decode("utf-16-le", "surrogatepass")
    return data.decode("utf-8", "surrogateescape")


def wait_until(predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout * SLOW
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


class Peer:
    """A test server (Python) started for one test; it ends when its stdin closes."""

    def __init__(self, script, *arguments, env=None):
        self.process = Process([PYTHON, str(script), *[str(a) for a in arguments]], env=env, stdin_pipe=True)
        index = self.process.out.wait_for_prefix("PORT ", 20)
        self.port = int(self.process.out.snapshot()[index].split()[1])

    def log(self):
        return self.process.out.snapshot()

    def stop(self):
        if self.process.running():
            try:
                self.process.popen.stdin.close()
                self.process.popen.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                pass
        self.process.kill()


class PeerTestCase(ProcessTestCase):
    """A process test with an installation, a one-second pause between cycles, and test servers
    that end with the test."""

    def setUp(self):
        super().setUp()
        self.install = Installation(self.root)
        self.env[INTERVAL_VARIABLE] = "1"
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.stop()
        super().tearDown()

    def peer(self, script, *arguments, env=None):
        peer = Peer(script, *arguments, env=env)
        self.peers.append(peer)
        return peer


SERVERS = SOURCE_DIR / "tests" / "servers"
PUSH_SERVER = SOURCE_DIR / "tools" / "push_server.py"

# Every variable that could send the helper's connection through a proxy.
PROXY_VARIABLES = ("https_proxy", "HTTPS_PROXY", "wss_proxy", "WSS_PROXY", "http_proxy", "HTTP_PROXY", "ws_proxy",
                   "WS_PROXY", "no_proxy", "NO_PROXY")


class TlsPeerTestCase(PeerTestCase):
    """A peer test with a fresh test certificate authority (tests/servers/test_ca.py) that the
    helper trusts through SSL_CERT_FILE, and no proxy from the environment."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ca = Path(tempfile.mkdtemp(prefix="wendrel-ca-"))
        subprocess.run([PYTHON, str(SERVERS / "test_ca.py"), str(cls.ca)], check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.ca, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.env["SSL_CERT_FILE"] = str(self.ca / "ca.pem")
        for variable in PROXY_VARIABLES:
            self.env.pop(variable, None)
