#!/usr/bin/python3
"""krv610mx-printer-app --help and its man page name every -o setting the
server reads (each cupsGetOption name of the application's sources), where
the state, spool and socket are, and what a taken port does."""

import glob
import os
import re
import subprocess
import unittest

import app_rig

MAN = os.path.join(app_rig.TOP, "tools", "package", "man", "krv610mx-printer-app.1")
# Set by PAPPL itself for the server it starts on its own.
INTERNAL = {"private-server"}


def settings_read():
    names = set()
    for path in glob.glob(os.path.join(app_rig.TOP, "printer-app", "*.cpp")):
        with open(path, encoding="utf-8") as f:
            names |= set(re.findall(r'cupsGetOption\("([a-z-]+)"', f.read()))
    return names - INTERNAL


class Help(unittest.TestCase):
    def test_help_and_man_page_name_every_setting(self):
        app_rig.need(app_rig.APP)
        r = subprocess.run([app_rig.APP, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stdout)
        with open(MAN, encoding="utf-8") as f:
            man = f.read().replace("\\-", "-")
        names = settings_read()
        self.assertIn("server-port", names)
        for name in sorted(names):
            with self.subTest(name):
                self.assertIn(name + "=", r.stdout)
                self.assertRegex(man, r"\.BI %s= " % re.escape(name))
        for text in ("krv610mx-printer-app.state", "krv610mx-printer-app.sock", "/var/spool/krv610mx-printer-app",
                     "port set with server-port is taken"):
            self.assertIn(text, r.stdout.replace("\n", " ").replace("  ", " "))


if __name__ == "__main__":
    app_rig.main()
