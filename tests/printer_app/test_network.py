#!/usr/bin/python3
"""The printer application as another machine on the network finds it.

Two network namespaces of the test's own, joined by a veth pair, stand for
this machine (the application and the simulated printer) and another one
(the client). The application runs as user lp with the command line of the
package's systemd unit, taken from the unit file as it is, once as shipped
(this machine only) and once with the documented setting that opens it to
the network. From the other machine nothing changes the printer: not its
address, not a printer deleted or added, not its attributes, not another
user's job; printing and the status pages stay open, and the administrator
gets in with the password of the Security page. Needs root (namespaces).
"""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

import app_rig
from app_rig import APP, BUILD, SAMPLE_PS, need, wait_for

UNIT = os.path.join(app_rig.TOP, "tools", "package", "krv610mx-printer-app.service")
OPEN_SETTING = "-o listen-hostname=*"
HOST, CLIENT = "10.231.0.1", "10.231.0.2"
PORT = 8000  # the unit's
PASSWORD = "Adm1nSecret"


def unit_command(options):
    """The unit's ExecStart, with the build's program and KRV_APP_OPTIONS=options."""
    with open(UNIT) as f:
        line = next(l for l in f if l.startswith("ExecStart="))
    out = []
    for word in shlex.split(line[len("ExecStart="):]):
        if word == "$KRV_APP_OPTIONS":
            out += shlex.split(options)
        else:
            out.append(APP if word == "/usr/bin/krv610mx-printer-app" else word)
    return out


