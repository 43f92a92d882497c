#!/usr/bin/env python3
"""The command line of the window programs (both monitors, printer-setup):
--help and --version are answered without a display, and a start without a
usable display ends with one line saying so and status 1.
"""
import argparse
import os
import socket
import subprocess
import sys

from desktop_rig import check, finish

ap = argparse.ArgumentParser()
ap.add_argument("programs", nargs="+")
args = ap.parse_args()

VERSION = "1.0.0"
TIMEOUT = 30


def free_display():
    """An X display number that no server holds (no socket, no lock file)."""
    for n in range(700, 800):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    raise SystemExit("no free X display number")


def run(program, argv, **env_changes):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(env_changes)
    return subprocess.run([program] + argv, env=env, capture_output=True, text=True, timeout=TIMEOUT)


dead_display = free_display()
for program in args.programs:
    name = os.path.basename(program)
    for option in ("--help", "-h"):
        r = run(program, [option])
        check(r.returncode == 0 and r.stdout.startswith("Usage: ") and "--version" in r.stdout and not r.stderr,
              f"{name} {option}: usage on stdout, status 0 (status {r.returncode}, stderr {r.stderr!r})")
    r = run(program, ["--help-all"])
    check(r.returncode == 0 and r.stdout.startswith("Usage: ") and "--help-all" in r.stdout,
          f"{name} --help-all: usage with Qt's options, status 0 (status {r.returncode})")
    for option in ("--version", "-v"):
        r = run(program, [option])
        check(r.returncode == 0 and r.stdout == f"{name} {VERSION}\n",
              f"{name} {option}: '{name} {VERSION}', status 0 ({r.stdout!r}, status {r.returncode})")
    for case, env, reason in (("no DISPLAY", {}, "DISPLAY is not set"),
                              (f"dead display {dead_display}", {"DISPLAY": dead_display},
                               f'cannot connect to the X display "{dead_display}"')):
        r = run(program, [], **env)
        expected = f"{name}: no display to show the windows on ({reason})\n"
        check(r.returncode == 1 and r.stderr == expected and not r.stdout,
              f"{name} with {case}: one line, status 1 (status {r.returncode}, stderr {r.stderr!r})")

finish()
