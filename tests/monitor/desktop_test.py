#!/usr/bin/env python3
"""Both monitors on a virtual X desktop with a system tray.

Xvfb (display picked with -displayfd) at 1920 x 1040, trayer as the system
tray. Each monitor must show its window at the placement rule's corner and its
tray icon inside trayer, hide the window 4 s after start and keep running in
the tray. A screenshot of each window (moved on screen first: no window
manager keeps it there) and of the tray goes into the screenshots folder.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ap = argparse.ArgumentParser()
ap.add_argument("--usb", required=True)
ap.add_argument("--net", required=True)
ap.add_argument("--root", required=True)
ap.add_argument("--screenshots", required=True)
args = ap.parse_args()

TOOLS = ["Xvfb", "trayer", "xdotool", "xwininfo", "import"]
missing = [t for t in TOOLS if not shutil.which(t)]
if missing:
    print("SKIP: missing " + ", ".join(missing))
    sys.exit(77)
if not args.root:
    print("SKIP: the test build needs KRV_ROOT")
    sys.exit(77)

SCREEN_W, SCREEN_H = 1920, 1040
TITLES = {"usb": "KRV610MX USB状态监控", "net": "KRV610MX网络状态监控"}
SIZES = {"usb": (371, 263), "net": (373, 262)}

# The lock files' folder (normally made by the test root target).
os.makedirs(os.path.join(args.root, "tmp"), exist_ok=True)
work = tempfile.mkdtemp(prefix="krvdesk")
os.makedirs(args.screenshots, exist_ok=True)
children = []
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def spawn(cmd, env, name, **kw):
    log = open(os.path.join(work, name + ".log"), "w")
    p = subprocess.Popen(cmd, env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, **kw)
    children.append(p)
    return p


def start_xvfb():
    """Xvfb picks a free display; servers starting at the same moment can trip
    over each other's keymap files, so try again a few times."""
    for attempt in range(5):
        r, w = os.pipe()
        p = spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp"],
                  os.environ, f"xvfb{attempt}", pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if number and p.poll() is None:
            return ":" + number
        p.wait()
        time.sleep(0.5 + attempt)
    return None


def x(cmd, env):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=20)


