"""The manual page and `wendrel --help` name the same options, with the same value names.

  WENDREL_MAN_PAGE   the roff source of wendrel(1) as the build makes it
  WENDREL_EXE        the program whose --help is compared
"""

import os
import re
import unittest
from pathlib import Path

from harness import EXE, INTERVAL_VARIABLE, emulated, run

MAN_PAGE = Path(os.environ["WENDREL_MAN_PAGE"])

# "--profile <PATH>", "-h, --help": an option, optionally a value name in angle brackets.
HELP_OPTION = re.compile(r"(--?[A-Za-z][A-Za-z-]*)(?: <([A-Z]+)>)?")


def help_options(lines):
    """{option: value name or None} from the option list of the help text."""
    options = {}
    in_list = False
    for line in lines:
        if line.rstrip().endswith("Options:"):
            in_list = True
            continue
        if not in_list or not line.strip():
            continue
        names = line.strip().split("  ")[0]  # the names end where the two-blank gap to the help starts
        for part in names.split(", "):
            match = HELP_OPTION.fullmatch(part.strip())
            if match:
                options[match.group(1)] = match.group(2)
    return options


def roff_text(line):
    """A roff line as words: font escapes and macro names dropped, escaped hyphens plain."""
    line = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-").replace('"', "")
    words = line.split()
    if words and words[0].startswith("."):
        words = words[1:]
    return words


def page_sections(text):
    sections, current = {}, None
    for line in text.splitlines():
        if line.startswith(".SH "):
            current = line[4:].strip().strip('"')
            sections[current] = []
        elif current is not None:
            sections[current].append(line)
    return sections


def page_options(lines):
    """{option: value name or None} from the tags (the line after each .TP) of the OPTIONS section."""
    options = {}
    for index, line in enumerate(lines[:-1]):
        if line.strip() != ".TP":
            continue
        words = roff_text(lines[index + 1])
        names = [word.rstrip(",") for word in words if word.startswith("-")]
        value = next((word for word in words if word.isupper()), None)
        for name in names:
            options[name] = value
    return options


def synopsis_options(lines):
    return {word for line in lines for word in roff_text(line) if word.startswith("-")}


class ManualPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        status, cls.help, _ = run(emulated([EXE, "--help"]))
        assert status == 0, cls.help
        cls.sections = page_sections(MAN_PAGE.read_text())

    def test_help_and_the_page_name_the_same_options(self):
        from_help = help_options(self.help)
        self.assertIn("--profile", from_help)  # the parse found the list at all
        self.assertEqual(page_options(self.sections["OPTIONS"]), from_help)

    def test_synopsis_uses_only_options_of_help(self):
        self.assertLessEqual(synopsis_options(self.sections["SYNOPSIS"]), set(help_options(self.help)))

    def test_page_has_the_sections_of_a_command_page(self):
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS",
                        "SYSTEMD UNIT", "EXAMPLES"):
            self.assertIn(section, self.sections)
        environment = " ".join(" ".join(roff_text(line)) for line in self.sections["ENVIRONMENT"])
        self.assertIn(INTERVAL_VARIABLE, environment)
        self.assertIn("QZ_NOTIFICATION_HELPER_EXPLAIN_ERRORS", environment)


if __name__ == "__main__":
    unittest.main()
