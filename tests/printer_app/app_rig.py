"""The rig of the printer application's tests: the simulated printer, the
application serving it (krv610mx-printer-app server, in a folder of its own),
and what the tests ask of them.

Run a test file as  test_x.py --build BUILD ; it exits 77 (skip) only when a
program it needs is not on the machine.
"""

import importlib.machinery
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
pc = importlib.machinery.SourceFileLoader(
    "private_cupsd", os.path.join(TOP, "tools", "private-cupsd")).load_module()

SAMPLE_PS = os.path.join(TOP, "tools", "sample", "sample.ps")
SAMPLE_PAGES = 4


def build_dir():
    for i, a in enumerate(sys.argv):
        if a == "--build" and i + 1 < len(sys.argv):
            return os.path.abspath(sys.argv[i + 1])
    return os.environ.get("KRV_BUILD_DIR") or os.path.join(TOP, "build")


BUILD = build_dir()
APP = os.path.join(BUILD, "printer-app", "krv610mx-printer-app")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def need(*paths):
    for p in paths:
        if not os.path.exists(p):
            raise unittest.SkipTest("%s is missing" % p)


def wait_for(pred, timeout, what):
    deadline = time.time() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.time() > deadline:
            raise AssertionError("timed out waiting for %s" % what)
        time.sleep(0.05)


