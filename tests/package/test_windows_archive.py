"""The Windows archive that `cpack -G ZIP` makes from this build: its files, and wendrel.exe run
under Wine from the unpacked folder.

  WENDREL_CPACK, WENDREL_BUILD_DIR   cpack and the Windows build tree it packs
"""

import os
import subprocess
import unittest
import zipfile
from pathlib import Path

from harness import PUSH_SERVER, Peer, Profile, ProcessTestCase, read_stub_records, wait_until, STUB_BROWSER

CPACK = os.environ["WENDREL_CPACK"]
BUILD_DIR = Path(os.environ["WENDREL_BUILD_DIR"])


class WindowsArchiveTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        packed = subprocess.run([CPACK, "-G", "ZIP", "--config", str(BUILD_DIR / "CPackConfig.cmake"),
                                 "-B", str(self.root / "out")], capture_output=True, timeout=300)
        self.assertEqual(packed.returncode, 0, packed.stdout + packed.stderr)
        archives = list((self.root / "out").glob("wendrel-*-win64.zip"))
        self.assertEqual(len(archives), 1, archives)
        self.archive = archives[0]
        with zipfile.ZipFile(self.archive) as archive:
            self.names = sorted(archive.namelist())
            archive.extractall(self.root / "unpacked")
        self.folder = self.root / "unpacked" / self.archive.stem

    def test_archive_holds_the_program_the_library_and_the_readme_in_one_folder(self):
        top = self.archive.stem + "/"
        self.assertEqual(self.names, [top + "Brackwell.dll", top + "README.md", top + "wendrel.exe"])

    def test_unpacked_program_prints_help_and_serves_a_profile(self):
        status, out, err = self.run_program(self.folder / "wendrel.exe", "--help", cwd=self.folder)
        self.assertEqual(status, 0, err)
        self.assertIn("Usage: ", "\n".join(out))
        self.assertIn("      --profile <PATH>  Corvane profile directory this helper serves", out)

        # The browser beside wendrel.exe, as the installation has it; the profile names no folder.
        (self.folder / "ostrevin.exe").write_bytes(STUB_BROWSER.read_bytes())
        server = Peer(PUSH_SERVER, "--port", "0", "--uaid", "zip-uaid", "--notify-after", "0.5")
        self.addCleanup(server.stop)
        record = self.root / "record.txt"
        profile = Profile(self.root, prefs=f'user_pref("dom.push.serverURL", "ws://127.0.0.1:{server.port}/");\n'
                                           'user_pref("dom.push.userAgentID", "zip-uaid");\n')
        helper = self.start(self.folder / "wendrel.exe", "--profile", profile.arg, cwd=self.folder,
                            env=dict(self.env, STUB_BROWSER_RECORD=str(record)))
        self.wait_serving(helper, 40)
        self.assertTrue(wait_until(lambda: read_stub_records(record), 40), helper.out.snapshot())
        self.assertEqual(self.run_program(self.folder / "wendrel.exe", "--stop", "--profile", profile.arg)[0], 0)
        self.assert_exits(helper, 0)


if __name__ == "__main__":
    unittest.main()