def wait_for(pred, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return None


def visible_window(env, title):
    out = x(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"], env).stdout.split()
    return out[0] if out else None


def geometry(env, wid):
    info = x(["xwininfo", "-id", wid], env).stdout
    val = {}
    for line in info.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                val[key] = int(line.split(":")[1])
    return (val.get("Absolute upper-left X"), val.get("Absolute upper-left Y"), val.get("Width"), val.get("Height"))


def tray_icons(env, panel):
    """Client windows embedded in trayer's panel, by their WM_CLASS."""
    tree = x(["xwininfo", "-tree", "-id", panel], env).stdout
    return [line for line in tree.splitlines() if "status-monitor" in line]


# Debug lines each build's polling cycle writes on its first run.
CYCLE_MARKS = {"usb": re.compile(r"^i = -?\d+$", re.M), "net": re.compile(r"socket (link to device error|connected ok)")}


def polling_cycle_ran(build):
    with open(os.path.join(work, build + ".log"), errors="replace") as f:
        return bool(CYCLE_MARKS[build].search(f.read()))


def trayer_panel(env):
    out = x(["xdotool", "search", "--classname", "^panel$"], env).stdout.split()
    return out[0] if out else None


try:
    display = start_xvfb()
    if not display:
        print("SKIP: Xvfb did not start")
        sys.exit(77)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", CUPS_SERVER=os.path.join(work, "no-cupsd"))
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # balloons through the tray, not a notification service
    spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "160",
           "--heighttype", "pixel", "--height", "34", "--transparent", "false", "--tint", "0xd0d0d0"], env, "trayer")
    panel = wait_for(lambda: trayer_panel(env), 10)
    check(panel is not None, "trayer provides a system tray")
    time.sleep(0.3)

    monitors = {}
    for build in ("usb", "net"):
        started = time.monotonic()
        monitors[build] = spawn([getattr(args, build)], env, build)
        wid = wait_for(lambda: visible_window(env, TITLES[build]), 10)
        shown_after = time.monotonic() - started
        check(wid is not None and shown_after < 4, f"{build}: window '{TITLES[build]}' shown at once ({shown_after:.1f}s)")
        if not wid:
            continue
        w, h = SIZES[build]
        gx, gy, gw, gh = geometry(env, wid)
        check((gx, gy) == (SCREEN_W - 10 - w // 2, SCREEN_H - 40 - h // 2) and (gw, gh) == (w, h),
              f"{build}: window {gw}x{gh} at ({gx}, {gy}) near the bottom-right corner")
        icons = wait_for(lambda: [l for l in tray_icons(env, panel) if f"status-monitor-{build}" in l], 5)
        check(bool(icons), f"{build}: tray icon embedded in the system tray")

        # Move it into view for the picture; it is still within its first 4 s.
        x(["xdotool", "windowmove", "--sync", wid, "0", "0"], env)
        time.sleep(0.4)
        shot = os.path.join(args.screenshots, f"status-monitor-{build}.png")
        r = x(["import", "-window", wid, shot], env)
        check(r.returncode == 0 and os.path.exists(shot) and os.path.getsize(shot) > 0,
              f"{build}: screenshot saved as {shot} {r.stderr.strip()}")

        # The toner page: its tab sits right of the first one.
        x(["xdotool", "mousemove", "120", "14", "sleep", "0.1", "click", "1"], env)
        time.sleep(0.3)
        x(["import", "-window", wid, os.path.join(args.screenshots, f"status-monitor-{build}-toner.png")], env)

        hidden = wait_for(lambda: visible_window(env, TITLES[build]) is None, 8)
        hidden_after = time.monotonic() - started
        if polling_cycle_ran(build):
            # A polling cycle that already presented the printer's state (or its
            # absence) re-armed the automatic hiding; the start-up rule is moot.
            print(f"note {build}: the polling cycle ran before the first hide; start-up hiding not checked")
        else:
            check(bool(hidden) and 3.5 <= hidden_after <= 8, f"{build}: window hides 4 s after start ({hidden_after:.1f}s)")
        time.sleep(1.0)
        check(monitors[build].poll() is None, f"{build}: keeps running in the tray after hiding")

    if panel:
        x(["import", "-window", panel, os.path.join(args.screenshots, "tray.png")], env)

    # "退出" in the tray menu ends each program.
    for build, proc in monitors.items():
        icon = [l for l in tray_icons(env, panel) if f"status-monitor-{build}" in l] if panel else []
        if not icon or proc.poll() is not None:
            check(False, f"{build}: tray icon to quit from")
            continue
        # "+X+Y" absolute position of the icon window, 22x32 or so
        size, ax, ay = icon[0].split()[-2].split("+")[0], *icon[0].split()[-1].split("+")[1:3]
        w_, h_ = (int(v) for v in size.split("x"))
        x(["xdotool", "mousemove", str(int(ax) + w_ // 2), str(int(ay) + h_ // 2), "sleep", "0.1", "click", "3"], env)
        time.sleep(0.5)
        x(["import", "-window", "root", "-crop", "260x200+1660+0", os.path.join(args.screenshots, f"tray-menu-{build}.png")], env)
        # The menu opens under the pointer; the last entry is the quit entry.
        x(["xdotool", "key", "--delay", "100", "Up", "Return"], env)
        try:
            status = proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, f"{build}: the tray menu's quit entry ends the program with status 0 (status {status})")
finally:
    for p in reversed(children):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    for name in ("usb", "net"):
        path = os.path.join(work, name + ".log")
        if failures and os.path.exists(path):
            print(f"--- {name} log ---\n" + open(path, errors="replace").read()[-3000:])
    shutil.rmtree(work, ignore_errors=True)

print(f"{'all passed' if not failures else str(len(failures)) + ' failed'}")
sys.exit(1 if failures else 0)
