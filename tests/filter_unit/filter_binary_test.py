#!/usr/bin/env python3
"""Runs the real filter binary as cupsd would, without a printer behind it
(no back channel, no side channel): the cases that need no answer from the
printer. The whole job through the socket backend is the rig's business; a
few timing cases that the real backend cannot stage use a small stand-in for
its two channels (FakeBackend)."""

import argparse
import fcntl
import itertools
import os
import select
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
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
        # The state query after a cancel must never reach a real scheduler.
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

    def wait_for(self, text, timeout=15.0, count=1):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.stderr().count(text) >= count:
                return True
            if self.proc.poll() is not None:
                return self.stderr().count(text) >= count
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


def state_failure(path):
    return "[VESK-KRV610MX] DEBUG:Can not Open Debug File=%s!!! errno=21\n" % path


class UnopenableState:
    """printerState as a folder: every opening fails (EISDIR)."""

    def __init__(self, paths):
        self.path = paths["state"]
        if self.path:
            remove(self.path)
            os.mkdir(self.path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.path:
            os.rmdir(self.path)


def case_invalid_pin(args, paths):
    for unopenable in (False, True):
        log_before = read(paths["log"]) if os.path.exists(paths["log"]) else None
        info_before = read(paths["info"]) if os.path.exists(paths["info"]) else None
        if paths["state"]:
            remove(paths["state"])
            if unopenable:
                os.mkdir(paths["state"])
        f = Filter(args, [paths["queue"], "21", "bob", "doc", "1"], "Passwd1=1 Passwd2=2")
        try:
            check(f.wait_for("STATE: +" + BAD_PIN + "\n"), "invalid PIN: STATE + line, got %r" % f.stderr())
            time.sleep(0.3)
            check(f.proc.poll() is None, "invalid PIN: the filter waits before it ends")
            check(f.stdout() == b"", "invalid PIN: nothing sent to the printer")
            if paths["state"] and unopenable:
                check(f.stderr().count(state_failure(paths["state"])) == 8,
                      "invalid PIN: eight attempts at an unopenable printerState: %r" % f.stderr())
            elif paths["state"]:
                check(read(paths["state"]) == b"CODE=99999", "invalid PIN: printerState holds CODE=99999")
                check(mode(paths["state"]) == 0o644,
                      "printerState mode 0644 under umask 077: %o" % mode(paths["state"]))
            log_after = read(paths["log"]) if os.path.exists(paths["log"]) else None
            info_after = read(paths["info"]) if os.path.exists(paths["info"]) else None
            check(log_after == log_before, "invalid PIN: print_log unchanged")
            check(info_after == info_before, "invalid PIN: printerInfo unchanged")
        finally:
            f.proc.send_signal(signal.SIGKILL)
            f.close()
            if paths["state"] and unopenable:
                os.rmdir(paths["state"])


def case_cancel_in_lock_wait(args, paths):
    """A job cancelled while the printer does not answer: the trailer goes out
    once however many signals arrive, the records are closed, exit 0."""
    for p in (paths["log"], paths["info"]):
        remove(p)
    if paths["state"]:
        remove(paths["state"])
    # The spool folder is shared by both builds' tests: a job number of each build's own.
    job = "22345678" if args.build == "net" else "12345678"
    spool = os.path.join(paths["root"], "var/spool/cups/d%s-001" % job)
    with open(spool, "w") as s:
        s.write("%!PS-Adobe-3.0\n%%Pages: (atend)\n/#copies 2 def\n%%Trailer\n%%Pages: 3\n%%EOF\n")
    sig = signal.SIGINT if args.build == "net" else signal.SIGTERM
    stage = {"passes": 0}

    def on_drain(backend, index, new, answer):
        if new == len(QUERY):
            # A query: the printer answers with no valid code.
            stage["passes"] += 1
            os.write(backend.back_w, b"E=E=")
            if stage["passes"] == 3:
                for _ in range(3):
                    backend.proc.send_signal(sig)
                    time.sleep(0.01)
        answer()

    b = FakeBackend(args, [paths["queue"], job, "carol", "quarterly\nreport", "1"],
                    "Duplex=DuplexTumble Resolution=1200dpi", on_drain, first_reply=b"")
    try:
        rc = b.run()
        err = b.stderr()
        check(err.count("INFO:正在连接打印机，请稍后\n") == 2, "lock wait: connecting message a pass: %r" % err)
        check(rc == 0, "cancel: exit status 0, got %r" % rc)
        out = bytes(b.out)
        check(out.endswith(TRAILER) and out.count(TRAILER) == 1, "cancel: the trailer exactly once at the end")
        body = out[: len(out) - len(TRAILER)]
        check(body == QUERY * 3, "cancel: only the three lock queries before the trailer: %r" % body[:60])
        check(err.count("DEBUG:[VESK-KRV610MX]cancel job=%d;\n" % sig) == 1, "cancel: one cancel line for %d" % sig)
        check(("STATE: -" + BAD_PIN + "\nINFO:空闲\n") in err, "cancel: STATE - and INFO:空闲")
        check("psfilepth for get Page Count= %s\n" % spool in err, "spool path of an 8-digit job")
        log = read(paths["log"]).decode()
        check(log.endswith("\n打印任务被用户取消\n"), "cancel line closes print_log")
        check("the job's state is not known (no connection to the scheduler at %s" % b.env["CUPS_SERVER"] in err,
              "cancel: no scheduler to ask, so logged as cancelled and said so: %r" % err[-400:])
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
        b.close()
        remove(spool)


def case_record_links_not_followed(args, paths):
    """Also a job without back or side channel (as under cupsfilter): the lock
    query cannot be answered, so the filter says so once and prints."""
    with tempfile.TemporaryDirectory(prefix="krvl") as tmp:
        target = os.path.join(tmp, "target")
        with open(target, "w") as t:
            t.write("untouched")
        remove(paths["info"])
        os.symlink(target, paths["info"])
        f = Filter(args, [paths["queue"], "5", "dave", "doc", "1"], "")
        try:
            check(f.finish() == 0, "link case exits 0")
            check(read(target) == b"untouched", "printerInfo link not followed")
            check(f.stderr().count("DEBUG:[VESK-KRV610MX]open file error %s\n" % paths["info"]) == 8,
                  "eight failed openings reported")
            check(f.stderr().count("no back channel") == 1, "no back channel: said once: %r" % f.stderr())
            out = f.stdout()
            check(out.startswith(QUERY + b"\x1b%-12345X@PJL") and out.endswith(TRAILER),
                  "no back channel: query, header, pages, trailer: %r" % out[:40])
        finally:
            f.close()
            remove(paths["info"])


TINY_PS = b"%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\n" \
    b"/Helvetica findfont 24 scalefont setfont 72 720 moveto (KRV610MX) show showpage\n%%EOF\n"
SC_DRAIN, SC_OK = 2, 1
CHUNK = 262144
STATUS_MESSAGE = b"@PJL USTATUS DEVICE\r\nCODE=10001\r\n"


# ppoll's system call number, by machine.
PPOLL = {"x86_64": 271, "aarch64": 73}
WAIT_LIMIT = 10.0


def in_wait_for_room(pid):
    """Whether the process sits in ppoll on its standard output alone, waiting
    for room (its system call and the pollfd it passed, from /proc)."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
        if fields[0] != str(PPOLL[os.uname().machine]) or int(fields[2], 16) != 1:
            return False
        with open("/proc/%d/mem" % pid, "rb") as mem:
            mem.seek(int(fields[1], 16))
            fd, events, _ = struct.unpack("ihh", mem.read(8))
        return fd == 1 and events & select.POLLOUT != 0
    except (OSError, ValueError, IndexError):
        return False


def signal_pending(pid, sig):
    """Whether sig is still pending for the process (sent, not yet taken)."""
    with open("/proc/%d/status" % pid) as f:
        masks = [int(line.split()[1], 16) for line in f if line.startswith(("SigPnd:", "ShdPnd:"))]
    return any(mask & (1 << (sig - 1)) for mask in masks)


def comes_true(proc, condition, timeout):
    """Whether condition() comes true within timeout seconds while proc runs."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline or proc.poll() is not None:
            return False
        time.sleep(0.01)
    return True


def waits_for_room(proc, timeout=WAIT_LIMIT):
    """Whether the filter comes to wait for room on the printer stream within timeout seconds."""
    return comes_true(proc, lambda: in_wait_for_room(proc.pid), timeout)


def signal_taken(proc, sig, timeout=WAIT_LIMIT):
    """Whether the filter takes a signal sent to it within timeout seconds."""
    return comes_true(proc, lambda: not signal_pending(proc.pid, sig), timeout)


class FakeBackend:
    """The backend's side of a filter job: the back channel (fd 3, holding
    first_reply for the lock query), the side channel (fd 4) and a one-page
    pipe as the printer stream. Every drain request goes to
    on_drain(backend, index, new_bytes, answer), which answers it with
    answer(status) or leaves it unanswered."""

    def __init__(self, args, argv, options, on_drain, document=TINY_PS, first_reply=b"CODE=1", file_arg=None,
                 env_extra=None):
        self.tmp = tempfile.TemporaryDirectory(prefix="krvb")
        self.err_path = os.path.join(self.tmp.name, "err")
        self.on_drain = on_drain
        self.out = bytearray()
        self.drains = 0
        self.stuck = False  # set: the printer stream is no longer read
        back_r, self.back_w = os.pipe()
        side_filter, self.side = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        self.out_r, self.out_w = os.pipe()
        fcntl.fcntl(self.out_w, fcntl.F_SETPIPE_SZ, 4096)
        os.set_blocking(self.out_r, False)
        # Out of the way of 3 and 4 so that the child's dup2 cannot clobber them.
        hi_back = fcntl.fcntl(back_r, fcntl.F_DUPFD_CLOEXEC, 10)
        hi_side = fcntl.fcntl(side_filter.fileno(), fcntl.F_DUPFD_CLOEXEC, 10)

        def channels():
            os.dup2(hi_back, 3)
            os.dup2(hi_side, 4)

        doc = os.path.join(self.tmp.name, "doc.ps")
        with open(doc, "wb") as d:
            d.write(document)
        env = dict(os.environ, PPD=args.ppd, CUPS_SERVER=os.path.join(self.tmp.name, "no-scheduler.sock"))
        env.update(env_extra or {})
        self.env = env
        os.write(self.back_w, first_reply)
        with open(doc, "rb") as stdin, open(self.err_path, "wb") as err:
            full = list(argv) + [options] + ([file_arg] if file_arg else [])
            self.proc = subprocess.Popen(full, executable=args.filter, stdin=stdin,
                                         stdout=self.out_w, stderr=err, env=env, close_fds=False,
                                         preexec_fn=channels, umask=0o077)
        for fd in (back_r, hi_back, hi_side):
            os.close(fd)
        side_filter.close()

    def read_out(self):
        while True:
            try:
                chunk = os.read(self.out_r, 65536)
            except BlockingIOError:
                return
            if not chunk:
                return
            self.out += chunk

    def back_channel_read(self, timeout=5.0):
        """Waits until the filter has read everything sent on the back channel."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if struct.unpack("i", fcntl.ioctl(self.back_w, termios.FIONREAD, b"\0\0\0\0"))[0] == 0:
                return True
            time.sleep(0.01)
        return False

    def fill_pipe(self):
        """Fills the printer stream's pipe with the backend's own bytes."""
        os.set_blocking(self.out_w, False)
        junk = 0
        for piece in (4096, 1):
            while True:
                try:
                    junk += os.write(self.out_w, b"J" * piece)
                except BlockingIOError:
                    break
        return junk

    def run(self, timeout=60.0):
        deadline = time.monotonic() + timeout
        last = 0
        while self.proc.poll() is None and time.monotonic() < deadline:
            ready, _, _ = select.select(([] if self.stuck else [self.out_r]) + [self.side], [], [], 0.1)
            if self.out_r in ready:
                self.read_out()
            if self.side in ready:
                try:
                    request = self.side.recv(4)
                except ConnectionResetError:
                    # The filter ended with a request unread: its side of the socket is gone.
                    request = b""
                if len(request) < 4:
                    continue
                self.read_out()  # everything written before the request
                self.drains += 1
                new, last = len(self.out) - last, len(self.out)
                self.on_drain(self, self.drains, new,
                              lambda status=SC_OK: self.side.sendall(bytes([SC_DRAIN, status, 0, 0])))
        if self.proc.poll() is None:
            self.proc.kill()
        rc = self.proc.wait()
        self.read_out()
        return rc

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.back_w, self.out_r, self.out_w):
            os.close(fd)
        self.side.close()
        self.tmp.cleanup()


def case_cancel_while_trailer_waits(args, paths):
    """The printer stream is full when the trailer is due and the job is
    cancelled then: the trailer still goes out, once, before the cancellation.
    USB build: the printer's status message that comes while streaming is
    relayed with 4 attempts, the other state writes with 8."""
    stage = {"junk": 0, "relayed": False}

    def on_drain(backend, index, new, answer):
        if paths["state"] and not stage["relayed"] and new > len(QUERY):
            # The first chunk's drain request: the printer speaks up.
            os.write(backend.back_w, STATUS_MESSAGE)
            stage["relayed"] = True
        if new == 0 and not stage["junk"] and len(backend.out) > len(QUERY):
            # The drain request after the last chunk; the trailer comes next.
            stage["junk"] = backend.fill_pipe()
            answer()
            check(waits_for_room(backend.proc), "trailer case: the filter waits for room for the trailer")
            backend.proc.send_signal(signal.SIGTERM)
            check(signal_taken(backend.proc, signal.SIGTERM) and waits_for_room(backend.proc),
                  "trailer case: the cancel is taken and the trailer still waits for room")
            return
        answer()

    with UnopenableState(paths):
        b = FakeBackend(args, [paths["queue"], "41", "fay", "doc", "1"], "Resolution=300dpi", on_drain)
        try:
            rc = b.run()
            err = b.stderr()
            check(rc == 0, "trailer case: exit 0, got %r" % rc)
            check(stage["junk"] > 0, "trailer case: the drain request after the last chunk came")
            out = bytes(b.out)
            check(out.endswith(b"J" * stage["junk"] + TRAILER) and out.count(TRAILER) == 1,
                  "trailer case: the trailer once, after the full pipe drained: %r" % out[-40:])
            check(err.count("DEBUG:[VESK-KRV610MX]cancel job=15;\n") == 1, "trailer case: the signal is taken")
            check(read(paths["log"]).decode().endswith("\n打印任务被用户取消\n"), "trailer case: cancel line")
            if paths["state"]:
                before, _, rest = err.partition("INFO:打印机正在打印\n")
                streaming, _, after = rest.partition("DEBUG:[VESK-KRV610MX]cancel job=15;\n")
                fail = state_failure(paths["state"])
                check(stage["relayed"], "relay case: a status message was sent")
                check([before.count(fail), streaming.count(fail), after.count(fail)] == [8, 4, 8],
                      "printerState attempts: 8 for CODE=10023, 4 for the relay, 8 for CODE=10001: %r" %
                      [before.count(fail), streaming.count(fail), after.count(fail)])
        finally:
            b.close()


def case_cancel_with_stream_that_takes_nothing(args, paths):
    """The backend stops reading the printer stream and the job is cancelled:
    the trailer is given up after 3 s with a DEBUG line, the records are
    closed and the filter ends, long before cupsd would kill it."""
    seen = {}

    def on_drain(backend, index, new, answer):
        if "term" not in seen and new > len(QUERY):
            backend.stuck = True
            backend.fill_pipe()
            answer()
            check(waits_for_room(backend.proc), "stuck stream: the filter waits for room for the next chunk")
            backend.proc.send_signal(signal.SIGTERM)
            seen["term"] = time.monotonic()
            return
        answer()

    b = FakeBackend(args, [paths["queue"], "43", "gus", "doc", "1"], "Resolution=300dpi", on_drain,
                    document=noise_document(20))
    try:
        rc = b.run(timeout=40.0)
        took = time.monotonic() - seen.get("term", time.monotonic())
        err = b.stderr()
        check(rc == 0, "stuck stream: exit 0, got %r" % rc)
        check("term" in seen, "stuck stream: the first chunk came")
        check(2.9 <= took < 10, "stuck stream: ended %.2f s after the cancel" % took)
        check(err.count("the printer stream took no trailer within 3 s, given up\n") == 1,
              "stuck stream: the trailer given up, said once: %r" % err[-600:])
        check(not bytes(b.out).endswith(TRAILER), "stuck stream: no trailer")
        check(read(paths["log"]).decode().endswith("\n打印任务被用户取消\n"),
              "stuck stream: cancel line")
    finally:
        b.close()


def case_lock_retry_and_normal_end(args, paths):
    """A reply of 3 bytes or fewer makes the filter read again without a new
    query, after a drain request in the USB build only; the job then ends
    normally, and the drain request after the trailer waits 3 s (USB) or
    5 s (network) for an answer that never comes. The job file named in
    argv[6] cannot be opened: the document comes on standard input."""
    seen = {"lock_drains": None, "trailer_at": None}

    def on_drain(backend, index, new, answer):
        if index == 1:
            answer()
            check(backend.back_channel_read(), "lock retry: the short reply is read")
            os.write(backend.back_w, b"CODE=1")
            return
        if seen["lock_drains"] is None and new > len(QUERY):
            seen["lock_drains"] = index - 1
        if backend.out.endswith(TRAILER):
            seen["trailer_at"] = time.monotonic()
            return  # no answer: the filter's time limit ends the wait
        answer()

    remove(paths["log"])
    b = FakeBackend(args, [paths["queue"], "61", "hal", "doc", "1"], "Resolution=300dpi", on_drain,
                    first_reply=b"E=", file_arg="/nonexistent/d00061-001")
    try:
        rc = b.run()
        ended = time.monotonic()
        err = b.stderr()
        check(rc == 0, "normal end: exit 0, got %r" % rc)
        check(seen["lock_drains"] == (1 if args.build == "net" else 2),
              "lock retry: drain requests before the pages: %r" % seen["lock_drains"])
        out = bytes(b.out)
        check(out.startswith(QUERY + b"\x1b%-12345X@PJL SET RENDERMODE=GRAYSCALE\n") and out.count(QUERY) == 1,
              "lock retry: one query, then the header: %r" % out[:40])
        check(out.endswith(TRAILER) and out.count(TRAILER) == 1, "normal end: the trailer once at the end")
        check(b"@PJL ENTER LANGUAGE" in out, "normal end: the renderer's page data from standard input")
        check("cannot open the job file /nonexistent/d00061-001, errno=2" in err, "job file: said why not")
        check(err.endswith("STATE: -" + BAD_PIN + "\nINFO:空闲\n"), "normal end: STATE - and INFO:空闲 last")
        check(read(paths["log"]).decode().endswith("\n打印任务完成\n"), "normal end: done line in print_log")
        if paths["state"]:
            check(read(paths["state"]) == b"CODE=10001", "normal end: printerState CODE=10001")
        if seen["trailer_at"] is None:
            check(False, "normal end: a drain request after the trailer")
        else:
            waited = ended - seen["trailer_at"]
            low, high = (4.9, 7.5) if args.build == "net" else (2.9, 4.9)
            check(low <= waited < high, "drain after the trailer: waited %.2f s" % waited)
    finally:
        b.close()


def noise_document(pages):
    """About 160 KB of page data a page at 300 dpi: 40 pages make 25 chunks."""
    ps = ("%!PS-Adobe-3.0\n%%Pages: {0}\n%%EndComments\n/seed 12345 def\n"
          "/rnd {{ /seed seed 1103515245 mul 12345 add 2147483647 and def seed -16 bitshift 255 and }} def\n"
          "/noise 400 400 mul string def 0 1 noise length 1 sub {{ noise exch rnd put }} for\n"
          "/np {{ gsave 36 36 translate 520 760 scale 400 400 8 [400 0 0 400 0 0] {{noise}} image grestore "
          "showpage }} def\n").format(pages)
    for i in range(1, pages + 1):
        ps += "%%Page: {0} {0}\nnp\n".format(i)
    return (ps + "%%EOF\n").encode()


def case_drain_failures(args, paths):
    """Drain statuses while streaming: OK resets the count; timeout and no
    response count, I/O error only in the network build; the 11th counted
    failure ends the job as a printer failure (exit 1, so that the queue's
    error policy decides), never as a cancel. TIMEOUT 3, NO_RESPONSE 4,
    IO_ERROR 2, BAD_MESSAGE 5."""
    answers = [3] * 5 + [SC_OK] + [3, 4] * 5 + [2, 5, 3]
    cancel_at = 17 if args.build == "net" else 19  # chunk drains, counted from 1
    sent = []
    written = []  # bytes written before each chunk's drain request

    def on_drain(backend, index, new, answer):
        if index == 1 or new == 0 or backend.out.endswith(TRAILER) or len(sent) == len(answers):
            answer()  # the lock query's, the ones after the pages or the trailer, spare chunks
            return
        written.append(new)
        sent.append(answers[len(sent)])
        answer(sent[-1])

    b = FakeBackend(args, [paths["queue"], "51", "gus", "doc", "1"], "Resolution=300dpi", on_drain,
                    noise_document(40))
    try:
        rc = b.run()
        err = b.stderr()
        check(rc == 1, "drain case: exit 1, got %r" % rc)
        check(len(sent) == cancel_at, "drain case: ended at chunk %d, got %d" % (cancel_at, len(sent)))
        check("cancel job=" not in err, "drain case: not a cancel")
        check(err.endswith("ERROR:打印机没有响应\n"), "drain case: the ERROR line last: %r" % err[-200:])
        statuses = [int(l.rsplit(" ", 1)[1]) for l in err.splitlines()
                    if l.startswith("[VESK-KRV610MX] DEBUG: send to printer  status = ")]
        errors = [int(l.rsplit(" ", 1)[1]) for l in err.splitlines()
                  if l.startswith("[VESK-KRV610MX] DEBUG: send to printer error status = ")]
        check(statuses == sent, "drain case: one status line a chunk: %r" % statuses)
        out = bytes(b.out)
        header = out.find(b"@PJL ENTER LANGUAGE") - len(QUERY)
        check(header > 0 and written == [header + CHUNK] + [CHUNK] * (len(written) - 1),
              "drain case: a drain request after every full chunk: %r" % written)
        check(errors == [x for x in sent if x != SC_OK], "drain case: error lines: %r" % errors)
        data_lines = err.count("[VESK-KRV610MX] DEBUG: data = ")
        check(data_lines == (0 if args.build == "net" else len(sent)), "drain case: data lines: %d" % data_lines)
        check(out.endswith(TRAILER) and out.count(TRAILER) == 1, "drain case: the trailer once at the end")
        check(read(paths["log"]).decode().endswith("\n打印任务中断：打印机没有响应\n"), "drain case: closing line")
        if paths["state"]:
            check(read(paths["state"]) == b"CODE=10001", "drain case: printerState CODE=10001")
    finally:
        b.close()


def case_relay_data_line(args, paths):
    """USB build: a printer message with line breaks goes to printerState as
    the printer sent it, and onto one DEBUG line with its control bytes
    blanked, so that it cannot forge the lines cupsd acts on."""
    if not paths["state"]:
        return
    message = b"@PJL USTATUS DEVICE\r\nCODE=10001\r\nSTATE: +media-empty-error\nATTR: marker-levels=0\r\n"
    seen = {"state": None}

    def on_drain(backend, index, new, answer):
        if index == 2:
            os.write(backend.back_w, message)  # read after the first chunk's drain request
        elif index == 3:
            seen["state"] = read(paths["state"])
        answer()

    b = FakeBackend(args, [paths["queue"], "71", "ivy", "doc", "1"], "Resolution=300dpi", on_drain,
                    noise_document(3))
    try:
        rc = b.run()
        err = b.stderr()
        check(rc == 0, "relay case: exit 0, got %r" % rc)
        check(seen["state"] == message, "relay case: printerState holds the message as sent: %r" % seen["state"])
        blanked = message.decode().replace("\r", " ").replace("\n", " ")
        check(("[VESK-KRV610MX] DEBUG: data = %s\n" % blanked) in err,
              "relay case: the message on one DEBUG line: %r" % err)
        forged = [l for l in err.splitlines() if l.startswith(("STATE: +media", "ATTR:", "CODE="))]
        check(forged == [], "relay case: no line of the printer's own: %r" % forged)
    finally:
        b.close()


class TricklingServer:
    """A scheduler that never finishes its answer: it accepts, then sends one
    byte every 100 ms (an HTTP status line that never ends, or bytes that are
    no TLS handshake) for as long as the client stays."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.accepted = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.accepted += 1
            threading.Thread(target=self._trickle, args=(client,), daemon=True).start()

    def _trickle(self, client):
        try:
            for c in itertools.cycle(b"HTTP/1.1 200 OK\r\nX-Slow: "):
                client.send(bytes([c]))
                time.sleep(0.1)
        except OSError:
            client.close()

    def close(self):
        self.listener.close()


def case_trickling_scheduler(args, paths):
    """After a SIGTERM the filter asks the scheduler what became of the job,
    within 2.5 s in all: a scheduler that answers a byte every 100 ms, plain
    or where a TLS handshake is due, does not stretch that."""
    sig = signal.SIGINT if args.build == "net" else signal.SIGTERM
    server = TricklingServer()
    try:
        for encryption in ("IfRequested", "Required"):
            stage = {"signalled": None}

            def on_drain(backend, index, new, answer):
                if new == len(QUERY) and stage["signalled"] is None:
                    os.write(backend.back_w, b"CODE=2")  # busy: the job waits
                    stage["signalled"] = time.monotonic()
                    backend.proc.send_signal(sig)
                answer()

            b = FakeBackend(args, [paths["queue"], "73", "dan", "doc", "1"], "", on_drain, first_reply=b"",
                            env_extra={"CUPS_SERVER": "127.0.0.1:%d" % server.port, "CUPS_ENCRYPTION": encryption})
            try:
                rc = b.run(timeout=30)
                took = time.monotonic() - stage["signalled"] if stage["signalled"] else None
                err = b.stderr()
                check(rc == 0, "trickling scheduler (%s): exit 0, got %r" % (encryption, rc))
                check(took is not None and took < 8.0,
                      "trickling scheduler (%s): the filter ended %s s after the signal" % (encryption, took))
                check("the job's state is not known (no answer from the scheduler within 2.5 s)" in err,
                      "trickling scheduler (%s): logged as cancelled and said why: %r" % (encryption, err[-300:]))
                check(bytes(b.out).endswith(TRAILER), "trickling scheduler (%s): the trailer" % encryption)
            finally:
                b.close()
        check(server.accepted >= 2, "trickling scheduler: it was asked (%d connections)" % server.accepted)
    finally:
        server.close()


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
    for case in (case_usage, case_invalid_pin, case_cancel_in_lock_wait, case_record_links_not_followed,
                 case_lock_retry_and_normal_end, case_cancel_while_trailer_waits,
                 case_cancel_with_stream_that_takes_nothing, case_drain_failures,
                 case_relay_data_line, case_trickling_scheduler):
        print("--", case.__name__, flush=True)
        case(args, paths)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
