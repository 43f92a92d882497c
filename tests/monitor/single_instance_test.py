#!/usr/bin/env python3
"""One copy of each monitor per machine, with real processes.

The lock files live under the build-time root (ROOT/tmp/lockfile and
ROOT/tmp/lockfile_n). Runs the monitors on the offscreen platform: the lock is
taken before any window, so no desktop is needed. The cases for a second user
run the program as "nobody" (root may write any file); they need root.
"""
import argparse
import os
import pwd
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time

ap = argparse.ArgumentParser()
ap.add_argument("--usb", required=True)
ap.add_argument("--net", required=True)
ap.add_argument("--root", required=True)
args = ap.parse_args()
args.usb, args.net = os.path.abspath(args.usb), os.path.abspath(args.net)

if not args.root:
    print("SKIP: the test build needs KRV_ROOT (the lock files would be the system's)")
    sys.exit(77)

lockdir = os.path.join(args.root, "tmp")
os.makedirs(lockdir, exist_ok=True)
LOCK = {"usb": os.path.join(lockdir, "lockfile"), "net": os.path.join(lockdir, "lockfile_n")}
PROGRAM = {"usb": args.usb, "net": args.net}

work = tempfile.mkdtemp(prefix="krvlock")
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", CUPS_SERVER=os.path.join(work, "no-cupsd"))
running = []
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


class Monitor:
    def __init__(self, build, as_nobody=False):
        self.log = tempfile.NamedTemporaryFile(dir=work, prefix=build, suffix=".log", delete=False)
        cmd = [PROGRAM[build]]
        if as_nobody:
            cmd = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + cmd
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, umask=0o022, cwd=work)
        running.append(self)

    def output(self):
        with open(self.log.name, errors="replace") as f:
            return f.read()

    def exit_status_within(self, seconds):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def alive(self):
        return self.proc.poll() is None

    def stop(self, sig=signal.SIGTERM):
        if self.alive():
            self.proc.send_signal(sig)
        self.proc.wait(timeout=10)


