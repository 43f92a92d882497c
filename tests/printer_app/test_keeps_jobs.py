#!/usr/bin/python3
"""The application keeps every job: a printer switched off in the middle of a
job gets the job again whole when it is back; jobs queued on a paused printer
outlive a restart (still paused) and print in the order they came; a stop with
jobs queued ends within a bound; a port that is taken stops the start. Each
page is counted once, as it goes to the printer."""

import os
import re
import subprocess
import time
import unittest

import app_rig
from app_rig import App, Rig, gs_raster, pc, sample_pdf, wait_for

# A stop with jobs queued ends within this bound (PAPPL alone waits a minute).
STOP_BOUND = 5


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class KeepsJobs(unittest.TestCase):
    def setUp(self):
        self.rig = Rig()

    def tearDown(self):
        self.rig.close()

    def impressions(self, job):
        return int(self.rig.app.job_attributes(job, "job-impressions-completed").get("job-impressions-completed", "-1"))

    def test_printer_switched_off_mid_job(self):
        # A spooled PDF and a streamed PWG raster job: the printer keeps each
        # in its lock wait and is switched off; switched on again, it gets
        # the job whole.
        app = self.rig.app
        pwg = gs_raster("pwgraster", os.path.join(self.rig.tmp, "off.pwg"), 300, "a4")
        for job, (name, doc, fmt) in enumerate((("off-pdf", sample_pdf(self.rig.tmp), "application/pdf"),
                                                ("off-pwg", pwg, "image/pwg-raster")), start=1):
            with self.subTest(name):
                self.rig.sim.control("lock CODE=2*1000")
                send = app.print_in_background(doc, fmt, name)
                wait_for(lambda: app.job_state(job) == "processing", 20, "the job to start")
                port = self.rig.sim.port
                self.rig.sim.stop()
                wait_for(lambda: "offline" in app.printer_attributes("printer-state-reasons").get(
                    "printer-state-reasons", ""), 30, "the printer offline")
                attrs = app.job_attributes(job, "job-state", "job-state-reasons")
                self.assertEqual(attrs.get("job-state"), "processing", attrs)
                self.assertIn("printer-stopped", attrs.get("job-state-reasons", ""), attrs)
                self.rig.sim = pc.SimPrinter(app_rig.BUILD, os.path.join(self.rig.tmp, "printer-" + name), port=port)
                self.assertEqual(app.wait_job(job, timeout=90), "completed")
                self.assertEqual(send.wait(30), 0)
                r = self.rig.sim.job_report(name)
                self.assertTrue(r["complete"], r["text"])
                self.assertEqual(r["pages"], app_rig.SAMPLE_PAGES, r["text"])
                self.assertEqual(self.impressions(job), app_rig.SAMPLE_PAGES)
                wait_for(lambda: app.printer_attributes("printer-state-reasons").get("printer-state-reasons") == "none",
                         30, "the printer back")

    def test_restart_keeps_queue_order_and_pause(self):
        app = self.rig.app
        app.run("pause", "-d", "KRV610MX")
        pdf = sample_pdf(self.rig.tmp)
        jobs = [app.print_file(pdf, "application/pdf", "queued-%d" % i) for i in range(3)]
        start = time.time()
        app.proc.terminate()
        app.proc.wait(STOP_BOUND)
        self.assertLess(time.time() - start, STOP_BOUND)
        before = len(read_text(app.log))
        self.rig.app = app = App(self.rig.app_uri(), app.dir, port=app.port)
        self.assertEqual(app.printer_attributes("printer-state").get("printer-state"), "stopped")
        for job in jobs:
            self.assertIn(app.job_state(job), ("pending", "pending-held"))
        app.run("resume", "-d", "KRV610MX")
        for job in jobs:
            self.assertEqual(app.wait_job(job), "completed")
        started = re.findall(r"Starting job (\d+)\.", read_text(app.log)[before:])
        self.assertEqual([int(j) for j in started], jobs)
        for i in range(3):
            r = self.rig.sim.job_report("queued-%d" % i)
            self.assertTrue(r["complete"], r["text"])

    def test_taken_port_stops_the_start(self):
        other = os.path.join(self.rig.tmp, "other")
        os.makedirs(other)
        r = subprocess.run([app_rig.APP, "server", "-o", "server-port=%d" % self.rig.app.port,
                            "-o", "listen-hostname=127.0.0.1", "-o", "log-file=" + os.path.join(other, "log")],
                           env=dict(os.environ, SNAP_COMMON=other, TMPDIR=other), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=30)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"unable to listen on port %d" % self.rig.app.port, r.stdout)

    def test_pages_counted_once(self):
        app = self.rig.app
        cases = [("pwg", gs_raster("pwgraster", os.path.join(self.rig.tmp, "c.pwg"), 300, "a4"), "image/pwg-raster",
                  app_rig.SAMPLE_PAGES)]
        jpeg = os.path.join(self.rig.tmp, "c.jpg")
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=jpeggray", "-r100", "-dLastPage=1",
                        "-sOutputFile=" + jpeg, app_rig.SAMPLE_PS], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cases.append(("jpeg", jpeg, "image/jpeg", 1))
        cases.append(("pdf", sample_pdf(self.rig.tmp), "application/pdf", app_rig.SAMPLE_PAGES))
        for name, doc, fmt, pages in cases:
            with self.subTest(name):
                job = app.print_file(doc, fmt, "count-" + name)
                self.assertEqual(app.wait_job(job), "completed")
                self.assertEqual(self.impressions(job), pages)


if __name__ == "__main__":
    app_rig.main()
