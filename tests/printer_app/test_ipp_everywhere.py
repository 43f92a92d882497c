#!/usr/bin/python3
"""CUPS's IPP Everywhere conformance file against the application serving the
simulated printer. Every test of the file passes, but one whose only misses
are named here with the reason."""

import os
import re
import unittest

import app_rig
from app_rig import Rig, gs_raster, wait_for

EVERYWHERE = "/usr/share/cups/ipptool/ipp-everywhere.test"

# Test name -> the attributes it may miss, and why.
KNOWN = {
    # PAPPL 1.3 has no "overrides" (page ranges with other settings) and says so.
    "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes": {"overrides-supported"},
}


def results(text):
    """(name, verdict, [EXPECTED lines]) of every test in ipptool -t output."""
    found = []
    for line in text.splitlines():
        m = re.match(r"^    (\S.*?)\s+\[(PASS|FAIL|SKIP)\]$", line)
        if m:
            found.append([m.group(1), m.group(2), []])
        elif found and line.strip().startswith("EXPECTED:"):
            found[-1][2].append(line.strip())
    return found


class IppEverywhere(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        app_rig.need(EVERYWHERE)
        cls.rig = Rig()

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def up_time(self):
        return int(self.rig.app.printer_attributes("printer-up-time").get("printer-up-time", "0"))

    def test_conformance(self):
        doc = gs_raster("pwgraster", os.path.join(self.rig.tmp, "doc.pwg"), 300, "a4")
        # printer-up-time counts whole seconds since the start: it is 0 (and
        # its check fails) within the application's first second.
        wait_for(self.up_time, 5, "printer-up-time above 0")
        r = self.rig.app.ipptool("-t", "-f", doc, EVERYWHERE)
        out = r.stdout.decode("utf-8", "replace")
        with open(os.path.join(app_rig.BUILD, "printer-app", "ipp-everywhere.txt"), "w") as f:
            f.write(out)
        tests = results(out)
        self.assertGreater(len([t for t in tests if t[1] == "PASS"]), 20, out)
        for name, verdict, expected in tests:
            if verdict != "FAIL":
                continue
            missing = {e.split()[1] for e in expected}
            # A known test's full name may be cut by ipptool's column.
            known = [v for k, v in KNOWN.items() if k.startswith(name)]
            self.assertTrue(known and missing <= known[0], "%s failed:\n%s" % (name, "\n".join(expected)))


if __name__ == "__main__":
    app_rig.main()
