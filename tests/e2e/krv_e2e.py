"""The rig of the end-to-end tests: the simulated printer and a private cupsd
with the queues KRV610MX and KRV610MX-net printing into it, plus what the
tests ask of them (documents, job processes, record files).

Each test file shares one rig between its cases; run a file as
  test_x.py --build BUILD
It exits 77 (skip) when the machine cannot host the rig.
"""

import importlib.machinery
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
pc = importlib.machinery.SourceFileLoader(
    "private_cupsd", os.path.join(TOP, "tools", "private-cupsd")).load_module()

SAMPLE_PS = os.path.join(TOP, "tools", "sample", "sample.ps")
SAMPLE_PAGES = 4
# Three pages of about a megabyte of printer stream each.
NOISE_PS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "noise.ps")
BUILD = os.environ.get("KRV_BUILD_DIR") or os.path.join(TOP, "build")

USB, NET = "KRV610MX", "KRV610MX-net"
QUEUES = (USB, NET)
CANCEL_LINE = "\n打印任务被用户取消\n"
DONE_LINE = "\n打印任务完成\n"
REQUEUED_LINE = "\n打印任务被打印系统暂停，稍后将重新打印\n"
LOG_STARS = "*" * 51 + "\n"


def ppd_path(name):
    """A queue's PPD as the build under test generated it."""
    return pc.ppd_path(BUILD, name)


def skip_unless_ready():
    for path in (os.path.join(BUILD, "filter", "pstopxl_610mx"),
                 os.path.join(BUILD, "filter", "pstopxl_610mx_net"),
                 os.path.join(BUILD, "tools", "simprinter", "krv-simprinter"),
                 ppd_path("KRV610MX.ppd"), ppd_path("KRV610MX-net.ppd"),
                 pc.CUPSD, "/usr/bin/ipptool", "/usr/bin/gs"):
        if not os.path.exists(path):
            raise unittest.SkipTest("%s is missing" % path)


class Rig:
    """A simulated printer and a private cupsd whose two queues print into it."""

    def __init__(self, sim_args=()):
        skip_unless_ready()
        self.tmp = tempfile.mkdtemp(prefix="krv-e2e-", dir="/tmp")
        os.chmod(self.tmp, 0o755)
        self.sim = None
        self.cupsd = None
        self.extra = []
        try:
            self.sim = pc.SimPrinter(BUILD, os.path.join(self.tmp, "printer"), sim_args)
            self.cupsd = pc.start_instance(build=BUILD, directory=os.path.join(self.tmp, "cupsd"),
                                           printer_port=self.sim.port)
        except pc.Unsuitable as e:
            self.close()
            raise unittest.SkipTest(str(e))
        except BaseException:
            self.close()
            raise
        self.krv_root = self.cupsd.facts["krv_root"]
        self.failed = False

    def close(self):
        for thing in reversed(self.extra):
            thing.stop()
        if self.cupsd:
            self.cupsd.stop()
        if self.sim:
            self.sim.stop()
        if getattr(self, "failed", False) or os.environ.get("KRV_E2E_KEEP"):
            print("e2e: rig kept in %s" % self.tmp, file=sys.stderr)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    # -- jobs
    def print_and_wait(self, queue, document, options=(), title=None, timeout=60, **kw):
        """Submits, waits for the end; returns (job id, job attributes, printer report)."""
        title = title or "%s %s" % (queue, " ".join(options))
        job = self.cupsd.submit(queue, document, options, title=title, **kw)
        attrs = self.cupsd.wait_job(job, timeout=timeout)
        report = self.sim.job_report(title) if attrs["job-state"] == "completed" else None
        return job, attrs, report

    def job_processes(self):
        """Processes of this scheduler's jobs (filters, backends, renderers): pids."""
        marker = ("CUPS_SERVERBIN=%s\0" % self.cupsd.serverbin).encode()
        pids = []
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % name, "rb") as f:
                    if marker in f.read():
                        pids.append(int(name))
            except OSError:
                pass
        return pids

    def wait_no_job_processes(self, timeout=15.0):
        deadline = time.time() + timeout
        while self.job_processes() and time.time() < deadline:
            time.sleep(0.1)
        return self.job_processes()

    # -- record files
    def record(self, queue, name):
        folder = "KRV610MX" if queue == USB else "KRV610MX_net"
        sub = "print_log" if name == "print_log" else os.path.join("config", name)
        return os.path.join(self.krv_root, "opt", "vesk", "Printers", folder, sub)

    def read_record(self, queue, name):
        with open(self.record(queue, name), encoding="utf-8", errors="replace") as f:
            return f.read()

    def job_log(self, queue, job):
        """The job's own entries of print_log (one per time it ran), each from
        its asterisk line up to the next entry, its closing line included."""
        text = self.read_record(queue, "print_log")
        return [LOG_STARS + e for e in text.split(LOG_STARS)[1:] if ("任务ID：%d\n" % job) in e]

    def last_log_entry(self, queue):
        """The print_log entry of the latest job: from its asterisk line to the end."""
        text = self.read_record(queue, "print_log")
        i = text.rfind(LOG_STARS)
        return text[i:] if i >= 0 else ""


