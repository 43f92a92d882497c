#!/usr/bin/python3
"""Prints the package's sample document through CUPS into the simulated printer.

Started by tools/print-sample, which installs the missing packages first.
Builds what is missing (the test build in build/ with its test root, the
filters and the simulated printer), starts the simulated printer
and a private cupsd with the queues KRV610MX and KRV610MX-net, prints
tools/sample/sample.ps through each queue with a few print-dialog choices,
and tells per job what the printer received. Then it stops what it started.

  tools/print-sample            print both jobs, stop everything
  tools/print-sample --keep     leave the printer and the scheduler running
  tools/print-sample --stop     stop what an earlier --keep left running
"""

import argparse
import hashlib
import importlib.machinery
import json
import os
import shutil
import signal
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
pc = importlib.machinery.SourceFileLoader(
    "private_cupsd", os.path.join(TOP, "tools", "private-cupsd")).load_module()

SAMPLE = os.path.join(TOP, "tools", "sample", "sample.ps")
SAMPLE_PAGES = 4
TARGETS = ("pstopxl_610mx", "pstopxl_610mx_net", "krv_ppds", "krv-simprinter", "krv_testroot")
JOBS = (
    ("KRV610MX", "KRV610MX sample",
     ["PageSize=A4", "Resolution=600dpi", "Duplex=DuplexNoTumble", "TonerSaveMode=ON"]),
    ("KRV610MX-net", "KRV610MX-net sample",
     ["PageSize=B5", "Resolution=1200dpi", "InputSlot=TRAY1", "MediaType=THICK",
      "PrintDensity=1", "Sleep=5minutes"]),
)
MONITOR_PORT = 9100  # the printer port the network monitor talks to


def say(msg):
    print(msg, flush=True)


