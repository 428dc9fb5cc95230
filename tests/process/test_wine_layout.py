"""The Windows build's programs run under Wine with a fixed address layout, so that the Linux heap
of Wine's loader never lands on the page where Wine maps its shared user data: a start that would
otherwise fail about once in a few thousand, before the program's first line."""

import os
import subprocess
import unittest

from harness import Installation, ProcessTestCase, Profile

ADDR_NO_RANDOMIZE = 0x0040000
WINE_LOADER = "/usr/lib/wine/wine64"


def personality_allowed():
    return subprocess.run(["setarch", "-R", "true"], capture_output=True).returncode == 0


@unittest.skipUnless(personality_allowed(), "this machine refuses a fixed address layout")
class WineLayout(ProcessTestCase):
    def test_a_helper_under_wine_runs_without_address_randomisation(self):
        install = Installation(self.root)
        profile = Profile(self.root, platform_dir=install.directory)
        helper = self.start_helper(install, profile)
        self.wait_serving(helper)
        # The started process is Wine's loader itself by now: it has printed its lines.
        self.assertEqual(os.readlink(f"/proc/{helper.popen.pid}/exe"), WINE_LOADER)
        with open(f"/proc/{helper.popen.pid}/personality", encoding="ascii") as personality:
            flags = int(personality.read(), 16)
        self.assertTrue(flags & ADDR_NO_RANDOMIZE, f"personality {flags:#x}")
        self.assertEqual(self.stop(install, profile)[0], 0)
        self.assert_exits(helper, 0)


if __name__ == "__main__":
    unittest.main()
