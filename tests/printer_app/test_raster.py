#!/usr/bin/python3
"""PWG raster and Apple raster jobs through the printer application arrive as
PCL XL pages the simulated printer's checker accepts, with the job's media,
tray, type and sides in the PJL header and on every page; jobs queued back to
back each come to the printer on a connection of their own; a PostScript job
whose document writes printer commands of its own gets none of them to the
printer."""

import os
import subprocess
import unittest

import app_rig
from app_rig import Rig, gs_raster

# (name, device, dpi, gs paper, job attributes, PJL settings, page attributes)
# Page attributes are the checker's: MediaSize 2 A4, 0 Letter, 16 A5;
# DuplexPageMode 1 long edge, 0 short edge; MediaSource 1 auto, 5 tray 2, 3 by-pass.
CASES = [
    ("pwg-a4-long-edge-tray2", "pwgraster", 300, "a4",
     [("keyword", "sides", "two-sided-long-edge"),
      ("collection", "media-col", "{MEMBER keyword media-source tray-2 MEMBER keyword media-type stationery-heavyweight}")],
     {"RESOLUTION": "300", "SOURCETRAY": "TRAY2", "PCLT2FIX": "ON", "MEDIATYPE": "THICK"},
     {"MediaSize": "2", "DuplexPageMode": "1", "MediaSource": "5"}),
    ("urf-letter-one-sided", "appleraster", 300, "letter",
     [("keyword", "media", "na_letter_8.5x11in"), ("enum", "print-quality", "3")],
     {"RESOLUTION": "300", "SOURCETRAY": "AUTO", "ECONOMODE": "ON", "MEDIATYPE": "REGULAR"},
     {"MediaSize": "0", "SimplexPageMode": "0", "MediaSource": "1"}),
    ("pwg-a5-short-edge-manual", "pwgraster", 600, "a5",
     [("keyword", "sides", "two-sided-short-edge"),
      ("collection", "media-col", "{MEMBER keyword media-size-name iso_a5_148x210mm MEMBER keyword media-source manual}"),
      ("integer", "print-darkness", "100"), ("keyword", "krv-quiet-mode", "on"),
      ("keyword", "krv-sleep", "5-minutes")],
     {"RESOLUTION": "600", "SOURCETRAY": "MPTRAY", "DENSITY": "3", "QUIETMODE": "ON", "TIMEOUTSLEEP": "5"},
     {"MediaSize": "16", "DuplexPageMode": "0", "MediaSource": "3"}),
]


