#!/usr/bin/python3
"""A CUPS driverless queue (lpadmin -m everywhere) in the private cupsd
prints a PDF through the application into the simulated printer."""

import os
import subprocess
import unittest

import app_rig
from app_rig import DriverlessRig


class DriverlessQueue(DriverlessRig):

    def test_pdf_through_everywhere_queue(self):
        self.cupsd.add_queue("KRV-everywhere", self.rig.app.uri, model="everywhere")
        pdf = os.path.join(self.rig.tmp, "sample.pdf")
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf,
                        app_rig.SAMPLE_PS], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        job = self.cupsd.submit("KRV-everywhere", pdf, options=["sides=two-sided-long-edge"], title="everywhere")
        state = self.cupsd.wait_job(job, timeout=120)
        self.assertEqual(state["job-state"], "completed",
                         self.cupsd.error_log()[-4000:])
        r = self.rig.sim.job_report("everywhere", timeout=60)
        self.assertTrue(r["complete"], r["text"])
        self.assertEqual(r["pages"], app_rig.SAMPLE_PAGES, r["text"])
        self.assertTrue(all("DuplexPageMode=1" in p for p in r["page_lines"]), r["text"])
        with open(os.path.join(app_rig.BUILD, "printer-app", "driverless-job.txt"), "w") as f:
            f.write(r["text"])
        # The queue offers no PIN: the application could not see one sent the
        # way CUPS sends it (an operation attribute).
        with open(os.path.join(self.cupsd.etc, "ppd", "KRV-everywhere.ppd"), encoding="utf-8", errors="replace") as f:
            self.assertNotIn("*cupsJobPassword", f.read())


if __name__ == "__main__":
    app_rig.main()