def run(args, what, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if r.returncode != 0:
        sys.stderr.write(r.stdout[-4000:])
        raise SystemExit("print-sample: %s failed (exit status %d)" % (what, r.returncode))
    return r.stdout


def build_what_is_missing(build):
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        say("configuring the test build in %s" % build)
        run(["cmake", "-S", TOP, "-B", build, "-DKRV_ROOT=" + os.path.join(build, "testroot")],
            "configuring")
    if not pc.krv_root_of(build):
        raise SystemExit("print-sample: %s is configured without KRV_ROOT; configure it with "
                         "-DKRV_ROOT=%s/testroot or use another --build" % (build, build))
    say("building %s" % ", ".join(TARGETS))
    args = ["cmake", "--build", build, "-j", str(os.cpu_count() or 2)]
    for t in TARGETS:
        args += ["--target", t]
    run(args, "building")


def reachable_build(build):
    """build/, or a build tree elsewhere when user lp cannot reach build/.

    Under a root scheduler the filters run as lp and use the test root of
    the build tree; a clone in a private folder (/root) keeps lp out of it.
    """
    if os.getuid() != 0:
        return build
    root = pc.krv_root_of(build) if os.path.exists(os.path.join(build, "CMakeCache.txt")) \
        else os.path.join(build, "testroot")
    uid, gids = pc.lp_ids()
    blocker = pc.reachable_as(root or build, uid, gids)
    if not blocker:
        return build
    alt = os.path.join("/var/tmp", "krv610mx-%s" % hashlib.sha1(TOP.encode()).hexdigest()[:10],
                       "build")
    say("user lp (the filters' user under a root scheduler) cannot enter %s; "
        "using the build tree %s" % (blocker, alt))
    os.makedirs(os.path.dirname(alt), exist_ok=True)
    os.chmod(os.path.dirname(alt), 0o755)
    return alt


def state_file(build):
    return os.path.join(build, "print-sample", "running.json")


def stop_kept(build):
    """Stops a printer and scheduler that an earlier --keep left running."""
    path = state_file(build)
    try:
        with open(path, encoding="utf-8") as f:
            state = json.load(f)
    except OSError:
        return False
    inst = pc.Instance(state["cupsd"])
    try:
        inst.load()
        inst.stop(remove=True)
    except pc.Failure:
        pass
    pid = state.get("printer_pid")
    if pid and pc.process_alive(pid, "krv-simprinter"):
        os.kill(pid, signal.SIGTERM)
        deadline = time.time() + 10
        while pc.process_alive(pid, "krv-simprinter") and time.time() < deadline:
            time.sleep(0.02)
    os.unlink(path)
    return True


def summary(queue, job, attrs, options, report, krv_root, scheduler_log):
    folder = "KRV610MX" if queue == "KRV610MX" else "KRV610MX_net"
    lines = ["%s: job %d %s" % (queue, job, attrs["job-state"]),
             "  options:         " + " ".join(options)]
    if report:
        verdict = "complete job" if report["complete"] else "INCOMPLETE: " + report["problem"]
        lines.append("  printer got:     %d pages, %s (lock queries %d, trailer %s)" % (
            report["pages"], verdict, report["lock_queries"], "yes" if report["trailer"] else "no"))
        header = report["header_lines"]
        names = [i for i, l in enumerate(header) if l.startswith("@PJL JOB NAME=")]
        settings = [l.replace("@PJL SET ", "").replace("@PJL ", "")
                    for l in header[names[0] + 1:]] if names else []
        hold = [l.replace("@PJL SET ", "") for l in header if l.startswith("@PJL SET HOLD")]
        lines.append("  PJL settings:    " + " ".join(hold + settings))
        lines.append("  stream:          %s (%d bytes)" % (
            report["stream"], os.path.getsize(report["stream"])))
    else:
        lines.append("  printer got:     nothing complete (%s)" % attrs.get(
            "job-printer-state-message", ""))
    lines.append("  job log:         " + os.path.join(krv_root, "opt/vesk/Printers", folder,
                                                     "print_log"))
    lines.append("  scheduler log:   " + scheduler_log)
    return "\n".join(lines)


def main(argv):
    p = argparse.ArgumentParser(prog="print-sample", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", help="test build tree (default: $KRV_BUILD_DIR or build/)")
    p.add_argument("--keep", action="store_true",
                   help="leave the simulated printer and the scheduler running")
    p.add_argument("--stop", action="store_true", help="stop what an earlier --keep left")
    p.add_argument("--printer-port", type=int,
                   help="the simulated printer's TCP port (default: a free one; "
                        "with --keep 9100 when free, the port the network monitor uses)")
    args = p.parse_args(argv)
    build = os.path.abspath(args.build or pc.default_build())
    if not args.build and not os.environ.get("KRV_BUILD_DIR"):
        build = reachable_build(build)

    if args.stop:
        say("stopped" if stop_kept(build) else "nothing was left running")
        return 0
    if stop_kept(build):
        say("stopped the printer and scheduler of an earlier --keep")

    build_what_is_missing(build)
    out = os.path.join(build, "print-sample")
    record = os.path.join(out, "printer")
    shutil.rmtree(record, ignore_errors=True)
    port = args.printer_port
    if port is None and args.keep and not pc.port_in_use(MONITOR_PORT):
        port = MONITOR_PORT

    # The scheduler's folder goes when it stops; its log is kept here.
    scheduler_log = os.path.join(out, "cupsd-error_log")
    sim = cupsd = None
    ok = True
    try:
        sim = pc.SimPrinter(build, record, port=port or 0)
        cupsd = pc.start_instance(build=build, printer_port=sim.port)
        krv_root = cupsd.facts["krv_root"]
        say("simulated printer on 127.0.0.1:%d, scheduler on %s" % (sim.port, cupsd.server))
        jobs = [(queue, title, options, cupsd.submit(queue, SAMPLE, options, title=title))
                for queue, title, options in JOBS]
        for queue, title, options, job in jobs:
            attrs = cupsd.wait_job(job, timeout=180)
            report = sim.job_report(title) if attrs["job-state"] == "completed" else None
            ok = ok and bool(report) and report["complete"] and report["pages"] == SAMPLE_PAGES
            say("")
            say(summary(queue, job, attrs, options, report, krv_root,
                        scheduler_log if not args.keep else os.path.join(cupsd.logdir, "error_log")))
        if args.keep:
            os.makedirs(out, exist_ok=True)
            with open(state_file(build), "w", encoding="utf-8") as f:
                json.dump({"cupsd": cupsd.dir, "printer_pid": sim.proc.pid}, f)
            say("")
            say("left running (tools/print-sample --stop ends them):")
            say("  simulated printer  127.0.0.1:%d (pid %d, records in %s)" % (
                sim.port, sim.proc.pid, record))
            say("  scheduler          " + " ".join(cupsd.env_lines()[:3]))
            sim.proc.stdin.close()
            sim = cupsd = None
    except pc.Unsuitable as e:
        raise SystemExit("print-sample: " + str(e))
    except pc.Failure as e:
        say("print-sample: " + str(e))
        ok = False
    finally:
        if cupsd:
            cupsd.terminate()
            if os.path.exists(os.path.join(cupsd.logdir, "error_log")):
                shutil.copyfile(os.path.join(cupsd.logdir, "error_log"), scheduler_log)
            cupsd.stop(remove=True)
        if sim:
            sim.stop()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
