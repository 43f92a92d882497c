#!/usr/bin/python3
"""The application serving the printer on USB (the simulated printer through
umockdev): a raster job and a PDF job reach the printer whole, the job writes
the USB filter's record files, and while a job or a status query holds the
device its thread carries the name the USB monitor's process scan looks for;
a status round that finds the interface held by another program (the
monitor's turn) is skipped without an error state."""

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
QUERY_THREAD = "krv610mx-usbqry"
STATUS_QUERY = b"\x1b%-12345X@PJL USTATUS DEVICE=ON"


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


class AppOnUsb(unittest.TestCase):
    """The application serving the simulated USB printer, started with these
    options of the printer (cls.tmp: the test's folder)."""
    prefix = "krv-app-usb-"

    @classmethod
    def printer_options(cls):
        return []

    @classmethod
    def setUpClass(cls):
        app_rig.need(USBSIM, SIM)
        cls.tmp = tempfile.mkdtemp(prefix=cls.prefix, dir="/tmp")
        cls.app = App("usb://VESK/KRV610MX", os.path.join(cls.tmp, "app"), [USBSIM] + cls.printer_options() + ["--"])

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        if not os.environ.get("KRV_KEEP"):
            shutil.rmtree(cls.tmp, ignore_errors=True)

    # For printers started with --control (cls.control).
    def usb(self, *lines):
        return subprocess.run([USBSIM, "--send", self.control] + list(lines), check=True,
                              stdout=subprocess.PIPE).stdout.decode()

    def claims(self):
        # "... claim N ..." of the face's ioctl counts
        words = self.usb("ioctls").split()
        return int(words[words.index("claim") + 1])


class UsbPrinter(AppOnUsb):
    @classmethod
    def printer_options(cls):
        cls.rec = os.path.join(cls.tmp, "usb")
        # Each job: busy twice, then taken, so it holds the device through a
        # lock wait of about two seconds.
        return ["--record", cls.rec, "--toner", "40", "--lock", "CODE=2*2 CODE=1 CODE=2*2 CODE=1"]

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
        # Between jobs the printer is asked for its state (status command
        # first): each job's bytes end where that begins.
        jobs = [j.split(STATUS_QUERY)[0] for j in stream.split(b"LockPrinter?")]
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


class StatusQueryOnUsb(AppOnUsb):
    prefix = "krv-app-q-"

    @classmethod
    def printer_options(cls):
        cls.control = os.path.join(cls.tmp, "ctl")
        # From the start another program holds the printer's interface: the
        # printer answers a claim with EBUSY, as the kernel does then.
        return ["--control", cls.control, "--toner", "28", "--claim-fails"]

    def state(self):
        return self.app.printer_attributes("printer-state", "printer-state-reasons", "marker-levels")

    def test_status_rounds(self):
        # Each Get-Printer-Attributes may start a round (at most one every few
        # seconds); the rounds are told apart by the printer's claim count.
        claims = self.claims()
        busy = wait_for(lambda: (lambda st: st if self.claims() > claims else None)(self.state()), 15,
                        "a status round while the interface is held")
        self.assertEqual(busy.get("printer-state"), "idle", busy)
        self.assertEqual(busy.get("printer-state-reasons"), "none", busy)
        self.assertNotIn("claim", read_text(self.app.log))

        # The printer is free and slow to answer: the query holds the device
        # for a while, under the name the monitor stays off the device for.
        self.usb("claim-fails off", "silent on")
        pid = self.app.pid()

        def query_seen():
            seen = False
            with subprocess.Popen(["ipptool", "-t", self.app.uri, self.app.printer_test("printer-state")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) as ask:
                while ask.poll() is None:
                    seen = seen or QUERY_THREAD in thread_names(pid)
            return seen
        wait_for(query_seen, 20, "the status query's thread name")
        self.assertNotIn(QUERY_THREAD, thread_names(pid))

        # The printer answers again: the next round reads its toner; unplugged,
        # it is offline (an absent printer, unlike a held one, is a state).
        self.usb("silent off")
        wait_for(lambda: self.state().get("marker-levels") == "40", 20, "the toner level (hexadecimal 28)")
        self.usb("unplug")
        wait_for(lambda: "offline" in self.state().get("printer-state-reasons", ""), 20, "offline")
        self.usb("plug")


class JobWaitsForInterface(AppOnUsb):
    prefix = "krv-app-w-"

    @classmethod
    def printer_options(cls):
        cls.control = os.path.join(cls.tmp, "ctl")
        return ["--control", cls.control]

    def test_job_waits_for_the_monitors_round(self):
        # The monitor holds the interface when the job comes: the job waits
        # for it and prints, nothing stops the queue.
        doc = gs_raster("pwgraster", os.path.join(self.tmp, "doc.pwg"), 300, "a4")
        self.usb("claim-fails on")
        claims = self.claims()
        send = self.app.print_in_background(doc, "image/pwg-raster", "usb-wait")
        wait_for(lambda: self.claims() > claims + 2, 20, "the job's claims while the interface is held")
        self.usb("claim-fails off")
        self.assertEqual(send.wait(60), 0)
        log = read_text(self.app.log)
        self.assertIn("[Job 1] Completed", log)
        self.assertNotIn("Unable to claim", log)
        self.assertNotIn("stopped", self.app.printer_attributes("printer-state")["printer-state"])


if __name__ == "__main__":
    app_rig.main()
