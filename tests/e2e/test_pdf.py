#!/usr/bin/python3
"""End to end, what desktops send: PDF, PostScript, plain text and images
through the chains cupsd picks for the two queues, with the pages told to
CUPS as they reach the simulated printer."""

import os
import subprocess
import unittest

import krv_e2e as e2e
from krv_e2e import NET, QUEUES, USB

FILTER = {USB: "pstopxl_610mx", NET: "pstopxl_610mx_net"}

# Input type -> the filters cupsd runs before the queue's own. None of them
# renders: Ghostscript runs once, in the queue's filter.
CHAINS = [("pdf", ["pdftopdf"], e2e.SAMPLE_PAGES),
          ("postscript", ["pstops"], e2e.SAMPLE_PAGES),
          ("text", ["texttopdf", "pdftopdf"], 1),
          ("jpeg", ["imagetopdf"], 1)]

# Print dialog choices on a PDF of the four sample pages -> pages at the printer.
PDF_OPTION_CASES = [([], 2, 8),
                    (["page-ranges=2-3"], None, 2),
                    (["number-up=2"], None, 2),
                    (["page-ranges=1-3", "number-up=2"], 2, 4)]

JOB_COUNTERS_TEST = """{
  NAME "job counters"
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri job-uri $uri
  ATTR keyword requested-attributes job-impressions-completed,job-media-sheets-completed
  STATUS successful-ok
  DISPLAY job-impressions-completed
  DISPLAY job-media-sheets-completed
}
"""


class DocumentsThroughCups(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = e2e.Rig()
        cls.cupsd = cls.rig.cupsd
        rig = cls.rig
        cls.documents = {
            "pdf": e2e.pdf_of(e2e.SAMPLE_PS, rig.path("sample.pdf")),
            "postscript": e2e.SAMPLE_PS,
            "text": rig.path("note.txt"),
            "jpeg": rig.path("page.jpg"),
        }
        with open(cls.documents["text"], "w") as f:
            f.write("A note of two lines,\nas a text editor prints it.\n")
        subprocess.run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=jpeggray", "-r20",
                        "-dFirstPage=1", "-dLastPage=1", "-sOutputFile=" + cls.documents["jpeg"],
                        e2e.SAMPLE_PS], check=True)
        cls.counters_test = rig.path("job-counters.test")
        with open(cls.counters_test, "w") as f:
            f.write(JOB_COUNTERS_TEST)

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def started_filters(self, job):
        """Programs cupsd started for the job as filters (its helpers too), by name."""
        marker = "[Job %d] Started filter " % job
        return [os.path.basename(line.split(marker, 1)[1].split(" (PID")[0])
                for line in self.cupsd.error_log().splitlines() if marker in line]

    def impressions(self, job):
        r = subprocess.run(["ipptool", "-c", "-T", "10", "ipp://%s/jobs/%d" % (self.cupsd.server, job),
                            self.counters_test], env=self.cupsd.client_env(),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        rows = r.stdout.splitlines()
        self.assertEqual(r.returncode, 0, r.stdout)
        values = dict(zip(rows[0].split(","), rows[1].split(",")))
        return int(values["job-impressions-completed"]), int(values["job-media-sheets-completed"])

    def assert_printed(self, job, title, pages):
        attrs = self.cupsd.wait_job(job, timeout=60)
        self.assertEqual(attrs["job-state"], "completed", attrs)
        report = self.rig.sim.job_report(title)
        self.assertTrue(report["complete"], report["text"])
        self.assertEqual(report["settings"]["JOBNAME"], '"%s"' % title, report["text"])
        self.assertEqual(report["pages"], pages, report["text"])
        # The filter's PAGE lines: one per page the printer's checker found.
        self.assertEqual(self.impressions(job), (pages, pages))

    def test_each_input_type_takes_one_renderer_pass(self):
        jobs = []
        for kind, before, pages in CHAINS:
            for queue in QUEUES:
                title = "%s on %s" % (kind, queue)
                job = self.cupsd.submit(queue, self.documents[kind], ["Resolution=300dpi"],
                                        title=title)
                jobs.append((kind, before, pages, queue, title, job))
        for kind, before, pages, queue, title, job in jobs:
            with self.subTest(kind=kind, queue=queue):
                self.assert_printed(job, title, pages)
                self.assertEqual(self.started_filters(job), before + [FILTER[queue]])

    def test_pdf_with_copies_ranges_and_n_up(self):
        pdf = self.documents["pdf"]
        jobs = []
        for options, copies, pages in PDF_OPTION_CASES:
            for queue in QUEUES:
                title = "PDF %s x%s on %s" % (" ".join(options), copies, queue)
                job = self.cupsd.submit(queue, pdf, options + ["Resolution=300dpi"], title=title,
                                        copies=copies)
                jobs.append((options, copies, pages, title, job))
        for options, copies, pages, title, job in jobs:
            with self.subTest(options=options, copies=copies, title=title):
                self.assert_printed(job, title, pages)

    def test_corrupt_pdf_is_not_completed(self):
        good = open(self.documents["pdf"], "rb").read()
        cases = [("truncated", good[:len(good) // 2]),
                 ("no PDF inside", b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\n"
                                   b"endobj\nnot a PDF {{{\n")]
        # As submitted -> who refuses it: pdftopdf, or (a PDF that claims to
        # come from pdftopdf already) the renderer in the queue's filter.
        # pdftopdf exits at once after its ERROR line, so the scheduler may
        # reap it first and keep its own "Filter failed"; the queue's filter
        # waits until its line was read, so its reason is always shown.
        formats = [([], ("damaged file", "Filter failed")),
                   (["document-format=application/vnd.cups-pdf"], ("PDF error: Couldn't initialise file",))]
        for name, data in cases:
            bad = self.rig.path("corrupt-%d.pdf" % len(data))
            with open(bad, "wb") as f:
                f.write(data)
            for (fmt, message), queue in [(f, q) for f in formats for q in QUEUES]:
                with self.subTest(case=name, queue=queue, format=fmt):
                    before = self.rig.sim.connections()
                    job = self.cupsd.submit(queue, bad, fmt + ["Resolution=300dpi"],
                                            title="corrupt PDF " + queue)
                    attrs = self.cupsd.wait_job(job, timeout=30)
                    # Refused, and the user is told why; no page reaches
                    # the printer.
                    self.assertIn(attrs["job-state"], ("stopped", "aborted"), attrs)
                    self.assertIn("job-completed-with-errors", attrs["job-state-reasons"], attrs)
                    self.assertTrue(any(m in attrs["job-printer-state-message"] for m in message), attrs)
                    self.assertEqual([r["pages"] for r in self.rig.sim.reports_since(before)
                                      if r["pages"]], [])
                    for j in self.cupsd.active_jobs(queue):
                        self.cupsd.cancel(j)
                    title = "after corrupt PDF %s %s%s" % (name, queue, "".join(" " + o for o in fmt))
                    # The queue prints the next job, sent the same way.
                    job = self.cupsd.submit(queue, self.documents["pdf"], fmt + ["Resolution=300dpi"],
                                            title=title)
                    self.assert_printed(job, title, e2e.SAMPLE_PAGES)


if __name__ == "__main__":
    raise SystemExit(e2e.main())
