"""The systemd user unit wendrel@.service as systemd itself reads it, and the command lines it
expands to, run for real.

systemd's own test mode loads the unit for profile paths with blanks, quotes, backslashes, "$",
"%" and non-ASCII letters (escaped by the real systemd-escape) and dumps the expanded ExecStart
and ExecStop; those command lines are then run against a real profile in a temporary folder, with
the stub browser and the local push server. No service manager runs here, so what a running
manager does at exec time (the ":" prefix leaves "$" alone) and how it stops the unit's control
group are not exercised; the settings that govern it are read back from systemd's dump.

  WENDREL_UNIT       the unit file, or its template "*.in" from the source tree
  WENDREL_EXE        the wendrel the unit names (the build's, or the installed /usr/bin/wendrel)
  WENDREL_STUB_BROWSER, WENDREL_SOURCE_DIR   as for the process tests
"""

import os
import pwd
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import (EXE, PUSH_SERVER, Installation, Peer, Profile, ProcessTestCase, emulated_script, read_stub_records,
                     wait_until)

UNIT = Path(os.environ["WENDREL_UNIT"])
SYSTEMD = Path("/lib/systemd/systemd")
UNPRIVILEGED = "nobody"


def unit_text():
    text = UNIT.read_text()
    if UNIT.suffix == ".in":
        text = text.replace("@WENDREL_UNIT_EXE@", str(EXE))
    return text


def escape_path(path):
    completed = subprocess.run(["systemd-escape", "--path", str(path)], capture_output=True, check=True, timeout=20)
    return completed.stdout.decode("utf-8", "surrogateescape").rstrip("\n")


def shell_words(line):
    """The words of a command line in the shell-quoted form systemd prints, as the shell reads it."""
    completed = subprocess.run(["/bin/sh", "-c", "printf '%s\\0' " + line], capture_output=True, check=True, timeout=20)
    return completed.stdout.decode("utf-8", "surrogateescape").split("\0")[:-1]


def as_unprivileged(argv):
    """systemd refuses its test mode to root: root runs it as nobody."""
    if os.geteuid() != 0:
        return argv
    account = pwd.getpwnam(UNPRIVILEGED)
    return ["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--clear-groups"] + argv


class UnitDump:
    """systemd's test-mode dump of one instance of the unit, from a unit folder of our own."""

    def __init__(self, unit_folder, runtime, instance):
        self.name = f"wendrel@{instance}.service"
        # The trailing ":" adds the system's own unit folders, for the targets a unit needs.
        env = {"PATH": "/usr/bin:/bin", "SYSTEMD_UNIT_PATH": f"{unit_folder}:", "XDG_RUNTIME_DIR": str(runtime),
               "HOME": str(runtime), "SYSTEMD_LOG_LEVEL": "err"}
        completed = subprocess.run(as_unprivileged([str(SYSTEMD), "--test", "--user", f"--unit={self.name}",
                                                    "--no-pager"]),
                                   capture_output=True, env=env, timeout=60)
        output = completed.stdout.decode("utf-8", "surrogateescape")
        if completed.returncode != 0:
            raise AssertionError(f"systemd --test failed ({completed.returncode}): {completed.stderr!r} {output[-2000:]!r}")
        self.settings, self.commands = self._unit_section(output)

    def _unit_section(self, output):
        lines = output.splitlines()
        try:
            start = lines.index(f"\t-> Unit {self.name}:")
        except ValueError:
            raise AssertionError(f"{self.name} not in the dump")
        settings, commands, current = {}, {}, None
        for line in lines[start + 1:]:
            if line.startswith("\t-> Unit "):
                break
            stripped = line.strip()
            if stripped.startswith("-> "):
                current = stripped[3:].rstrip(":")
                continue
            key, _, value = stripped.partition(": ")
            if key == "Command Line" and current is not None:
                commands.setdefault(current, []).append(shell_words(value))
            elif key:
                settings.setdefault(key, []).append(value)
        return settings, commands

    def setting(self, key):
        return self.settings.get(key, [])


class SystemdUnitTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        os.chmod(self.root, 0o755)
        self.units = self.root / "units"
        self.units.mkdir()
        (self.units / "wendrel@.service").write_text(unit_text())
        self.runtime = self.root / "runtime"
        self.runtime.mkdir(mode=0o700)
        if os.geteuid() == 0:
            shutil.chown(self.runtime, UNPRIVILEGED)

    def dump(self, profile_path):
        return UnitDump(self.units, self.runtime, escape_path(profile_path))

    def test_systemd_analyze_verify_finds_nothing_to_report(self):
        # verify warns about unknown keys and bad values but still exits 0: any line is a failure.
        instance = self.units / f"wendrel@{escape_path('/home/someone/My Profile')}.service"
        instance.symlink_to("wendrel@.service")
        env = dict(self.env, XDG_RUNTIME_DIR=str(self.runtime))
        man = "--man=yes" if UNIT.suffix != ".in" else "--man=no"  # the build tree installs no page
        completed = subprocess.run(["systemd-analyze", "--user", "verify", man, str(instance)], capture_output=True,
                                   env=env, timeout=60)
        self.assertEqual((completed.returncode, completed.stdout + completed.stderr), (0, b""))

    def test_exec_lines_carry_the_profile_path_as_one_argument(self):
        cases = [
            "/home/someone/My Profile",
            "/home/someone/Profiles/a  b/ c",
            "/srv/p/${HOME}/$USER/100%/%f",
            "/srv/p/back\\slash/\"double\"/'single'",
            "/srv/p/Äpfel und Birnen/été",
            "/srv/p/-dash/--stop",
        ]
        for path in cases:
            with self.subTest(path=path):
                commands = self.dump(path).commands
                self.assertEqual(commands.get("ExecStart"), [[str(EXE), "--profile", path]])
                stop = commands.get("ExecStop")
                self.assertEqual(len(stop), 1)
                # The stop line hands program and profile to the shell as $0 and $1, untouched.
                self.assertEqual(stop[0][:2], ["/bin/sh", "-c"])
                self.assertEqual(stop[0][3:], [str(EXE), path])

    def test_stopping_the_unit_leaves_the_browser_and_restarts_only_signal_deaths(self):
        settings = self.dump("/home/someone/profile").settings
        self.assertEqual(settings.get("KillMode"), ["process"])
        self.assertEqual(settings.get("Restart"), ["on-abnormal"])
        self.assertEqual(settings.get("RestartSec"), ["30s"])
        self.assertEqual(settings.get("Type"), ["exec"])

    def test_a_drop_in_from_systemctl_edit_sets_the_interval(self):
        path = "/home/someone/My Profile"
        default = self.dump(path).setting("Environment")
        self.assertEqual(default, ["QZ_NOTIFICATION_HELPER_CONNECTION_CHECK_TIMEOUT_SECS=60"])
        # What `systemctl --user edit <unit>` writes: an override.conf in the instance's .d folder.
        drop_in = self.units / f"wendrel@{escape_path(path)}.service.d"
        drop_in.mkdir()
        (drop_in / "override.conf").write_text(
            "[Service]\nEnvironment=QZ_NOTIFICATION_HELPER_CONNECTION_CHECK_TIMEOUT_SECS=300\n")
        os.chmod(drop_in, 0o755)
        self.assertEqual(self.dump(path).setting("Environment"),
                         ["QZ_NOTIFICATION_HELPER_CONNECTION_CHECK_TIMEOUT_SECS=300"])

    def test_expanded_commands_serve_and_stop_a_profile_whose_path_has_blanks(self):
        server = Peer(PUSH_SERVER, "--port", "0", "--uaid", "unit-uaid", "--notify-after", "0.5")
        self.addCleanup(server.stop)
        installation = Installation(self.root, "browser folder")
        record = self.root / "browser record.txt"
        profile = Profile(self.root, "my profile $HOME 'x'", platform_dir=installation.directory,
                          prefs=f'user_pref("dom.push.serverURL", "ws://127.0.0.1:{server.port}/");\n'
                                'user_pref("dom.push.userAgentID", "unit-uaid");\n')
        commands = self.dump(profile.directory).commands
        start, stop = commands["ExecStart"][0], commands["ExecStop"][0]
        # The shell of the stop line runs the program it gets as $0.
        stop[3] = str(emulated_script(stop[3], self.root / "wendrel-for-the-shell"))
        env = dict(self.env, STUB_BROWSER_RECORD=str(record), STUB_BROWSER_HOLD_SECONDS="1")

        helper = self.start(*start, env=env)
        self.wait_serving(helper)
        records = wait_until(lambda: read_stub_records(record), 20)
        self.assertTrue(records, helper.out.snapshot())
        self.assertEqual(records[0]["args"], ["--receive-push-messages", "--profile", str(profile.directory)])

        # The stop line of a unit whose helper has already ended ($MAINPID unset) stops nothing:
        # the profile may be served by a helper of someone else's making.
        env.pop("MAINPID", None)
        self.assertEqual(subprocess.run(stop, env=env, timeout=20).returncode, 0)
        self.assert_stays(helper)
        env["MAINPID"] = str(helper.popen.pid)
        self.assertEqual(subprocess.run(stop, env=env, timeout=20).returncode, 0)
        self.assert_exits(helper, 0)


if __name__ == "__main__":
    unittest.main()
