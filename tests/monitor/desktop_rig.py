"""A virtual X desktop with a system tray for the monitor tests.

Xvfb (display picked with -displayfd) and trayer as the system tray, plus the
xdotool / xwininfo / import calls the tests use to find, move and photograph
windows. Every process started here is ended by close().
"""
import argparse
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TOOLS = ["Xvfb", "trayer", "xdotool", "xwininfo", "import"]
SCREEN_W, SCREEN_H = 1920, 1040
SEARCH_TRIES = 5
# Where status-monitor-net learns the printer's address, below KRV_ROOT.
NET_ADDRESS_FILE = "opt/vesk/Printers/KRV610MX_net/config/netIpInfo"
TITLES = {"usb": "KRV610MX USB状态监控", "net": "KRV610MX网络状态监控"}


def monitor_arguments():
    """The arguments of a test of both monitors: --usb and --net (the
    programs), --root (the test build's KRV_ROOT) and --screenshots (a folder)."""
    ap = argparse.ArgumentParser()
    for name in ("--usb", "--net", "--root", "--screenshots"):
        ap.add_argument(name, required=True)
    return ap.parse_args()


def require_desktop(root, extra_tools=()):
    """Exits 77 (skip) unless the desktop tools are there and the build is a
    test build with a KRV_ROOT; makes the root's folder for the lock files."""
    missing = [t for t in TOOLS + list(extra_tools) if not shutil.which(t)]
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        sys.exit(77)
    if not root:
        print("SKIP: the test build needs KRV_ROOT")
        sys.exit(77)
    os.makedirs(os.path.join(root, "tmp"), exist_ok=True)


failures = []


def check(ok, what):
    """Prints one result line; a failed check is kept in failures."""
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def finish():
    """Ends a test script with its verdict."""
    print(f"{'all passed' if not failures else str(len(failures)) + ' failed'}")
    sys.exit(1 if failures else 0)


class SavedFile:
    """A file of the test root that a script rewrites, put back as it was
    (or removed again) by restore()."""

    def __init__(self, path):
        self.path = path
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.content = open(path, "rb").read() if os.path.exists(path) else None

    def restore(self):
        if self.content is None:
            if os.path.exists(self.path):
                os.remove(self.path)
        else:
            with open(self.path, "wb") as f:
                f.write(self.content)


def listening(address, port):
    """Whether something accepts TCP connections at address:port."""
    try:
        with socket.create_connection((address, port), timeout=0.5):
            return True
    except OSError:
        return False


# Files of the GL stack that a program drawing with QPainter has no use for:
# Qt's xcb GL integrations, Mesa's DRI drivers and the LLVM they pull in.
GL_DRIVER_FILE = re.compile(r"/[^/]*(xcb-[a-z]+-integration|_dri\.so|libLLVM)[^/]*$")


def gl_driver_files(pid):
    """The GL driver files mapped into a running process."""
    with open(f"/proc/{pid}/maps") as f:
        return sorted({m.group(0)[1:] for m in (GL_DRIVER_FILE.search(line.strip()) for line in f) if m})


def silent_address(port=9100):
    """A loopback address where nothing accepts connections to port. (Other
    addresses may answer: some networks accept every outgoing connection.)"""
    while True:
        address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254), random.randint(2, 254))
        if not listening(address, port):
            return address


