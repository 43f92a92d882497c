#!/usr/bin/env python3
"""Runs the real filter binary as cupsd would, without a printer behind it
(no back channel, no side channel): the cases that need no answer from the
printer. The whole job through the socket backend is the rig's business."""

import argparse
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time

TRAILER = b"\x1b%-12345X@PJL EOJ\n\x1b%-12345X"
QUERY = b"LockPrinter?"
BAD_PIN = "输入数字密码无效，请在电脑端打印队列中取消任务，并重新设置四位密码，重新打印"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


class Filter:
    """One filter process with stdout and stderr captured in files."""

    def __init__(self, args, argv, options=None, env_extra=None, umask=0o077):
        self.tmp = tempfile.TemporaryDirectory(prefix="krvf")
        self.out_path = os.path.join(self.tmp.name, "out")
        self.err_path = os.path.join(self.tmp.name, "err")
        env = dict(os.environ)
        env["PPD"] = args.ppd
        # cupsCancelJob must never reach a real scheduler.
        env["CUPS_SERVER"] = os.path.join(self.tmp.name, "no-scheduler.sock")
        env.update(env_extra or {})
        full = list(argv) + ([options] if options is not None else [])
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            # argv[0] is the queue name, as cupsd passes it.
            self.proc = subprocess.Popen(
                full, executable=args.filter, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                env=env, close_fds=True, preexec_fn=lambda: os.umask(umask))

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def wait_for(self, text, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.stderr():
                return True
            if self.proc.poll() is not None:
                return text in self.stderr()
            time.sleep(0.05)
        return False

    def finish(self, timeout=15.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.tmp.cleanup()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def case_usage(args, paths):
    for argv in (["KRV610MX"], ["KRV610MX", "1", "u", "t"]):
        f = Filter(args, argv)
        try:
            rc = f.finish()
            check(rc == 1, "usage: exit status 1 with %d arguments, got %r" % (len(argv), rc))
            check("Usage: KRV610MX job-id user title copies options [file]" in f.stderr(),
                  "usage line on stderr: %r" % f.stderr())
            check(f.stdout() == b"", "usage: nothing on stdout")
        finally:
            f.close()


def case_invalid_pin(args, paths):
    log_before = read(paths["log"]) if os.path.exists(paths["log"]) else None
    info_before = read(paths["info"]) if os.path.exists(paths["info"]) else None
    if paths["state"]:
        remove(paths["state"])
    f = Filter(args, [paths["queue"], "21", "bob", "doc", "1"], "Passwd1=1 Passwd2=2")
    try:
        check(f.wait_for("STATE: +" + BAD_PIN + "\n"), "invalid PIN: STATE + line, got %r" % f.stderr())
        time.sleep(0.3)
        check(f.proc.poll() is None, "invalid PIN: the filter waits before it ends")
        check(f.stdout() == b"", "invalid PIN: nothing sent to the printer")
        if paths["state"]:
            check(read(paths["state"]) == b"CODE=99999", "invalid PIN: printerState holds CODE=99999")
            check(mode(paths["state"]) == 0o644, "printerState mode 0644 under umask 077: %o" % mode(paths["state"]))
        log_after = read(paths["log"]) if os.path.exists(paths["log"]) else None
        info_after = read(paths["info"]) if os.path.exists(paths["info"]) else None
        check(log_after == log_before, "invalid PIN: print_log unchanged")
        check(info_after == info_before, "invalid PIN: printerInfo unchanged")
    finally:
        f.proc.send_signal(signal.SIGKILL)
        f.close()


def case_cancel_in_lock_wait(args, paths):
    """A job cancelled while the printer does not answer: the trailer goes out
    once however many signals arrive, the records are closed, exit 0."""
    for p in (paths["log"], paths["info"]):
        remove(p)
    if paths["state"]:
        remove(paths["state"])
    spool = os.path.join(paths["root"], "var/spool/cups/d12345678-001")
    with open(spool, "w") as s:
        s.write("%!PS-Adobe-3.0\n%%Pages: (atend)\n/#copies 2 def\n%%Trailer\n%%Pages: 3\n%%EOF\n")
    sig = signal.SIGINT if args.build == "net" else signal.SIGTERM
    f = Filter(args, [paths["queue"], "12345678", "carol", "quarterly\nreport", "1"],
               "Duplex=DuplexTumble Resolution=1200dpi")
    try:
        check(f.wait_for("INFO:正在连接打印机，请稍后\n"), "lock wait: connecting message, got %r" % f.stderr())
        for _ in range(3):
            f.proc.send_signal(sig)
            time.sleep(0.01)
        rc = f.finish()
        check(rc == 0, "cancel: exit status 0, got %r" % rc)
        out = f.stdout()
        check(out.endswith(TRAILER) and out.count(TRAILER) == 1, "cancel: the trailer exactly once at the end")
        body = out[: len(out) - len(TRAILER)]
        check(len(body) > 0 and body == QUERY * (len(body) // len(QUERY)),
              "cancel: only lock queries before the trailer: %r" % body[:60])
        err = f.stderr()
        check(err.count("DEBUG:[VESK-KRV610MX]cancel job=%d;\n" % sig) == 1, "cancel: one cancel line for %d" % sig)
        check(("STATE: -" + BAD_PIN + "\nINFO:空闲\n") in err, "cancel: STATE - and INFO:空闲")
        check("psfilepth for get Page Count= %s\n" % spool in err, "spool path of an 8-digit job")
        log = read(paths["log"]).decode()
        check(log.endswith("\n打印任务被用户取消\n"), "cancel line closes print_log")
        check("用户名：carol\n文件名：quarterly report\n打印份数：2\n文档页数：3\n" in log,
              "print_log entry with counts from the spool file: %r" % log)
        check("duplex:短边翻转\n" in log, "print_log duplex line")
        check(read(paths["info"]) == b"resolution:1200dpi;\npapersize:A4;\ninputslot:AUTO;\nmediatype:PLAIN;\n"
              b"duplex:DuplexTumble;\n", "printerInfo contents")
        check(mode(paths["info"]) == 0o644, "printerInfo mode 0644 under umask 077: %o" % mode(paths["info"]))
        check(mode(paths["log"]) == 0o640, "print_log mode 0640 under umask 077: %o" % mode(paths["log"]))
        if paths["state"]:
            check(read(paths["state"]) == b"CODE=10001", "printerState holds CODE=10001 after cancel")
    finally:
        f.close()
        remove(spool)


def case_record_links_not_followed(args, paths):
    with tempfile.TemporaryDirectory(prefix="krvl") as tmp:
        target = os.path.join(tmp, "target")
        with open(target, "w") as t:
            t.write("untouched")
        remove(paths["info"])
        os.symlink(target, paths["info"])
        f = Filter(args, [paths["queue"], "5", "dave", "doc", "1"], "")
        try:
            check(f.wait_for("INFO:正在连接打印机，请稍后\n"), "link case reaches the lock wait")
            f.proc.send_signal(signal.SIGTERM)
            check(f.finish() == 0, "link case exits 0")
            check(read(target) == b"untouched", "printerInfo link not followed")
            check(f.stderr().count("DEBUG:[VESK-KRV610MX]open file error %s\n" % paths["info"]) == 8,
                  "eight failed openings reported")
        finally:
            f.close()
            remove(paths["info"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--filter", required=True)
    ap.add_argument("--build", choices=("usb", "net"), required=True)
    ap.add_argument("--ppd", required=True)
    ap.add_argument("--root", default="")
    args = ap.parse_args()
    if not args.root:
        print("SKIP: the filter was built for the real system paths (KRV_ROOT empty)")
        return 77
    folder = "KRV610MX_net" if args.build == "net" else "KRV610MX"
    base = os.path.join(args.root, "opt/vesk/Printers", folder)
    if not os.path.isdir(os.path.join(base, "config")) or not os.path.isdir(os.path.join(args.root, "var/spool/cups")):
        print("SKIP: test root not created (build krv_testroot)")
        return 77
    paths = {
        "root": args.root,
        "queue": "KRV610MX-net" if args.build == "net" else "KRV610MX",
        "info": os.path.join(base, "config/printerInfo"),
        "log": os.path.join(base, "print_log"),
        "state": None if args.build == "net" else os.path.join(base, "config/printerState"),
    }
    for case in (case_usage, case_invalid_pin, case_cancel_in_lock_wait, case_record_links_not_followed):
        print("--", case.__name__, flush=True)
        case(args, paths)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