class RasterJobs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = Rig()

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def page_attributes(self, line):
        # "page 1: DuplexPageMode=1 MediaSize=2 ... images=1"
        return dict(w.split("=", 1) for w in line.split(": ", 1)[1].split() if "=" in w)

    def test_raster_jobs(self):
        for name, device, dpi, paper, attrs, settings, page in CASES:
            with self.subTest(name):
                doc = gs_raster(device, os.path.join(self.rig.tmp, name), dpi, paper)
                fmt = "image/pwg-raster" if device == "pwgraster" else "image/urf"
                job = self.rig.app.print_file(doc, fmt, name, attrs)
                self.assertEqual(self.rig.app.wait_job(job), "completed")
                r = self.rig.sim.job_report(name)
                self.assertTrue(r["complete"], r["text"])
                self.assertEqual(r["lock_queries"], 1, r["text"])
                self.assertEqual(r["pages"], app_rig.SAMPLE_PAGES, r["text"])
                for k, v in settings.items():
                    self.assertEqual(r["settings"].get(k), v, "%s in\n%s" % (k, r["text"]))
                for line in r["page_lines"]:
                    got = self.page_attributes(line)
                    for k, v in page.items():
                        self.assertEqual(got.get(k), v, "%s of %s" % (k, line))

    def test_images(self):
        # JPEG and PNG go through PAPPL's image path into the same raster callbacks.
        for device, fmt in (("jpeggray", "image/jpeg"), ("pnggray", "image/png")):
            with self.subTest(fmt):
                doc = os.path.join(self.rig.tmp, "image." + device)
                subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + device, "-r100",
                                "-dLastPage=1", "-sOutputFile=" + doc, app_rig.SAMPLE_PS], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                job = self.rig.app.print_file(doc, fmt, device)
                self.assertEqual(self.rig.app.wait_job(job), "completed")
                r = self.rig.sim.job_report(device)
                self.assertTrue(r["complete"], r["text"])
                self.assertEqual(r["pages"], 1, r["text"])
                # Normal quality: the middle of 300, 600 and 1200 dpi.
                self.assertEqual(r["settings"].get("RESOLUTION"), "600", r["text"])

    def test_no_pin_offered(self):
        # PAPPL drops job-password sent as an operation attribute (the way
        # clients send it) before the application sees it: the printer offers
        # no PIN, so no client asks for one that would be ignored. The PIN of
        # the job attributes still counts (next test).
        attrs = self.rig.app.printer_attributes("job-password-supported", "job-password-encryption-supported",
                                                "printer-state")
        self.assertEqual(sorted(attrs), ["printer-state"], attrs)

    def test_invalid_pin_sends_nothing(self):
        doc = gs_raster("pwgraster", os.path.join(self.rig.tmp, "pin"), 300, "a4")
        before = self.rig.sim.connections()
        for password, state, hold in (("12", "aborted", None), ("1234", "completed", "1234")):
            with self.subTest(password):
                job = self.rig.app.print_file(doc, "image/pwg-raster", "pin-" + password,
                                              [("octetString", "job-password", password)])
                self.assertEqual(self.rig.app.wait_job(job), state)
                if hold:
                    r = self.rig.sim.job_report("pin-" + password)
                    self.assertEqual(r["settings"].get("HOLDKEY"), hold, r["text"])
                    self.assertEqual(r["settings"].get("HOLD"), "STORE", r["text"])
        jobs = [c for c in self.rig.sim.connections() if c not in before
                and b"@PJL SET JOBNAME" in app_rig.read_bytes(c)]
        self.assertEqual(len(jobs), 1, "only the job with a valid PIN reaches the printer")

    def test_jobs_back_to_back(self):
        # Spooled PDF jobs queue up behind each other: PAPPL keeps the device
        # open from one to the next, the printer still gets one connection
        # per job (and per copy, each copy being a job of its own).
        pdf = os.path.join(self.rig.tmp, "b2b.pdf")
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf,
                        app_rig.SAMPLE_PS], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        before = self.rig.sim.connections()
        jobs = [self.rig.app.print_file(pdf, "application/pdf", "b2b-1"),
                self.rig.app.print_file(pdf, "application/pdf", "b2b-2", [("integer", "copies", "2")]),
                self.rig.app.print_file(pdf, "application/pdf", "b2b-3")]
        for job in jobs:
            self.assertEqual(self.rig.app.wait_job(job), "completed")
        reports = [r for r in self.rig.sim.reports_since(before) if b"@PJL SET JOBNAME" in app_rig.read_bytes(r["stream"])]
        names = sorted(b"".join(l for l in app_rig.read_bytes(r["stream"]).split(b"\n") if b"JOBNAME" in l).decode()
                       for r in reports)
        self.assertEqual(names, ['@PJL SET JOBNAME="b2b-1"', '@PJL SET JOBNAME="b2b-2"', '@PJL SET JOBNAME="b2b-2"',
                                 '@PJL SET JOBNAME="b2b-3"'])
        for r in reports:
            self.assertTrue(r["complete"], r["text"])
            self.assertEqual((r["lock_queries"], r["pages"], r["trailers"]), (1, app_rig.SAMPLE_PAGES, 1), r["text"])

    def test_a_document_cannot_command_the_printer(self):
        # A PostScript job whose document writes printer commands of its own
        # into the page stream: none reach the printer, and the job is not
        # completed.
        doc = os.path.join(app_rig.TOP, "tests", "e2e", "device_switch.ps")
        before = self.rig.sim.connections()
        job = self.rig.app.print_file(doc, "application/postscript", "switch")
        self.assertEqual(self.rig.app.wait_job(job), "aborted")
        received = b"".join(app_rig.read_bytes(c) for c in self.rig.sim.connections() if c not in before)
        self.assertIn(b"LockPrinter?", received)
        for forbidden in (b"SetIP=", b"second", b"PPPPPPPP"):
            self.assertNotIn(forbidden, received)


if __name__ == "__main__":
    app_rig.main()
