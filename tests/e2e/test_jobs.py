#!/usr/bin/python3
"""End to end, the jobs that do not simply print: cancelled while the printer
is busy and while pages stream, a corrupt document, a printer switched off."""

import os
import unittest

import krv_e2e as e2e
from krv_e2e import NET, QUEUES, USB, pc

# What CUPS's socket backend tells while it waits to try a printer again.
NO_PRINTER_YET = "The printer may not exist or is unavailable at this time."


class JobsThroughCups(e2e.QueueTest):
    def assert_cancelled_cleanly(self, queue, job, before):
        attrs = self.cupsd.wait_job(job, timeout=30)
        self.assertEqual(attrs["job-state"], "canceled", attrs)
        reports = self.sim.reports_since(before)
        self.assertEqual(len(reports), 1, [r["text"] for r in reports])
        report = reports[0]
        self.assertTrue(report["trailer"], report["text"])
        self.assertEqual(report["trailers"], 1, report["text"])
        self.assertTrue(self.rig.read_record(queue, "print_log").endswith(e2e.CANCEL_LINE))
        if queue == USB:
            self.assertEqual(self.rig.read_record(queue, "printerState"), "CODE=10001")
        self.assertEqual(self.cupsd.active_jobs(), [])
        self.assertEqual(self.rig.wait_no_job_processes(), [])
        return report

    def test_cancel_while_printer_busy(self):
        # The printer answers every lock query with "busy"; the filter keeps
        # asking until the user cancels.
        self.sim.control("lock CODE=2")
        for queue in QUEUES:
            with self.subTest(queue=queue):
                before = self.sim.connections()
                job = self.cupsd.submit(queue, e2e.SAMPLE_PS, ["Resolution=300dpi"])
                self.wait_for("the filter's busy message", lambda: "打印机忙" in
                              self.cupsd.job(job).get("job-printer-state-message", ""))
                self.cupsd.cancel(job)
                report = self.assert_cancelled_cleanly(queue, job, before)
                self.assertGreaterEqual(report["lock_queries"], 1, report["text"])
                self.assertEqual(report["pages"], 0, report["text"])

    def test_cancel_while_pages_stream(self):
        # A relay holds the job in the middle of its page data until the
        # cancel is given; then the trailer follows what was already sent.
        proxy = e2e.GatedProxy(self.sim.port, hold_after=64 * 1024)
        self.rig.extra.append(proxy)
        for queue in QUEUES:
            with self.subTest(queue=queue):
                proxy.passed = 0
                proxy.open.clear()
                proxy.holding.clear()
                self.cupsd.add_queue(queue, pc.socket_uri(proxy.port),
                                     ppd=e2e.ppd_path(dict(pc.KRV_QUEUES)[queue]))
                before = self.sim.connections()
                job = self.cupsd.submit(queue, e2e.NOISE_PS, ["Resolution=300dpi"])
                self.wait_for("page data to reach the printer", proxy.holding.is_set)
                self.assertEqual(self.cupsd.job(job)["job-state"], "processing")
                self.cupsd.cancel(job)
                # cupsd signals the filter, whose trailer then waits behind
                # the held page data; let it all through.
                self.wait_for("cupsd to stop the job", lambda: "processing-to-stop-point" in
                              self.cupsd.job(job)["job-state-reasons"] or
                              self.cupsd.job(job)["job-state"] != "processing")
                proxy.release()
                report = self.assert_cancelled_cleanly(queue, job, before)
                self.assertEqual(report["language"], "PCLXL", report["text"])
                self.assertFalse(report["complete"], report["text"])

    def test_corrupt_postscript_is_not_completed(self):
        bad = self.rig.path("corrupt.ps")
        with open(bad, "w") as f:
            f.write("%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\n"
                    "/Helvetica findfont 20 scalefont setfont 72 700 moveto\n"
                    "(half a page) show nosuchoperator 1 2 {{{ showpage\n%%EOF\n")
        for queue in QUEUES:
            with self.subTest(queue=queue):
                job = self.cupsd.submit(queue, bad, ["Resolution=300dpi"], title="corrupt " + queue)
                attrs = self.cupsd.wait_job(job, timeout=30)
                self.assertIn(attrs["job-state"], ("stopped", "aborted"), attrs)
                # The renderer's error report is what the user sees, not a bare "Filter failed".
                self.assertEqual(attrs["job-printer-state-message"],
                                 "PostScript error: /undefined in nosuchoperator", attrs)
                for j in self.cupsd.active_jobs(queue):
                    self.cupsd.cancel(j)
                # The queue goes on printing (error policy abort-job).
                _, attrs, report = self.rig.print_and_wait(queue, e2e.SAMPLE_PS,
                                                           ["Resolution=300dpi"],
                                                           title="after corrupt " + queue)
                self.assertEqual(attrs["job-state"], "completed", attrs)
                self.assertTrue(report["complete"], report["text"])

    def test_printer_switched_off_then_on(self):
        # Nothing listens on the port and the URI has no connection timeout:
        # the backend retries, the job waits; when the printer comes back
        # the job prints whole.
        port = pc.free_port()
        self.cupsd.add_queue(NET, pc.socket_uri(port, contimeout=None),
                             ppd=e2e.ppd_path("KRV610MX-net.ppd"))
        title = "printed once the printer is on"
        job = self.cupsd.submit(NET, e2e.SAMPLE_PS, ["Resolution=300dpi"], title=title)
        # The backend has found no printer and waits to try again; the job
        # waits with it.
        self.wait_for("the backend to wait for the printer", lambda: self.cupsd.job(job).get(
            "job-printer-state-message") == NO_PRINTER_YET)
        self.assertEqual(self.cupsd.job(job)["job-state"], "processing")
        self.printer_comes_back(port, job, title, "printer-later", timeout=90)


if __name__ == "__main__":
    raise SystemExit(e2e.main())