def holds_lock(monitor, build, timeout=10.0):
    """Waits until /proc/locks shows the monitor's POSIX lock on its lock file."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not monitor.alive():
            return False
        try:
            ino = os.stat(LOCK[build]).st_ino
        except FileNotFoundError:
            ino = None
        with open("/proc/locks") as f:
            for line in f:
                parts = line.split()
                if ino and len(parts) >= 6 and parts[1] == "POSIX" and parts[4] == str(monitor.proc.pid) \
                        and parts[5].endswith(":" + str(ino)):
                    return True
        time.sleep(0.05)
    return False


def refused_quietly(monitor, message):
    status = monitor.exit_status_within(5)
    took = time.monotonic() - monitor.started
    out = monitor.output()
    return status == 0 and message in out and took < 5, f"status {status} after {took:.1f}s, output {out!r}"


OPEN_LINE = re.compile(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]*)", ([A-Z_|]+)(?:, \d+)?\) = (-?\d+)(?: (E[A-Z]+))?')


def traced_lock_opens(build):
    """Runs the monitor under strace until it has locked its file; gives the
    opens of the lock path as (flags, result, errno name)."""
    log = tempfile.mktemp(dir=work, prefix="strace", suffix=".log")
    proc = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=open,openat,fcntl", "-o", log, PROGRAM[build]],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, cwd=work, start_new_session=True)
    deadline = time.monotonic() + 15
    text = ""
    while time.monotonic() < deadline and proc.poll() is None:
        text = open(log, errors="replace").read() if os.path.exists(log) else ""
        if "F_SETLK" in text:
            break
        time.sleep(0.05)
    os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    text = open(log, errors="replace").read()
    opens = []
    for line in text.splitlines():
        m = OPEN_LINE.search(line)
        if m and m.group(1) == LOCK[build]:
            opens.append((set(m.group(2).split("|")), int(m.group(3)), m.group(4)))
    return opens


def clean_locks():
    for path in LOCK.values():
        if os.path.lexists(path):
            os.unlink(path)


def nobody_can_run():
    probe = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sh", "-c",
                            'test -x "$0" && test -x "$1" && cd "$2"', args.usb, args.net, lockdir],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


try:
    clean_locks()
    as_root = os.geteuid() == 0
    try:
        pwd.getpwnam("nobody")
        other_user = as_root and nobody_can_run()
    except KeyError:
        other_user = False

    # A first copy takes the lock and opens its file to every user.
    first = Monitor("usb")
    check(holds_lock(first, "usb"), "status-monitor-usb takes the lock on tmp/lockfile")
    mode = stat.S_IMODE(os.stat(LOCK["usb"]).st_mode)
    check(mode == 0o777, f"the lock file is mode 0777 despite umask 022 (is {mode:o})")

    # A second copy ends at once, quietly; the first keeps running.
    second = Monitor("usb")
    ok, detail = refused_quietly(second, "open file error")
    check(ok, f"a second status-monitor-usb exits 0 at once with 'open file error' ({detail})")
    check(first.alive(), "the first copy keeps running")

    # The network monitor has its own lock file and runs beside it.
    net = Monitor("net")
    check(holds_lock(net, "net"), "status-monitor-net runs beside status-monitor-usb (tmp/lockfile_n)")
    net_again = Monitor("net")
    ok, detail = refused_quietly(net_again, "open file error")
    check(ok, f"a second status-monitor-net exits 0 at once ({detail})")

    if other_user:
        # Another user's copy finds the lock of the first user's copy.
        theirs = Monitor("usb", as_nobody=True)
        ok, detail = refused_quietly(theirs, "open file error")
        check(ok, f"another user's copy exits 0 with 'open file error' ({detail})")

    # A killed copy leaves its file behind, but no lock.
    first.stop(signal.SIGKILL)
    net.stop(signal.SIGKILL)
    check(os.path.exists(LOCK["usb"]), "the lock file outlives the killed copy")
    again = Monitor("usb")
    check(holds_lock(again, "usb"), "a new copy starts although the old lock file is still there")
    again.stop()

    if other_user:
        # A lock file this user may not write: the open fails.
        clean_locks()
        with open(LOCK["usb"], "w"):
            pass
        os.chmod(LOCK["usb"], 0o644)
        blocked = Monitor("usb", as_nobody=True)
        ok, detail = refused_quietly(blocked, "open lockfile")
        check(ok, f"an unwritable lock file gives 'open lockfile' and exit 0 ({detail})")
        check(stat.S_IMODE(os.stat(LOCK["usb"]).st_mode) == 0o644, "the foreign lock file keeps its mode")

    # The opening sequence: an existing file is opened without O_CREAT (which
    # fs.protected_regular refuses on another user's file in a sticky folder),
    # a missing one is created exclusively.
    for case, exists, expected in (
            ("existing lock file", True, [({"O_WRONLY", "O_NOFOLLOW"}, {"O_CREAT"}, True, None)]),
            ("missing lock file", False, [({"O_WRONLY", "O_NOFOLLOW"}, {"O_CREAT"}, False, "ENOENT"),
                                          ({"O_WRONLY", "O_NOFOLLOW", "O_CREAT", "O_EXCL"}, set(), True, None)])):
        clean_locks()
        if exists:
            with open(LOCK["usb"], "w"):
                pass
            os.chmod(LOCK["usb"], 0o777)
        opens = traced_lock_opens("usb")
        ok = len(opens) == len(expected) and all(
            has <= flags and not (lacks & flags) and (result >= 0) == succeeds and err == errno_name
            for (flags, result, err), (has, lacks, succeeds, errno_name) in zip(opens, expected))
        check(ok, f"{case}: opened as expected ({opens})")

    # The real case: a stale lock file of another user in a sticky folder
    # open to all, where the kernel refuses O_CREAT opens of others' files.
    protected = int(open("/proc/sys/fs/protected_regular").read().strip() or 0)
    if other_user and protected >= 1:
        clean_locks()
        mode_before = stat.S_IMODE(os.stat(lockdir).st_mode)
        os.chmod(lockdir, 0o1777)
        try:
            stale = Monitor("usb", as_nobody=True)
            check(holds_lock(stale, "usb"), "another user's copy takes the lock (and owns the file)")
            stale.stop(signal.SIGKILL)
            mine = Monitor("usb")
            check(holds_lock(mine, "usb"), f"fs.protected_regular={protected}: this user starts over the other "
                                           "user's stale lock file")
            mine.stop()
        finally:
            os.chmod(lockdir, mode_before)
    else:
        print(f"note: fs.protected_regular is {protected} here: the two-user case of a stale lock file "
              "in a sticky folder is left to machines that set it")

    # A symbolic link at the lock path is not followed.
    clean_locks()
    target = os.path.join(work, "victim")
    with open(target, "w") as f:
        f.write("keep")
    os.chmod(target, 0o600)
    os.symlink(target, LOCK["usb"])
    linked = Monitor("usb")
    ok, detail = refused_quietly(linked, "open lockfile")
    check(ok, f"a symbolic link at the lock path gives 'open lockfile' and exit 0 ({detail})")
    check(stat.S_IMODE(os.stat(target).st_mode) == 0o600 and open(target).read() == "keep",
          "the link's target is left alone")
finally:
    for m in running:
        if m.alive():
            m.stop(signal.SIGKILL)
    clean_locks()
    subprocess.run(["rm", "-rf", work])

if not failures and not other_user:
    print("SKIP: the cases for a second user need root and a 'nobody' who can run the programs")
    sys.exit(77)
print(f"{'all passed' if not failures else str(len(failures)) + ' failed'}")
sys.exit(1 if failures else 0)