def wait_for(test, what, check, timeout=20.0):
    """Fails the test case unless check() comes true within timeout seconds."""
    deadline = time.time() + timeout
    while not check():
        if time.time() > deadline:
            test.fail("timed out waiting for " + what)
        time.sleep(0.05)


class QueueTest(unittest.TestCase):
    """Cases that share one rig; each leaves the queues pointing at the
    printer, answering lock queries, and no job behind."""

    @classmethod
    def setUpClass(cls):
        cls.rig = Rig()

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def setUp(self):
        self.cupsd = self.rig.cupsd
        self.sim = self.rig.sim

    def tearDown(self):
        self.sim.control("lock CODE=1")
        for queue in QUEUES:
            self.cupsd.add_queue(queue, pc.socket_uri(self.sim.port),
                                 ppd=ppd_path(dict(pc.KRV_QUEUES)[queue]))
        for job in self.cupsd.active_jobs():
            self.cupsd.cancel(job)

    def wait_for(self, what, check, timeout=20.0):
        wait_for(self, what, check, timeout)

    def printer_comes_back(self, port, job, title, name, timeout):
        """Starts a printer on port, where nothing listened so far: the
        waiting job then completes and arrives whole."""
        later = pc.SimPrinter(BUILD, self.rig.path(name), port=port)
        self.rig.extra.append(later)
        attrs = self.cupsd.wait_job(job, timeout=timeout)
        self.assertEqual(attrs["job-state"], "completed", attrs)
        report = later.job_report(title)
        self.assertTrue(report["complete"], report["text"])
        self.assertEqual(report["pages"], SAMPLE_PAGES, report["text"])


def pdf_of(ps, pdf):
    """The document as a desktop application would send it: PDF (Ghostscript pdfwrite)."""
    subprocess.run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                    "-sOutputFile=" + pdf, ps], check=True)
    return pdf


def read_as(path, uid, gid):
    """Reads a file as another user (root only): its text, or None when refused."""
    r = subprocess.run(["setpriv", "--reuid", str(uid), "--regid", str(gid), "--clear-groups",
                        "cat", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None


class GatedProxy:
    """A TCP relay between the backend and the printer that can stop passing
    job data: once `hold_after` bytes have gone to the printer it stops reading
    from the backend until release(), so that a job stays in the middle of its
    page data for as long as a test needs."""

    def __init__(self, printer_port, hold_after):
        self.printer_port = printer_port
        self.hold_after = hold_after
        self.passed = 0
        self.open = threading.Event()
        self.holding = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # A small receive buffer, so that holding back the reads soon stops
        # the backend's writes too.
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def _accept(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            printer = socket.create_connection(("127.0.0.1", self.printer_port))
            for src, dst, gated in ((client, printer, True), (printer, client, False)):
                t = threading.Thread(target=self._pump, args=(src, dst, gated), daemon=True)
                t.start()
                self.threads.append(t)

    def _pump(self, src, dst, gated):
        try:
            while True:
                if gated and self.passed >= self.hold_after and not self.open.is_set():
                    self.holding.set()
                    self.open.wait()
                want = 4096
                if gated and not self.open.is_set():
                    want = max(1, min(want, self.hold_after - self.passed))
                data = src.recv(want)
                if not data:
                    dst.shutdown(socket.SHUT_WR)
                    return
                dst.sendall(data)
                if gated:
                    self.passed += len(data)
        except OSError:
            pass

    def release(self):
        self.open.set()

    def stop(self):
        self.stopping = True
        self.open.set()
        self.listener.close()


def main():
    """Runs the calling test file's cases; exit 77 when all of them were skipped."""
    args = sys.argv[1:]
    global BUILD
    if "--build" in args:
        i = args.index("--build")
        BUILD = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules["__main__"])
    if args:
        suite = unittest.defaultTestLoader.loadTestsFromNames(args, sys.modules["__main__"])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    # A skip in setUpClass is one skip and no test run.
    if result.skipped and len(result.skipped) >= result.testsRun:
        return 77
    return 0
