#!/usr/bin/env python3
"""tools/private-cupsd as its help describes it, run the way a shell runs it:
start (both queues, also without a printer option), eval of its output,
add-queue, env and stop; the test root's stand-ins for the system's lpadmin
and service; and the reason a simulated printer did not start.
"""
import argparse
import importlib.machinery
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
TOOL = os.path.join(TOP, "tools", "private-cupsd")
pc = importlib.machinery.SourceFileLoader("private_cupsd", TOOL).load_module()
ap = argparse.ArgumentParser()
ap.add_argument("--build", required=True)
args, rest = ap.parse_known_args()
BUILD = os.path.abspath(args.build)
TIMEOUT = 60


def tool(*argv, check=True):
    r = subprocess.run([TOOL] + list(argv), capture_output=True, text=True, timeout=TIMEOUT)
    if check and r.returncode != 0:
        raise AssertionError("private-cupsd %s: status %d\n%s" % (" ".join(argv), r.returncode, r.stderr))
    return r


def shell(script):
    """Runs a POSIX shell script; its stdout."""
    r = subprocess.run(["sh", "-ec", script], capture_output=True, text=True, timeout=TIMEOUT)
    if r.returncode != 0:
        raise AssertionError("sh: status %d\n%s%s" % (r.returncode, r.stdout, r.stderr))
    return r.stdout


def device_uris(server):
    """Queue -> device URI, from lpstat -v against the scheduler."""
    r = subprocess.run(["lpstat", "-h", server, "-v"], capture_output=True, text=True, timeout=TIMEOUT)
    uris = {}
    for line in r.stdout.splitlines():
        head, _, uri = line.partition(": ")
        uris[head.split()[-1]] = uri.strip()
    return uris


class PrivateCupsdCommands(unittest.TestCase):
    def setUp(self):
        for path in (pc.CUPSD, os.path.join(BUILD, "CMakeCache.txt")):
            if not os.path.exists(path):
                self.skipTest("%s is missing" % path)
        # Under a root scheduler the folder must be open to lp.
        self.dir = tempfile.mkdtemp(prefix="krv-tools-", dir="/tmp")
        os.chmod(self.dir, 0o755)
        self.instance = os.path.join(self.dir, "cupsd")

    def tearDown(self):
        tool("stop", "--dir", self.instance, "--remove", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_start_eval_add_queue_stop(self):
        # eval in one shell: the shell's children see the scheduler.
        out = shell('eval "$(%s start --dir %s --build %s)"\n'
                    'sh -c \'echo "server=$CUPS_SERVER"; lpstat -r\'\n' % (TOOL, self.instance, BUILD))
        self.assertIn("scheduler is running", out)
        server = out.split("server=", 1)[1].split()[0]
        self.assertRegex(server, r"^127\.0\.0\.1:\d+$")
        # Both queues, printing where krv-simprinter listens by default.
        default_uri = pc.socket_uri(pc.DEFAULT_PRINTER_PORT)
        self.assertEqual(device_uris(server), {"KRV610MX": default_uri, "KRV610MX-net": default_uri})

        tool("add-queue", "--dir", self.instance, "KRV-extra", "--model", "KRV610MX-net.ppd", "--printer-port", "9")
        self.assertEqual(device_uris(server)["KRV-extra"], pc.socket_uri(9))

        env_out = tool("env", "--dir", self.instance).stdout
        self.assertIn("export CUPS_SERVER", env_out)
        self.assertEqual(shell('eval "$(%s env --dir %s)"\nsh -c \'echo "$CUPS_SERVER"\'' % (TOOL, self.instance)).strip(),
                         server)

        tool("stop", "--dir", self.instance)
        r = subprocess.run(["lpstat", "-h", server, "-r"], capture_output=True, text=True, timeout=TIMEOUT)
        self.assertNotIn("scheduler is running", r.stdout)

    def test_printer_options_choose_the_queues(self):
        out = tool("start", "--dir", self.instance, "--build", BUILD, "--usb-uri", pc.socket_uri(9)).stdout
        server = out.split("CUPS_SERVER=", 1)[1].split()[0]
        self.assertEqual(device_uris(server),
                         {"KRV610MX": pc.socket_uri(9), "KRV610MX-net": pc.socket_uri(pc.DEFAULT_PRINTER_PORT)})
        tool("stop", "--dir", self.instance, "--remove")
        out = tool("start", "--dir", self.instance, "--build", BUILD, "--no-queues").stdout
        self.assertEqual(device_uris(out.split("CUPS_SERVER=", 1)[1].split()[0]), {})


class TestRootStandIns(unittest.TestCase):
    """The system's lpadmin and service as a test build's programs find them."""

    def standin(self, name):
        path = os.path.join(pc.krv_root_of(BUILD), "usr", "sbin", name)
        if not os.access(path, os.X_OK):
            raise AssertionError("%s is not in the test root" % path)
        return path

    def run_standin(self, name, argv, **env):
        clean = {k: v for k, v in os.environ.items() if not k.startswith(("CUPS_", "KRV_TEST_"))}
        clean.update(env)
        return subprocess.run([self.standin(name)] + argv, env=clean, capture_output=True, text=True,
                              timeout=TIMEOUT)

    def test_lpadmin_leaves_the_machines_cups_alone(self):
        argv = ["-p", "krv-standin-probe", "-v", "socket://127.0.0.1:9", "-E"]
        for server in ("", "/run/cups/cups.sock", "localhost:631"):
            r = self.run_standin("lpadmin", argv, **({"CUPS_SERVER": server} if server else {}))
            self.assertEqual(r.returncode, 1, server)
            self.assertIn("the machine's CUPS is left alone", r.stderr)
        # A private scheduler's address goes through to the real lpadmin.
        r = self.run_standin("lpadmin", ["-x", "krv-standin-probe"], CUPS_SERVER=os.path.join(BUILD, "no.sock"))
        self.assertNotEqual(r.returncode, 0)
        self.assertNotIn("left alone", r.stderr)

    def test_service_restarts_nothing(self):
        r = self.run_standin("service", ["cups", "restart"])
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertIn("not run", r.stderr)
        log = os.path.join(tempfile.mkdtemp(prefix="krv-tools-service-", dir="/tmp"), "service.log")
        self.addCleanup(shutil.rmtree, os.path.dirname(log), True)
        r = self.run_standin("service", ["cups", "restart"], KRV_TEST_SERVICE_LOG=log, KRV_TEST_RESTART_EXIT="3")
        self.assertEqual(r.returncode, 3)
        with open(log) as f:
            self.assertEqual(f.read(), "cups restart\n")


class SimulatedPrinterStart(unittest.TestCase):
    def test_busy_port_names_the_reason(self):
        if not os.access(os.path.join(BUILD, "tools", "simprinter", "krv-simprinter"), os.X_OK):
            self.skipTest("krv-simprinter is not built")
        record = tempfile.mkdtemp(prefix="krv-tools-sim-", dir="/tmp")
        self.addCleanup(shutil.rmtree, record, True)
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            with self.assertRaises(pc.Failure) as failed:
                pc.SimPrinter(BUILD, record, port=busy.getsockname()[1])
        self.assertIn("Address already in use", str(failed.exception))


if __name__ == "__main__":
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    if result.wasSuccessful() and len(result.skipped) == result.testsRun:
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)