def ip(*args):
    subprocess.run(["ip"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Machines:
    """Namespace `here` (application, printer) and `there` (client), one veth pair."""

    def __init__(self):
        tag = "krv%d" % os.getpid()
        self.here, self.there = tag + "h", tag + "t"
        ip("netns", "add", self.here)
        try:
            ip("netns", "add", self.there)
            ip("link", "add", tag + "a", "type", "veth", "peer", "name", tag + "b")
            ip("link", "set", tag + "a", "netns", self.here)
            ip("link", "set", tag + "b", "netns", self.there)
            for ns, dev, addr in ((self.here, tag + "a", HOST), (self.there, tag + "b", CLIENT)):
                ip("-n", ns, "addr", "add", addr + "/24", "dev", dev)
                ip("-n", ns, "link", "set", dev, "up")
                ip("-n", ns, "link", "set", "lo", "up")
        except BaseException:
            self.close()
            raise

    def close(self):
        for ns in (self.here, self.there):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)

    def at(self, ns, args):
        return ["ip", "netns", "exec", ns] + list(args)


class Service:
    """The application in `here`, as the unit runs it (user lp), serving the
    simulated printer that runs beside it."""

    def __init__(self, machines, tmp, options):
        self.m = machines
        self.dir = os.path.join(tmp, "state")
        os.makedirs(self.dir, exist_ok=True)
        shutil.chown(self.dir, "lp", "lp")
        # What the unit's Environment= gives it, in the test's folder.
        self.env = dict(os.environ, HOME=self.dir, XDG_CONFIG_HOME=self.dir, TMPDIR=self.dir)
        self.env.pop("SNAP_COMMON", None)
        self.out = open(os.path.join(tmp, "app.out"), "ab")
        self.proc = subprocess.Popen(self.as_lp(unit_command(options)), env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT, close_fds=True)
        # The command line starts a server of its own when it finds none:
        # nothing but "status" until this one answers.
        wait_for(lambda: self.proc.poll() is not None or b"Running," in self.cli("status").stdout, 20,
                 "the application to answer")
        if self.proc.poll() is not None:
            raise AssertionError("the application ended at start (see %s)" % self.out.name)

    def as_lp(self, args):
        return self.m.at(self.m.here, ["setpriv", "--reuid=lp", "--regid=lp", "--clear-groups", "--"] + list(args))

    def cli(self, *args):
        return subprocess.run(self.as_lp([APP] + list(args)), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)

    def stop(self):
        # PAPPL's main loop sees SIGTERM when it next wakes (up to 30 s).
        app_rig.end_process(self.proc, 40)
        self.out.close()


class NetworkAccess(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("network namespaces need root")
        need(APP, "/usr/bin/ipptool", "/usr/bin/curl", "/usr/bin/gs", "/usr/bin/setpriv")
        cls.tmp = tempfile.mkdtemp(prefix="krv-app-net-", dir="/tmp")
        os.chmod(cls.tmp, 0o755)
        cls.m = Machines()
        cls.app = None
        try:
            # The simulated printer runs in `here`, beside the application.
            bin_dir = os.path.join(cls.tmp, "tools", "simprinter")
            os.makedirs(bin_dir)
            wrapper = os.path.join(bin_dir, "krv-simprinter")
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec %s %s \"$@\"\n" % (
                    " ".join(cls.m.at(cls.m.here, [])),
                    shlex.quote(os.path.join(BUILD, "tools", "simprinter", "krv-simprinter"))))
            os.chmod(wrapper, 0o755)
            cls.sim = app_rig.pc.SimPrinter(cls.tmp, os.path.join(cls.tmp, "printer"))
        except BaseException:
            cls.m.close()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.stop()
        cls.sim.stop()
        cls.m.close()
        if not os.environ.get("KRV_KEEP"):
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def start(self, options):
        if self.app:
            self.app.stop()
        type(self).app = Service(self.m, self.tmp, options)
        if "KRV610MX" not in self.app.cli("printers").stdout.decode().split() and \
                self.app.cli("add", "-d", "KRV610MX", "-m", "krv610mx",
                             "-v", "socket://127.0.0.1:%d" % self.sim.port).returncode != 0:
            raise AssertionError("the printer could not be added")

    # --- the other machine's tools

    def curl(self, path, *args, where=None, scheme="https"):
        """HTTP status of a request from `there` (or `where`), and the body."""
        host = HOST if where is None or where == self.m.there else "127.0.0.1"
        r = subprocess.run(self.m.at(where or self.m.there, [
            "curl", "-sk", "--max-time", "20", "-o", "-", "-w", "\n%{http_code}"] + list(args) +
            ["%s://%s:%d%s" % (scheme, host, PORT, path)]), stdout=subprocess.PIPE, timeout=60)
        body, _, code = r.stdout.decode("utf-8", "replace").rpartition("\n")
        return (int(code) if code.isdigit() else 0), body

    def ipp(self, name, lines, where=None, uri=None, variables=()):
        """An ipptool request from `there`: (status-code keyword, output)."""
        test = os.path.join(self.tmp, name + ".test")
        with open(test, "w") as f:
            f.write("\n".join(["{", 'NAME "%s"' % name] + lines + ["}"]) + "\n")
        args = []
        for k, v in variables:
            args += ["-d", "%s=%s" % (k, v)]
        r = subprocess.run(self.m.at(where or self.m.there, ["ipptool", "-T", "30", "-tv"] + args +
                                     [uri or "ipp://%s:%d/ipp/print" % (HOST, PORT), test]),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        out = r.stdout.decode("utf-8", "replace")
        m = re.search(r"status-code = (\S+)", out)
        return (m.group(1) if m else ""), out

    def header(self, operation, user="tester"):
        return ["OPERATION " + operation, "GROUP operation-attributes-tag",
                "ATTR charset attributes-charset utf-8", "ATTR naturalLanguage attributes-natural-language en",
                "ATTR uri printer-uri $uri", "ATTR name requesting-user-name %s" % user]

    def print_job(self, title):
        status, out = self.ipp("print", self.header("Print-Job") + [
            "ATTR mimeMediaType document-format application/postscript",
            'ATTR name job-name "%s"' % title, "FILE %s" % SAMPLE_PS, "DISPLAY job-id"])
        self.assertEqual(status, "successful-ok", out)
        return int(re.search(r"job-id \(integer\) = (\d+)", out).group(1))

    def create_job(self, user):
        status, out = self.ipp("create", self.header("Create-Job", user) + ["DISPLAY job-id"])
        self.assertEqual(status, "successful-ok", out)
        return int(re.search(r"job-id \(integer\) = (\d+)", out).group(1))

    def cancel(self, job_id, user, uri=None):
        return self.ipp("cancel", self.header("Cancel-Job", user) + ["ATTR integer job-id %d" % job_id],
                        uri=uri)[0]

    def assert_prints(self, title):
        before = self.sim.connections()
        self.print_job(title)
        r = self.sim.job_report(title, 60)
        self.assertTrue(r["complete"] and r["trailer"], r["text"])
        self.assertGreater(len(self.sim.connections()), len(before))

    def set_password(self):
        """The administrator sets the password on the Security page, on this machine."""
        jar = os.path.join(self.tmp, "jar")
        code, body = self.curl("/security", "-c", jar, where=self.m.here, scheme="http")
        self.assertEqual(code, 200, body)
        token = re.search(r'name="session" value="([^"]+)"', body).group(1)
        code, body = self.curl("/security", "-b", jar, "-d", "session=%s&new_password=%s&new_password2=%s" % (
            token, PASSWORD, PASSWORD), where=self.m.here, scheme="http")
        self.assertIn("Password changed", body)

    # --- the tests (in this order: shipped, then opened)

    def test_1_as_shipped_the_other_machine_reaches_nothing(self):
        self.start("")
        self.assertEqual(self.curl("/", scheme="http")[0], 0)  # nothing listens on the network
        self.assertEqual(self.curl("/", where=self.m.here, scheme="http")[0], 200)
        status, _ = self.ipp("attrs", self.header("Get-Printer-Attributes"))
        self.assertNotEqual(status, "successful-ok")

    def test_2_opened_the_other_machine_prints_and_changes_nothing(self):
        self.start(OPEN_SETTING)
        # Status pages and printing stay open.
        for path in ("/", "/KRV610MX", "/KRV610MX/status"):
            self.assertEqual(self.curl(path, scheme="http")[0], 200, path)
        self.assert_prints("from-there-1")

        before = self.sim.connections()
        for with_password in (False, True):
            if with_password:
                self.set_password()
            for path in ("/KRV610MX/address", "/KRV610MX/delete", "/addprinter", "/config", "/security",
                         "/KRV610MX/config", "/KRV610MX/printing", "/KRV610MX/media", "/KRV610MX/cancelall"):
                for scheme in ("http", "https"):
                    code, _ = self.curl(path, scheme=scheme)
                    self.assertIn(code, (301, 401, 403, 426), "%s %s" % (scheme, path))
                for login in ("admin:wrong", "admin:" + PASSWORD[:-1], "admin:" + PASSWORD + "x"):
                    self.assertIn(self.curl(path, "-u", login)[0], (401, 403), "%s %s" % (login, path))
            # The printer's page is open, its actions are not (the page's own token).
            code, page = self.curl("/KRV610MX/", scheme="http")
            self.assertEqual(code, 200)
            token = re.search(r'name="session" value="([^"]+)"', page)
            for action in ("hold-new-jobs", "pause-printer"):
                code, _ = self.curl("/KRV610MX/", "-d", "session=%s&action=%s" % (token.group(1) if token else "x", action),
                                    scheme="http")
                self.assertIn(code, (301, 401, 403, 426), action)
            # A form with a session token, the address and the printer to add.
            code, _ = self.curl("/KRV610MX/address", "-d", "session=x&address=10.9.9.9&mask=255.0.0.0&gateway=10.9.9.1")
            self.assertIn(code, (401, 403))
            code, _ = self.curl("/KRV610MX/delete", "-d", "session=x&confirm=1")
            self.assertIn(code, (401, 403))
            code, _ = self.curl("/addprinter", "-d", "session=x&printer_name=evil&driver_name=krv610mx"
                                "&device_uri=socket://10.231.0.2:9100")
            self.assertIn(code, (401, 403))
            status, _ = self.ipp("set", self.header("Set-Printer-Attributes") + [
                "GROUP printer-attributes-tag", 'ATTR text printer-location "evil"'])
            self.assertNotEqual(status, "successful-ok")
            status, _ = self.ipp("delete", self.header("Delete-Printer") + [], uri="ipp://%s:%d/ipp/system" % (HOST, PORT))
            self.assertNotEqual(status, "successful-ok")
        # Nothing reached the printer, the printer and its attributes are as they were.
        self.assertEqual(self.sim.connections(), before)
        listing = self.app.cli("printers").stdout.decode()
        self.assertIn("KRV610MX", listing)
        self.assertNotIn("evil", listing)
        status, out = self.ipp("attrs", self.header("Get-Printer-Attributes") + [
            "ATTR keyword requested-attributes printer-location", "DISPLAY printer-location"])
        self.assertEqual(status, "successful-ok", out)
        self.assertNotIn("evil", out)

        # Another user's job: only the administrator cancels it.
        job = self.create_job("alice")
        self.assertNotEqual(self.cancel(job, "mallory"), "successful-ok")
        self.assertEqual(self.cancel(job, "mallory", uri="ipp://admin:%s@%s:%d/ipp/print" % (PASSWORD, HOST, PORT)),
                         "successful-ok")
        job = self.create_job("alice")
        self.assertEqual(self.cancel(job, "alice"), "successful-ok")

        # The administrator's login opens the address page from there.
        code, body = self.curl("/KRV610MX/address", "-u", "admin:" + PASSWORD)
        self.assertEqual(code, 200, body)
        self.assert_prints("from-there-2")


if __name__ == "__main__":
    app_rig.main()
