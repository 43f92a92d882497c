#!/usr/bin/python3
"""The application serving the printer on USB (the simulated printer through
umockdev): a raster job and a PDF job reach the printer whole, the job writes
the USB filter's record files, and while a job holds the device its thread
carries the name the USB monitor's process scan looks for."""

import os
import shutil
import subprocess
import tempfile
import unittest

import app_rig
from app_rig import App, gs_raster, pc, wait_for

USBSIM = os.path.join(app_rig.BUILD, "tools", "usbsim", "krv-usbsim-run")
SIM = os.path.join(app_rig.BUILD, "tools", "simprinter", "krv-simprinter")
RECORDS = os.path.join(pc.krv_root_of(app_rig.BUILD) or "/nonexistent", "opt", "vesk", "Printers", "KRV610MX")
JOB_THREAD = "krv610mx-usbjob"


def thread_names(pid):
    names = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class UsbPrinter(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        app_rig.need(USBSIM, SIM)
        cls.tmp = tempfile.mkdtemp(prefix="krv-app-usb-", dir="/tmp")
        cls.rec = os.path.join(cls.tmp, "usb")
        # Each job: busy twice, then taken, so it holds the device through a
        # lock wait of about two seconds.
        wrapper = [USBSIM, "--record", cls.rec, "--toner", "40", "--lock", "CODE=2*2 CODE=1 CODE=2*2 CODE=1", "--"]
        cls.app = App("usb://VESK/KRV610MX", os.path.join(cls.tmp, "app"), wrapper)

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        if not os.environ.get("KRV_KEEP"):
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_jobs_on_usb(self):
        doc = gs_raster("pwgraster", os.path.join(self.tmp, "doc.pwg"), 600, "a4")
        # A raster job streams: Print-Job returns once it is printed.
        job = self.app.print_file(doc, "image/pwg-raster", "usb-raster",
                                  [("keyword", "sides", "two-sided-long-edge")])
        self.assertEqual(self.app.wait_job(job), "completed")
        # The USB filter's records, as the monitor reads them.
        self.assertEqual(read_text(os.path.join(RECORDS, "config", "printerState")), "CODE=10001")
        self.assertIn("duplex:DuplexNoTumble;", read_text(os.path.join(RECORDS, "config", "printerInfo")))
        log = read_text(os.path.join(RECORDS, "print_log"))
        self.assertIn("文件名：usb-raster\n", log)
        self.assertTrue(log.endswith("\n打印任务完成\n"))

        pdf = os.path.join(self.tmp, "doc.pdf")
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf,
                        app_rig.SAMPLE_PS], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A PDF job is spooled: its lock wait can be watched.
        pid = self.app.pid()
        self.assertNotIn(JOB_THREAD, thread_names(pid))
        job = self.app.print_file(pdf, "application/pdf", "usb-pdf")
        wait_for(lambda: JOB_THREAD in thread_names(pid), 20, "the job thread's name")
        self.assertEqual(self.app.wait_job(job), "completed")
        self.assertNotIn(JOB_THREAD, thread_names(pid))

        # The printer's whole USB session is recorded when the application ends.
        self.app.stop()
        with open(os.path.join(self.rec, "usb-001.bin"), "rb") as f:
            stream = f.read()
        jobs = stream.split(b"LockPrinter?")
        for name, pages, duplex in (("usb-raster", 4, True), ("usb-pdf", 4, False)):
            with self.subTest(name):
                part = [j for j in jobs if b'JOBNAME="%s"' % name.encode() in j]
                self.assertEqual(len(part), 1)
                path = os.path.join(self.tmp, name + ".bin")
                with open(path, "wb") as f:
                    f.write(b"LockPrinter?" + part[0])
                r = pc.parse_check(subprocess.run([SIM, "check", path], stdout=subprocess.PIPE).stdout.decode())
                self.assertTrue(r["complete"], r["text"])
                self.assertEqual(r["pages"], pages, r["text"])
                self.assertEqual(all("DuplexPageMode=1" in p for p in r["page_lines"]), duplex, r["text"])


if __name__ == "__main__":
    app_rig.main()
