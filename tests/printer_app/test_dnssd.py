#!/usr/bin/python3
"""With avahi-daemon running, the application is advertised as an IPP
Everywhere printer: _ipp._tcp with the _print and _universal subtypes, its
port, and TXT records that name the printer and its formats.

The test runs its own system bus and avahi-daemon in a network and mount
namespace of its own (unshare -n -m, a veth pair inside it, a private /run):
nothing is announced outside and the machine's own daemons are untouched.
That takes root; as a normal user the test says so and is skipped."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import app_rig
from app_rig import Rig, wait_for

INSIDE = "KRV_DNSSD_NAMESPACE"
BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""
AVAHI_CONF = """[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=krv0,krv1
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)


def browse(service):
    """Resolved services of a type: (interface, name, port, txt) of each '=' line."""
    r = subprocess.run(["avahi-browse", "-rtp", service], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       text=True, timeout=30)
    found = []
    for line in r.stdout.splitlines():
        f = line.split(";")
        if f[0] == "=" and len(f) >= 10:
            found.append((f[1], f[3], int(f[8]), f[9]))
    return found


class Advertised(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for p in ("/usr/sbin/avahi-daemon", "/usr/bin/avahi-browse", "/usr/bin/dbus-daemon", "/usr/sbin/ip"):
            app_rig.need(p)
        if os.environ.get(INSIDE) != "1":
            raise unittest.SkipTest("runs inside its own namespaces only")
        cls.tmp = tempfile.mkdtemp(prefix="krv-dnssd-", dir="/tmp")
        cls.procs = []
        # A private /run (avahi-daemon's pid file and socket), the loopback
        # and a veth pair for avahi to announce on.
        run("mount", "--make-rprivate", "/")
        run("mount", "-t", "tmpfs", "none", "/run")
        os.makedirs("/run/avahi-daemon")
        run("ip", "link", "set", "lo", "up")
        run("ip", "link", "add", "krv0", "type", "veth", "peer", "name", "krv1")
        run("ip", "addr", "add", "10.211.0.1/24", "dev", "krv0")
        run("ip", "addr", "add", "10.211.0.2/24", "dev", "krv1")
        run("ip", "link", "set", "krv0", "up")
        run("ip", "link", "set", "krv1", "up")
        bus = os.path.join(cls.tmp, "bus")
        with open(os.path.join(cls.tmp, "bus.conf"), "w") as f:
            f.write(BUS_CONF % bus)
        with open(os.path.join(cls.tmp, "avahi.conf"), "w") as f:
            f.write(AVAHI_CONF)
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + bus
        try:
            with open(os.path.join(cls.tmp, "daemons.log"), "ab") as log:
                cls.start_daemons(bus, log)
            cls.rig = Rig()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_daemons(cls, bus, log):
        cls.procs.append(subprocess.Popen(["dbus-daemon", "--config-file=" + os.path.join(cls.tmp, "bus.conf"),
                                           "--nofork", "--nopidfile"], stdout=log, stderr=log))
        wait_for(lambda: os.path.exists(bus), 10, "the private system bus")
        cls.procs.append(subprocess.Popen(["avahi-daemon", "-f", os.path.join(cls.tmp, "avahi.conf"),
                                           "--no-drop-root", "--no-chroot", "--no-rlimits"], stdout=log, stderr=log))
        wait_for(lambda: subprocess.run(["avahi-browse", "-atp"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, timeout=30).returncode == 0,
                 20, "avahi-daemon on the private bus")

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "rig"):
            cls.rig.close()
        for p in reversed(getattr(cls, "procs", [])):
            p.terminate()
            p.wait(10)
        if hasattr(cls, "tmp") and not os.environ.get("KRV_KEEP"):
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_advertised_as_ipp_everywhere_printer(self):
        port = self.rig.app.port

        def ours(service):
            return [s for s in browse(service) if s[2] == port]
        found = wait_for(lambda: ours("_ipp._tcp"), 60, "the printer under _ipp._tcp")
        name, txt = found[0][1], found[0][3]
        self.assertIn("KRV610MX", name)
        for record in ('"rp=ipp/print/KRV610MX"', '"ty=VESK KRV610MX"', "application/pdf", "image/pwg-raster", "image/urf"):
            self.assertIn(record, txt)
        for subtype in ("_print._sub._ipp._tcp", "_universal._sub._ipp._tcp"):
            with self.subTest(subtype):
                self.assertTrue(wait_for(lambda: ours(subtype), 30, subtype))


def main():
    if os.environ.get(INSIDE) != "1" and os.geteuid() == 0 and shutil.which("unshare"):
        # The same test again, inside a network and mount namespace of its own.
        env = dict(os.environ, **{INSIDE: "1"})
        sys.exit(subprocess.run(["unshare", "-n", "-m", sys.executable] + sys.argv, env=env).returncode)
    if os.environ.get(INSIDE) != "1":
        print("test_dnssd: needs root for its network namespace; advertising not checked", file=sys.stderr)
    app_rig.main()


if __name__ == "__main__":
    main()