def end_process(proc, timeout):
    """SIGTERM to a process the test started, SIGKILL when it has not ended
    within timeout seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class App:
    """krv610mx-printer-app serving one printer at device_uri.

    Its state, spool, log and domain socket live in self.dir (PAPPL puts them
    under SNAP_COMMON, or TMPDIR for a normal user), so nothing touches the
    system's folders and several rigs run side by side.
    """

    def __init__(self, device_uri, directory, wrapper=(), port=None, options=()):
        """port: the port of an application that ran in directory before;
        its printer is in the saved state then and is not added again.
        options: more -o settings of the server."""
        need(APP)
        self.wrapped = bool(wrapper)
        self.dir = directory
        os.makedirs(self.dir, exist_ok=True)
        self.env = dict(os.environ, SNAP_COMMON=self.dir, TMPDIR=self.dir)
        self.log = os.path.join(self.dir, "app.log")
        for attempt in range(5):
            self.port = port or pc.free_port()
            with open(os.path.join(self.dir, "app.out"), "ab") as out:
                self.proc = subprocess.Popen(
                    list(wrapper) + [APP, "server", "-o", "server-port=%d" % self.port, "-o", "log-file=" + self.log,
                     "-o", "log-level=debug", "-o", "listen-hostname=127.0.0.1",
                     "-o", "spool-directory=" + os.path.join(self.dir, "spool")] + list(options),
                    env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                    close_fds=True)
            if self._listening(10):
                break
            self.stop()
        else:
            raise AssertionError("the printer application did not start (see %s)" % self.log)
        if port is None:
            self.run("add", "-d", "KRV610MX", "-m", "krv610mx", "-v", device_uri)
        self.uri = "ipp://127.0.0.1:%d/ipp/print" % self.port
        self.web = "http://127.0.0.1:%d" % self.port

    def _listening(self, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                return False
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return True
            time.sleep(0.05)
        return False

    def run(self, *args):
        r = subprocess.run([APP] + list(args), env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        out = r.stdout.decode("utf-8", "replace")
        if r.returncode != 0:
            raise AssertionError("krv610mx-printer-app %s: %s" % (" ".join(args), out))
        return out

    def ipptool(self, *args, uri=None):
        return subprocess.run(["ipptool"] + list(args[:-1]) + [uri or self.uri, args[-1]],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)

    def print_in_background(self, path, fmt, title):
        """Print-Job of path by an ipptool that runs on (a streamed raster job
        returns only once printed); the ipptool process."""
        test = self.request_test("print-" + title, "Print-Job", [
            "ATTR name requesting-user-name tester", "ATTR mimeMediaType document-format %s" % fmt,
            'ATTR name job-name "%s"' % title, "FILE $filename"])
        return subprocess.Popen(["ipptool", "-t", "-f", path, self.uri, test], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def print_file(self, path, fmt, title, attrs=()):
        """Print-Job of path; attrs are (syntax, name, value) job attributes. Returns the job id."""
        lines = ["{", 'NAME "print"', "OPERATION Print-Job", "GROUP operation-attributes-tag",
                 "ATTR charset attributes-charset utf-8",
                 "ATTR naturalLanguage attributes-natural-language en",
                 "ATTR uri printer-uri $uri", "ATTR name requesting-user-name tester",
                 "ATTR mimeMediaType document-format %s" % fmt,
                 'ATTR name job-name "%s"' % title, "GROUP job-attributes-tag"]
        lines += ["ATTR %s %s %s" % a for a in attrs]
        lines += ["FILE %s" % path, "STATUS successful-ok", "DISPLAY job-id", "}"]
        test = os.path.join(self.dir, "print.test")
        with open(test, "w") as f:
            f.write("\n".join(lines) + "\n")
        r = self.ipptool("-t", "-v", test)
        out = r.stdout.decode("utf-8", "replace")
        if r.returncode != 0:
            raise AssertionError("Print-Job failed:\n" + out)
        for line in out.splitlines():
            if "job-id (integer) =" in line:
                return int(line.split("=")[1])
        raise AssertionError("no job-id in:\n" + out)

    def request_test(self, name, operation, lines):
        """An ipptool file of one request on the printer: its operation
        attributes after printer-uri (lines), successful-ok expected."""
        test = os.path.join(self.dir, name + ".test")
        with open(test, "w") as f:
            f.write("\n".join(['{', 'NAME "%s"' % name, "OPERATION " + operation, "GROUP operation-attributes-tag",
                               "ATTR charset attributes-charset utf-8",
                               "ATTR naturalLanguage attributes-natural-language en",
                               "ATTR uri printer-uri $uri"] + list(lines) + ["STATUS successful-ok", "}"]) + "\n")
        return test

    def job_state(self, job_id):
        return self.job_attributes(job_id, "job-state").get("job-state", "")

    def job_attributes(self, job_id, *names):
        """Get-Job-Attributes of the named attributes: name -> value as ipptool shows it."""
        test = self.request_test("job", "Get-Job-Attributes", ["ATTR integer job-id %d" % job_id] +
                                 ["DISPLAY %s" % n for n in names])
        out = self.ipptool("-t", "-v", test).stdout.decode("utf-8", "replace")
        found = {}
        for line in out.splitlines():
            name, sep, value = line.strip().partition(" = ")
            if sep and " (" in name and name.split(" (")[0] in names:
                found[name.split(" (")[0]] = value
        return found

    def printer_test(self, *names):
        """An ipptool file asking Get-Printer-Attributes for the named attributes."""
        return self.request_test("printer", "Get-Printer-Attributes",
                                 ["ATTR keyword requested-attributes %s" % ",".join(names)])

    def printer_attributes(self, *names):
        """Get-Printer-Attributes of the named attributes: name -> value as ipptool shows it."""
        out = self.ipptool("-t", "-v", self.printer_test(*names)).stdout.decode("utf-8", "replace")
        found = {}
        for line in out.splitlines():
            name, sep, value = line.strip().partition(" = ")
            if sep and " (" in name and name.split(" (")[0] in names:
                found[name.split(" (")[0]] = value
        return found

    def wait_job(self, job_id, timeout=60):
        return wait_for(lambda: (lambda s: s if s in ("completed", "aborted", "canceled") else "")(
            self.job_state(job_id)), timeout, "job %d to end" % job_id)

    def pid(self):
        """The application's own process (the wrapper's child, if any)."""
        out = self.run("status")
        for p in os.listdir("/proc"):
            if p.isdigit():
                try:
                    with open("/proc/%s/cmdline" % p, "rb") as f:
                        args = f.read().split(b"\0")
                except OSError:
                    continue
                if args[0] == APP.encode() and b"server-port=%d" % self.port in args:
                    return int(p)
        raise AssertionError("no application process (%s)" % out)

    def stop(self):
        # A wrapper (the USB printer's host) ends with the application: it is
        # asked to shut down; on its own it is stopped with SIGTERM.
        if self.wrapped and self.proc.poll() is None:
            try:
                self.run("shutdown")
                # PAPPL's main loop sees the request when it wakes up next
                # (up to 30 s): a connection wakes it.
                with socket.socket() as s:
                    s.connect_ex(("127.0.0.1", self.port))
                self.proc.wait(20)
            except (AssertionError, subprocess.TimeoutExpired):
                pass
        end_process(self.proc, 20)


class Rig:
    """The simulated printer on TCP and the application printing to it."""

    def __init__(self, sim_args=(), app_options=()):
        need(os.path.join(BUILD, "tools", "simprinter", "krv-simprinter"), "/usr/bin/ipptool", "/usr/bin/gs")
        self.tmp = tempfile.mkdtemp(prefix="krv-app-", dir="/tmp")
        os.chmod(self.tmp, 0o755)
        self.sim = pc.SimPrinter(BUILD, os.path.join(self.tmp, "printer"), sim_args)
        try:
            self.app = App("socket://127.0.0.1:%d" % self.sim.port, os.path.join(self.tmp, "app"), options=app_options)
        except BaseException:
            self.sim.stop()
            raise

    def app_uri(self):
        return "socket://127.0.0.1:%d" % self.sim.port

    def close(self):
        self.app.stop()
        self.sim.stop()
        if not os.environ.get("KRV_KEEP"):
            shutil.rmtree(self.tmp, ignore_errors=True)


class DriverlessRig(unittest.TestCase):
    """Tests with the rig (cls.rig) and a private cupsd (cls.cupsd) to add
    driverless queues of the application to."""

    @classmethod
    def setUpClass(cls):
        cls.rig = Rig()
        try:
            cls.cupsd = pc.start_instance(build=BUILD, directory=os.path.join(cls.rig.tmp, "cupsd"), queues=False)
        except BaseException:
            cls.rig.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.cupsd.stop(remove=not os.environ.get("KRV_KEEP"))
        cls.rig.close()


def sample_pdf(tmp):
    """The sample document as a PDF in tmp (made once)."""
    pdf = os.path.join(tmp, "sample.pdf")
    if not os.path.exists(pdf):
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf,
                        SAMPLE_PS], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return pdf


def gs_raster(device, out, resolution, paper):
    """The sample rendered by Ghostscript's raster devices (pwgraster: PWG
    raster, appleraster: Apple raster) in 8-bit gray on the given paper."""
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + device,
                    "-r%d" % resolution, "-sPAPERSIZE=" + paper, "-dFIXEDMEDIA",
                    "-dcupsColorSpace=18", "-dcupsBitsPerColor=8", "-sOutputFile=" + out, SAMPLE_PS], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out


def main():
    argv = [a for i, a in enumerate(sys.argv) if a != "--build" and (i == 0 or sys.argv[i - 1] != "--build")]
    prog = unittest.main(argv=argv, verbosity=2, exit=False)
    r = prog.result
    if r.failures or r.errors:
        sys.exit(1)
    if r.skipped and r.testsRun == len(r.skipped):
        sys.exit(77)
    sys.exit(0)
