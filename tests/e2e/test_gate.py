#!/usr/bin/python3
"""End to end, only pages reach the printer: a document that switches the
renderer to another output device and writes printer commands into the page
stream, and one that reaches for files in the spool's temporary folder, both
printed through the real socket backend into the simulated printer; and a
printer that stops taking data in the middle of a job."""

import os
import socket
import unittest

import krv_e2e as e2e
from krv_e2e import NET, QUEUES, USB, pc

# Printer commands in a document's own bytes (see the file): none of them may
# reach the printer.
DEVICE_SWITCH_PS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "device_switch.ps")


def address_of(port):
    """The simulated printer's address record, as "CheckIP?" reads it."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"CheckIP?")
        got = b""
        while len(got) < 12:
            piece = s.recv(12 - len(got))
            if not piece:
                break
            got += piece
        return got


class OnlyPagesReachThePrinter(e2e.QueueTest):
    def test_a_document_that_switches_device_sends_no_byte_of_its_own(self):
        doc = DEVICE_SWITCH_PS
        address = address_of(self.sim.port)
        for queue in QUEUES:
            with self.subTest(queue=queue):
                before = self.sim.connections()
                job = self.cupsd.submit(queue, doc, ["Resolution=300dpi"], title="switch " + queue)
                attrs = self.cupsd.wait_job(job, timeout=60)
                self.assertIn(attrs["job-state"], ("stopped", "aborted"), attrs)
                self.assertEqual(attrs["job-printer-state-message"], "文档生成的页面数据无法识别，任务已停止", attrs)
                for j in self.cupsd.active_jobs(queue):
                    self.cupsd.cancel(j)
                received = b""
                for c in self.sim.connections():
                    if c not in before:
                        with open(c, "rb") as f:
                            received += f.read()
                self.assertNotIn(b"SetIP=", received)
                self.assertNotIn(b"second", received)
                self.assertNotIn(b"PPPPPPPP", received)
                reports = self.sim.reports_since(before)
                self.assertEqual(len(reports), 1, [r["text"] for r in reports])
                self.assertEqual(reports[0]["trailers"], 1, reports[0]["text"])
                self.assertEqual(reports[0]["pages"], 0, reports[0]["text"])
                self.assertEqual(address_of(self.sim.port), address, "the printer's address is unchanged")
                self.assertTrue(self.rig.read_record(queue, "print_log").endswith("\n打印任务中断：页面数据无法识别\n"))
                self.assertEqual(self.rig.wait_no_job_processes(), [])

    def test_a_document_cannot_reach_files_in_the_spools_temporary_folder(self):
        # Another job's file where the spool keeps its temporary files, and a
        # document that reads it and writes beside it. Whatever it tries
        # fails quietly, so that the job itself prints.
        spool_tmp = os.path.join(self.cupsd.dir, "tmp")
        secret = os.path.join(spool_tmp, "other-job-file")
        with open(secret, "w") as f:
            f.write("another job's data\n")
        os.chmod(secret, 0o644)
        written = os.path.join(spool_tmp, "written-by-a-document")
        leak = os.path.join(spool_tmp, "leaked-by-a-document")
        doc = self.rig.path("tmpdir.ps")
        with open(doc, "w") as f:
            f.write("%%!PS\n"
                    "{ (%s) (w) file dup (hello) writestring closefile } stopped pop\n"
                    "{ (%s) (r) file 100 string readstring pop\n"
                    "  (%s) (w) file exch writestring } stopped pop\n"
                    "/Helvetica findfont 20 scalefont setfont 72 700 moveto (tmp) show showpage\n"
                    % (written, secret, leak))
        try:
            for queue in QUEUES:
                with self.subTest(queue=queue):
                    job, attrs, report = self.rig.print_and_wait(queue, doc, ["Resolution=300dpi"],
                                                                 title="tmpdir " + queue)
                    self.assertEqual(attrs["job-state"], "completed", attrs)
                    self.assertEqual(report["pages"], 1, report["text"])
                    self.assertFalse(os.path.exists(written))
                    self.assertFalse(os.path.exists(leak))
                    # The renderer's own folder went with the job.
                    self.assertEqual([n for n in os.listdir(spool_tmp) if n.startswith("krv610mx-render-")], [])
        finally:
            for p in (secret, written, leak):
                if os.path.exists(p):
                    os.unlink(p)

    def test_a_printer_that_stops_taking_data_shows_it_until_data_move_again(self):
        # A relay stops passing the page data; the job waits, and after a
        # minute the queue says the printer takes no data. Let through, the
        # job prints whole and the state goes.
        proxies = {}
        for queue in QUEUES:
            proxies[queue] = e2e.GatedProxy(self.sim.port, hold_after=64 * 1024)
            self.rig.extra.append(proxies[queue])
            self.cupsd.add_queue(queue, pc.socket_uri(proxies[queue].port),
                                 ppd=e2e.ppd_path(dict(pc.KRV_QUEUES)[queue]))
        jobs = {q: self.cupsd.submit(q, e2e.NOISE_PS, ["Resolution=300dpi"], title="held " + q) for q in QUEUES}
        for queue in QUEUES:
            self.wait_for("page data to reach the relay", proxies[queue].holding.is_set)
        for queue, job in jobs.items():
            self.wait_for("the stalled printer's message on " + queue, lambda: "打印机没有接收数据" in
                          self.cupsd.job(job).get("job-printer-state-message", ""), timeout=120)
            self.assertIn("connecting-to-device", self.cupsd.printer_state(queue)["printer-state-reasons"])
            self.assertEqual(self.cupsd.job(job)["job-state"], "processing")
        for queue, job in jobs.items():
            proxies[queue].release()
            attrs = self.cupsd.wait_job(job, timeout=60)
            self.assertEqual(attrs["job-state"], "completed", attrs)
            self.assertTrue(self.sim.job_report("held " + queue)["complete"])
            self.assertNotIn("connecting-to-device", self.cupsd.printer_state(queue)["printer-state-reasons"])


if __name__ == "__main__":
    raise SystemExit(e2e.main())
