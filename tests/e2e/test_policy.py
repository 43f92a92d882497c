#!/usr/bin/python3
"""End to end, who decides a job's fate: the scheduler. A printer that is
switched off fails the job to the queue's error policy (retry-job keeps it);
a job held or stopped while its pages stream stays so, its log entry says
so, and it prints once released; a cancelled one is logged as cancelled;
what a document prints cannot talk to cupsd."""

import os
import subprocess
import time
import unittest

import krv_e2e as e2e
from krv_e2e import NET, USB, pc

CUPSCTL, CUPSDISABLE, CUPSENABLE = (os.path.join(pc.CUPS_SBIN, name) for name in ("cupsctl", "cupsdisable", "cupsenable"))


class SchedulerDecides(e2e.QueueTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A retry after 2 s instead of the default 300 s.
        r = subprocess.run([CUPSCTL, "JobRetryInterval=2"], env=cls.rig.cupsd.client_env(),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            cls.rig.close()
            raise AssertionError("cupsctl: " + r.stdout)
        deadline = time.time() + 15
        while time.time() < deadline:
            r = subprocess.run(["lpstat", "-r"], env=cls.rig.cupsd.client_env(), stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
            if "scheduler is running" in r.stdout and "not" not in r.stdout:
                break
            time.sleep(0.1)

    def run_ok(self, *command):
        r = subprocess.run(list(command), env=self.cupsd.client_env(), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)

    def lp(self, *args):
        self.run_ok("lp", *args)

    def test_retry_job_keeps_the_job_of_a_switched_off_printer(self):
        # Nothing listens on the port: the backend gives up after its
        # connection timeout, the filter reports the lost printer and leaves
        # the job to the queue's policy, which retries it.
        port = pc.free_port()
        self.cupsd.add_queue(NET, pc.socket_uri(port, contimeout=2),
                             ppd=e2e.ppd_path("KRV610MX-net.ppd"),
                             options=["printer-error-policy=retry-job"])
        title = "kept for the printer"
        job = self.cupsd.submit(NET, e2e.SAMPLE_PS, ["Resolution=300dpi"], title=title)
        self.wait_for("the job to wait for a retry",
                      lambda: self.cupsd.job(job)["job-state"] in ("held", "pending", "canceled", "aborted") and
                      "打印任务中断" in "".join(self.rig.job_log(NET, job)))
        self.assertIn(self.cupsd.job(job)["job-state"], ("held", "pending"))
        first = self.rig.job_log(NET, job)
        self.assertEqual(len(first), 1, first)
        self.assertTrue(first[0].endswith("\n打印任务中断：与打印机的连接已断开\n"), first)
        self.printer_comes_back(port, job, title, "printer-retry", timeout=120)
        mine = self.rig.job_log(NET, job)
        self.assertEqual(len(mine), 2, mine)
        self.assertNotIn(e2e.CANCEL_LINE, "".join(mine))
        self.assertTrue(mine[-1].endswith(e2e.DONE_LINE), mine)

    def test_job_stopped_while_pages_stream_is_logged_as_the_scheduler_left_it(self):
        # The scheduler's action on a job whose pages stream -> the state it
        # leaves the job in, the closing line of its log entry, and how it
        # prints after all (None: it does not).
        cases = [("hold", lambda job: self.lp("-i", str(job), "-H", "hold"), "held", e2e.REQUEUED_LINE,
                  lambda job: self.lp("-i", str(job), "-H", "resume")),
                 ("stop the printer", lambda job: self.run_ok(CUPSDISABLE, USB), "pending", e2e.REQUEUED_LINE,
                  lambda job: self.run_ok(CUPSENABLE, USB)),
                 ("cancel", lambda job: self.run_ok("cancel", str(job)), "canceled", e2e.CANCEL_LINE, None)]
        for name, act, state, line, resume in cases:
            with self.subTest(action=name):
                proxy = e2e.GatedProxy(self.sim.port, hold_after=64 * 1024)
                self.rig.extra.append(proxy)
                self.cupsd.add_queue(USB, pc.socket_uri(proxy.port), ppd=e2e.ppd_path("KRV610MX.ppd"))
                job = self.cupsd.submit(USB, e2e.NOISE_PS, ["Resolution=300dpi"], title="stopped: " + name)
                self.wait_for("page data to reach the printer", proxy.holding.is_set)
                act(job)
                self.wait_for("cupsd to stop the job", lambda: self.cupsd.job(job)["job-state"] != "processing" or
                              "processing-to-stop-point" in self.cupsd.job(job)["job-state-reasons"])
                proxy.release()
                self.assertEqual(self.rig.wait_no_job_processes(), [])
                self.assertEqual(self.cupsd.job(job)["job-state"], state)
                entries = self.rig.job_log(USB, job)
                self.assertEqual(len(entries), 1, entries)
                self.assertTrue(entries[0].endswith(line), entries[0])
                if resume is None:
                    continue
                self.assertNotIn(e2e.CANCEL_LINE, entries[0])
                resume(job)
                attrs = self.cupsd.wait_job(job, timeout=60)
                self.assertEqual(attrs["job-state"], "completed", attrs)
                entries = self.rig.job_log(USB, job)
                self.assertEqual(len(entries), 2, entries)
                self.assertTrue(entries[1].endswith(e2e.DONE_LINE), entries[1])

    def test_document_print_output_cannot_rewrite_the_queue(self):
        # A PPD: line would set the stored PPD's default PIN for every later
        # job; a STATE: line a printer-state reason.
        doc = self.rig.path("forged.ps")
        with open(doc, "w") as f:
            f.write("%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n"
                    "(PPD: DefaultPasswd1=1 DefaultPasswd2=2 DefaultPasswd3=3 DefaultPasswd4=4\\n) print\n"
                    "(STATE: +media-empty-error\\n) print flush\n"
                    "%%Page: 1 1\n/Helvetica findfont 20 scalefont setfont 72 700 moveto (forged) show showpage\n"
                    "%%EOF\n")
        for queue in (USB, NET):
            with self.subTest(queue=queue):
                _, attrs, report = self.rig.print_and_wait(queue, doc, ["Resolution=300dpi"],
                                                           title="forged " + queue)
                self.assertEqual(attrs["job-state"], "completed", attrs)
                ppd = os.path.join(self.cupsd.dir, "etc", "ppd", queue + ".ppd")
                with open(ppd, encoding="utf-8", errors="replace") as f:
                    self.assertIn("*DefaultPasswd1: False", f.read())
                # The next job carries no PIN.
                _, attrs, report = self.rig.print_and_wait(queue, e2e.SAMPLE_PS, ["Resolution=300dpi"],
                                                           title="after forged " + queue)
                self.assertEqual(attrs["job-state"], "completed", attrs)
                self.assertIn("@PJL SET HOLD=OFF", report["header_lines"], report["text"])
                r = subprocess.run(["lpstat", "-l", "-p", queue], env=self.cupsd.client_env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                self.assertNotIn("media-empty", r.stdout)


if __name__ == "__main__":
    raise SystemExit(e2e.main())
