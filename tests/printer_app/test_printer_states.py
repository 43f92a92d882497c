#!/usr/bin/python3
"""What the printer reports reaches IPP clients: each state of the printer's
states table shows in Get-Printer-Attributes (printer-state-reasons is always
there) and in a CUPS driverless queue's lpstat -l -p while a job waits, and
goes away when the printer is ready again. The printer's attributes make a
driverless PPD that cupstestppd passes."""

import os
import subprocess
import unittest

import app_rig
from app_rig import DriverlessRig, sample_pdf, wait_for

# (status code, printer-state-reasons keyword)
STATES = [
    (40021, "cover-open"),          # front cover
    (44102, "media-jam"),
    (41000, "media-empty"),         # multi-purpose tray out of paper
    (11202, "media-low"),           # tray 1 nearly out: a warning
    (12201, "input-tray-missing"),
    (10209, "toner-low"),
    (40309, "toner-empty"),
    (30016, "other"),               # memory full
    (10001, "none"),
]


class PrinterStates(DriverlessRig):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.cupsd.add_queue("KRV-everywhere", cls.rig.app.uri, model="everywhere")

    def reasons(self):
        # A status round starts with a request, at most one every few seconds.
        return self.rig.app.printer_attributes("printer-state-reasons").get("printer-state-reasons")

    def queue_alerts(self):
        r = subprocess.run(["lpstat", "-l", "-p", "KRV-everywhere"], env=self.cupsd.client_env(),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return r.stdout

    def test_states_over_ipp(self):
        for code, keyword in STATES:
            with self.subTest(code=code):
                self.rig.sim.control("status %d" % code)
                wait_for(lambda: self.reasons() == keyword, 30, "printer-state-reasons %s" % keyword)

    def test_states_in_driverless_queue(self):
        # The printer's cover is open and it keeps the job waiting: the queue
        # shows the cover as long as it is open.
        self.rig.sim.control("status 40021")
        self.rig.sim.control("lock CODE=2*1000")
        wait_for(lambda: self.reasons() == "cover-open", 30, "cover-open over IPP")
        job = self.cupsd.submit("KRV-everywhere", sample_pdf(self.rig.tmp), title="cover")
        try:
            wait_for(lambda: "cover-open" in self.queue_alerts(), 60, "cover-open in lpstat -l -p")
        finally:
            self.rig.sim.control("status 10001")
            self.rig.sim.control("lock CODE=1")
        state = self.cupsd.wait_job(job, timeout=120)
        self.assertEqual(state["job-state"], "completed", self.cupsd.error_log()[-4000:])
        wait_for(lambda: self.reasons() == "none", 30, "no reasons over IPP")
        wait_for(lambda: "cover-open" not in self.queue_alerts(), 30, "no cover-open in lpstat -l -p")

    def test_driverless_ppd_passes_cupstestppd(self):
        attrs = self.rig.app.printer_attributes("media-source-supported")
        sources = attrs["media-source-supported"].split(",")
        self.assertEqual(len(sources), len(set(sources)), attrs)
        ppd = os.path.join(self.cupsd.etc, "ppd", "KRV-everywhere.ppd")
        wait_for(lambda: os.path.exists(ppd), 30, "the queue's PPD")
        r = subprocess.run(["cupstestppd", "-W", "translations", ppd], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)


if __name__ == "__main__":
    app_rig.main()
