#!/usr/bin/python3
"""End to end, the printer's states in CUPS: what the simulated printer says
during a job shows in lpstat and in IPP printer-state-reasons while it lasts,
and not after."""

import os
import subprocess
import unittest

import krv_e2e as e2e
from krv_e2e import NET, USB, pc

# The printer's unsolicited status messages, as the simulated printer's control
# language writes them (\r \n \s escapes).
COVER_OPEN = r"CODE=40021\r\nDISPLAY=\"FRONT\sCOVER\sOPEN\"\r\n"
READY = r"CODE=10001\r\nDISPLAY=\"READY\"\r\n"
DOOR = "door-open-error"


class PrinterStatesInCups(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = e2e.Rig()
        cls.cupsd = cls.rig.cupsd
        cls.sim = cls.rig.sim

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def tearDown(self):
        self.sim.control("jobstatus clear")
        self.sim.control("lock CODE=1")
        self.cupsd.add_queue(USB, pc.socket_uri(self.sim.port),
                             ppd=e2e.ppd_path("KRV610MX.ppd"))
        for job in self.cupsd.active_jobs():
            self.cupsd.cancel(job)

    def lpstat(self):
        r = subprocess.run(["lpstat", "-l", "-p", USB], env=self.cupsd.client_env(),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        return r.stdout

    def reasons(self):
        return self.cupsd.printer_state(USB)["printer-state-reasons"]

    def door_lines(self, job):
        """The job's STATE lines that change door-open, as cupsd logged them."""
        marker = "[Job %d] STATE: " % job
        return [line.split(marker, 1)[1] for line in self.cupsd.error_log().splitlines()
                if marker in line and DOOR in line]

    def test_cover_open_shows_while_it_lasts(self):
        # A relay holds the job in the middle of its page data, after the
        # printer said its cover is open; the printer reports ready once the
        # rest of the pages arrive.
        proxy = e2e.GatedProxy(self.sim.port, hold_after=1200 * 1024)
        self.rig.extra.append(proxy)
        self.cupsd.add_queue(USB, pc.socket_uri(proxy.port),
                             ppd=e2e.ppd_path("KRV610MX.ppd"))
        self.sim.control("jobstatus 400000 " + COVER_OPEN)
        self.sim.control("jobstatus 2000000 " + READY)
        self.assertNotIn(DOOR, self.reasons())
        job = self.cupsd.submit(USB, e2e.NOISE_PS, ["Resolution=300dpi"], title="cover")
        e2e.wait_for(self, "page data to reach the held relay", proxy.holding.is_set)
        e2e.wait_for(self, "door-open in lpstat", lambda: DOOR in self.lpstat(), timeout=15.0)
        self.assertIn(DOOR, self.reasons())
        self.assertEqual(self.cupsd.job(job)["job-state"], "processing")
        proxy.release()
        attrs = self.cupsd.wait_job(job, timeout=60)
        self.assertEqual(attrs["job-state"], "completed", attrs)
        self.assertNotIn(DOOR, self.lpstat())
        self.assertNotIn(DOOR, self.reasons())
        self.assertEqual(self.door_lines(job), ["+" + DOOR, "-" + DOOR])

    def test_a_lone_code_in_the_middle_of_a_job_shows(self):
        # The printer sends a code alone, with nothing after it, 200 kB into
        # the job, and later a ready code alone: the first shows while the
        # job prints, the second clears it at once.
        proxy = e2e.GatedProxy(self.sim.port, hold_after=1200 * 1024)
        self.rig.extra.append(proxy)
        self.cupsd.add_queue(USB, pc.socket_uri(proxy.port),
                             ppd=e2e.ppd_path("KRV610MX.ppd"))
        self.sim.control("jobstatus 200000 CODE=40021")
        self.sim.control("jobstatus 2000000 CODE=10001")
        job = self.cupsd.submit(USB, e2e.NOISE_PS, ["Resolution=300dpi"], title="lone code")
        e2e.wait_for(self, "page data to reach the held relay", proxy.holding.is_set)
        e2e.wait_for(self, "door-open in the printer's reasons", lambda: DOOR in self.reasons(), timeout=15.0)
        self.assertEqual(self.cupsd.job(job)["job-state"], "processing")
        proxy.release()
        e2e.wait_for(self, "the ready code to clear it", lambda: DOOR not in self.reasons(), timeout=30.0)
        attrs = self.cupsd.wait_job(job, timeout=60)
        self.assertEqual(attrs["job-state"], "completed", attrs)
        self.assertEqual(self.door_lines(job), ["+" + DOOR, "-" + DOOR])

    def test_states_end_with_the_job(self):
        # The printer never reports ready: the filter removes the reason when
        # the job ends. The USB queue hears it while pages stream, the network
        # queue in the printer's reply to the lock query.
        cases = [(USB, "jobstatus 400000 " + COVER_OPEN),
                 (NET, "lock " + COVER_OPEN + "|@100:CODE=1")]
        for queue, control in cases:
            with self.subTest(queue=queue):
                self.sim.control(control)
                job, attrs, report = self.rig.print_and_wait(queue, e2e.NOISE_PS,
                                                             ["Resolution=300dpi"],
                                                             title="cover left open on " + queue)
                self.assertEqual(attrs["job-state"], "completed", attrs)
                self.assertTrue(report["complete"], report["text"])
                self.assertEqual(self.door_lines(job), ["+" + DOOR, "-" + DOOR])
                self.assertNotIn(DOOR, self.cupsd.printer_state(queue)["printer-state-reasons"])

if __name__ == "__main__":
    raise SystemExit(e2e.main())