def wait_for(pred, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return None


# Debug lines each build's polling cycle writes on its first run.
CYCLE_MARKS = {"usb": re.compile(r"^i = -?\d+$", re.M), "net": re.compile(r"socket (link to device error|connected ok)")}


class Desktop:
    def __init__(self, prefix="krvdesk"):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.children = []
        self.display = None
        self.env = None
        self.panel = None

    def log_path(self, name):
        return os.path.join(self.work, name + ".log")

    def polling_cycle_ran(self, build):
        """The monitor spawned under the build's name has run its first polling cycle."""
        with open(self.log_path(build), errors="replace") as f:
            return bool(CYCLE_MARKS[build].search(f.read()))

    def spawn(self, cmd, env=None, name="child", **kw):
        log = open(self.log_path(name), "w")
        p = subprocess.Popen(cmd, env=env or self.env, stdout=kw.pop("stdout", log), stderr=subprocess.STDOUT,
                             stdin=kw.pop("stdin", subprocess.DEVNULL), **kw)
        self.children.append(p)
        return p

    def start_xvfb(self, width=SCREEN_W, height=SCREEN_H):
        """Xvfb picks a free display; servers starting at the same moment can trip
        over each other's keymap files, so try again a few times."""
        for attempt in range(5):
            r, w = os.pipe()
            p = self.spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24",
                            "-nolisten", "tcp"], os.environ, f"xvfb{attempt}", pass_fds=(w,))
            os.close(w)
            with os.fdopen(r) as f:
                number = f.readline().strip()
            if number and p.poll() is None:
                self.display = ":" + number
                self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
                self.env.pop("WAYLAND_DISPLAY", None)
                # The programs choose their GL integration themselves.
                self.env.pop("QT_XCB_GL_INTEGRATION", None)
                # Balloons through the tray, not through a notification service.
                self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
                return self.display
            p.wait()
            time.sleep(0.5 + attempt)
        return None

    def start_session_bus(self):
        """A private D-Bus session bus; its address goes into the environment
        of everything started afterwards."""
        r, w = os.pipe()
        self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={w}"], self.env,
                   "dbus", pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            address = f.readline().strip()
        if address:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        return address or None

    def bus_name_owned(self, name):
        r = self.x(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner", f"string:{name}"])
        return "boolean true" in r.stdout

    def start_notification_daemon(self):
        """dunst, Debian's notification daemon, on the private bus and display;
        True once it owns org.freedesktop.Notifications."""
        home = os.path.join(self.work, "home")
        os.makedirs(home, exist_ok=True)
        self.spawn(["dunst"], dict(self.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config")), "dunst")
        return bool(wait_for(lambda: self.bus_name_owned("org.freedesktop.Notifications"), 10))

    def stand_in_filter(self, seconds=30):
        """A process named like the USB print filter: while it runs, the USB
        monitor's cycle leaves the printer alone and presents only what the
        filter's status file says."""
        exe = os.path.join(self.work, "pstopxl_610mx")
        shutil.copy("/bin/sleep", exe)
        return self.spawn([exe, str(seconds)], name="stand-in-filter")

    def start_window_manager(self):
        """openbox, with a home of its own; True once it manages the screen
        (it names itself on the root window)."""
        home = os.path.join(self.work, "wm-home")
        os.makedirs(home, exist_ok=True)
        self.spawn(["openbox", "--sm-disable"], dict(self.env, HOME=home, XDG_CONFIG_HOME=home), "openbox")
        return bool(wait_for(lambda: "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout, 10))

    def frame_geometry(self, wid):
        """(x, y, width, height) of the frame the window manager drew around
        the window, from _NET_FRAME_EXTENTS; None until it has framed it."""
        out = self.x(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"]).stdout
        if "=" not in out:
            return None
        left, right, top, bottom = (int(v) for v in out.split("=")[1].split(","))
        x, y, w, h = self.geometry(wid)
        if None in (x, y, w, h):
            return None
        return (x - left, y - top, w + left + right, h + top + bottom)

    def start_tray(self):
        """trayer at the top right; the panel window once it is up, else None."""
        self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "160",
                    "--heighttype", "pixel", "--height", "34", "--transparent", "false", "--tint", "0xd0d0d0"],
                   name="trayer")
        self.panel = wait_for(self.trayer_panel, 10)
        time.sleep(0.3)
        return self.panel

    def x(self, cmd):
        return subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=20)

    def search(self, *criteria):
        """Window ids that xdotool search finds. A window that goes away while
        xdotool looks at it (a balloon, a menu) makes it fail with an X error
        and no answer: then it looks again."""
        for _ in range(SEARCH_TRIES):
            r = self.x(["xdotool", "search"] + list(criteria))
            if "X Error" not in r.stderr:
                break
        return r.stdout.split()

    def trayer_panel(self):
        out = self.search("--classname", "^panel$")
        return out[0] if out else None

    def visible_window(self, title):
        out = self.search("--onlyvisible", "--name", "^" + title + "$")
        return out[0] if out else None

    def geometry(self, wid):
        info = self.x(["xwininfo", "-id", wid]).stdout
        val = {}
        for line in info.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    val[key] = int(line.split(":")[1])
        return (val.get("Absolute upper-left X"), val.get("Absolute upper-left Y"), val.get("Width"),
                val.get("Height"))

    def tray_icons(self):
        """Client windows embedded in trayer's panel, by their WM_CLASS."""
        if not self.panel:
            return []
        tree = self.x(["xwininfo", "-tree", "-id", self.panel]).stdout
        return [line for line in tree.splitlines() if "status-monitor" in line]

    def screenshot(self, wid, path):
        r = self.x(["import", "-window", wid, path])
        return r.returncode == 0 and os.path.exists(path) and os.path.getsize(path) > 0

    def close(self, keep_logs_of=(), show_logs=False):
        for p in reversed(self.children):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if show_logs:
            for name in keep_logs_of:
                path = self.log_path(name)
                if os.path.exists(path):
                    print(f"--- {name} log ---\n" + open(path, errors="replace").read()[-3000:])
        shutil.rmtree(self.work, ignore_errors=True)
