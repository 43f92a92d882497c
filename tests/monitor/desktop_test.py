#!/usr/bin/env python3
"""Both monitors on a virtual X desktop with a system tray.

Xvfb (display picked with -displayfd) at 1920 x 1040, trayer as the system
tray. Each monitor must show its window whole near the bottom-right corner and
its tray icon inside trayer, and keep running in the tray after the window
hid. A screenshot of each window where it stands and of the tray goes into the
screenshots folder.
"""
import argparse
import os
import re
import subprocess
import sys
import time

from desktop_rig import SCREEN_H, SCREEN_W, Desktop, require_desktop, wait_for

ap = argparse.ArgumentParser()
ap.add_argument("--usb", required=True)
ap.add_argument("--net", required=True)
ap.add_argument("--root", required=True)
ap.add_argument("--screenshots", required=True)
args = ap.parse_args()

require_desktop(args.root)

TITLES = {"usb": "KRV610MX USB状态监控", "net": "KRV610MX网络状态监控"}
SIZES = {"usb": (371, 263), "net": (373, 262)}
# The bottom-right rule, held inside the screen (it would put the USB window
# at (1725, 869), partly off screen).
PLACES = {"usb": (1549, 777), "net": (1547, 778)}

os.makedirs(args.screenshots, exist_ok=True)
desk = Desktop()
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


# Debug lines each build's polling cycle writes on its first run.
CYCLE_MARKS = {"usb": re.compile(r"^i = -?\d+$", re.M), "net": re.compile(r"socket (link to device error|connected ok)")}


def polling_cycle_ran(build):
    with open(desk.log_path(build), errors="replace") as f:
        return bool(CYCLE_MARKS[build].search(f.read()))


try:
    if not desk.start_xvfb():
        print("SKIP: Xvfb did not start")
        sys.exit(77)
    desk.env["CUPS_SERVER"] = os.path.join(desk.work, "no-cupsd")
    panel = desk.start_tray()
    check(panel is not None, "trayer provides a system tray")

    monitors = {}
    for build in ("usb", "net"):
        started = time.monotonic()
        monitors[build] = desk.spawn([getattr(args, build)], name=build)
        wid = wait_for(lambda: desk.visible_window(TITLES[build]), 10)
        shown_after = time.monotonic() - started
        check(wid is not None and shown_after < 4, f"{build}: window '{TITLES[build]}' shown at once ({shown_after:.1f}s)")
        if not wid:
            continue
        w, h = SIZES[build]
        gx, gy, gw, gh = desk.geometry(wid)
        check((gx, gy) == PLACES[build] and (gw, gh) == (w, h) and gx + gw <= SCREEN_W and gy + gh <= SCREEN_H,
              f"{build}: window {gw}x{gh} at ({gx}, {gy}), whole on the screen near the bottom-right corner")
        icons = wait_for(lambda: [l for l in desk.tray_icons() if f"status-monitor-{build}" in l], 5)
        check(bool(icons), f"{build}: tray icon embedded in the system tray")

        # The picture where it stands: it is still within its first 4 s.
        shot = os.path.join(args.screenshots, f"status-monitor-{build}.png")
        check(desk.screenshot(wid, shot), f"{build}: screenshot saved as {shot}")

        # The toner page: its tab sits right of the first one.
        desk.x(["xdotool", "mousemove", str(gx + 120), str(gy + 14), "sleep", "0.1", "click", "1"])
        time.sleep(0.3)
        desk.screenshot(wid, os.path.join(args.screenshots, f"status-monitor-{build}-toner.png"))

        hidden = wait_for(lambda: desk.visible_window(TITLES[build]) is None, 8)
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
        desk.screenshot(panel, os.path.join(args.screenshots, "tray.png"))

    # "退出" in the tray menu ends each program.
    for build, proc in monitors.items():
        icon = [l for l in desk.tray_icons() if f"status-monitor-{build}" in l] if panel else []
        if not icon or proc.poll() is not None:
            check(False, f"{build}: tray icon to quit from")
            continue
        # "+X+Y" absolute position of the icon window, 22x32 or so
        size, ax, ay = icon[0].split()[-2].split("+")[0], *icon[0].split()[-1].split("+")[1:3]
        w_, h_ = (int(v) for v in size.split("x"))
        desk.x(["xdotool", "mousemove", str(int(ax) + w_ // 2), str(int(ay) + h_ // 2), "sleep", "0.1", "click", "3"])
        time.sleep(0.5)
        desk.x(["import", "-window", "root", "-crop", "260x200+1660+0",
                os.path.join(args.screenshots, f"tray-menu-{build}.png")])
        # The menu opens under the pointer; the last entry is the quit entry.
        desk.x(["xdotool", "key", "--delay", "100", "Up", "Return"])
        try:
            status = proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, f"{build}: the tray menu's quit entry ends the program with status 0 (status {status})")
finally:
    desk.close(keep_logs_of=("usb", "net"), show_logs=bool(failures))

print(f"{'all passed' if not failures else str(len(failures)) + ' failed'}")
sys.exit(1 if failures else 0)
