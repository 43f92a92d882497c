#!/usr/bin/env python3
"""Both monitors on a virtual X desktop with a system tray.

Xvfb (display picked with -displayfd) at 1920 x 1040, trayer as the system
tray. Each monitor must show its window whole near the bottom-right corner and
its tray icon inside trayer. status-monitor-usb runs beside a process named
like its print filter, so its first cycle presents nothing and the window
hides 4 s after start; status-monitor-net's first cycle warns that the printer
cannot be reached (its address file names a loopback address where nothing
listens), which keeps the window up. Both keep running, and quit
from the tray menu. A screenshot of each window where it stands and of the
tray goes into the screenshots folder.
"""
import os
import stat
import subprocess
import sys
import time

from desktop_rig import (NET_ADDRESS_FILE, Desktop, SCREEN_H, SCREEN_W, TITLES, SavedFile, check, failures, finish,
                         gl_driver_files, monitor_arguments, require_desktop, silent_address, wait_for)

args = monitor_arguments()

require_desktop(args.root)

SIZES = {"usb": (371, 263), "net": (373, 262)}
# The bottom-right rule, held inside the screen (it would put the USB window
# at (1725, 869), partly off screen).
PLACES = {"usb": (1549, 777), "net": (1547, 778)}

os.makedirs(args.screenshots, exist_ok=True)
desk = Desktop()


STATE_FILE = os.path.join(args.root, "opt/vesk/Printers/KRV610MX/config/printerState")
saved_state = (open(STATE_FILE, "rb").read(), os.stat(STATE_FILE).st_mode) if os.path.exists(STATE_FILE) else None
# The network monitor's printer is nowhere: its first cycle warns.
saved_address = SavedFile(os.path.join(args.root, NET_ADDRESS_FILE))


def stand_in_filter():
    """A process named like the USB print filter: while it runs, the USB
    monitor's cycle leaves the printer alone and presents only what the
    filter's status file says (here nothing: there is none), so the start-up
    state is the last one presented when the window hides."""
    if os.path.exists(STATE_FILE):
        os.remove(STATE_FILE)
    return desk.stand_in_filter()


try:
    with open(saved_address.path, "w") as f:
        f.write(silent_address())
    if not desk.start_xvfb():
        print("SKIP: Xvfb did not start")
        sys.exit(77)
    desk.env["CUPS_SERVER"] = os.path.join(desk.work, "no-cupsd")
    panel = desk.start_tray()
    check(panel is not None, "trayer provides a system tray")

    monitors = {}
    for build in ("usb", "net"):
        filter_proc = stand_in_filter() if build == "usb" else None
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
        gl_files = gl_driver_files(monitors[build].pid)
        check(not gl_files, f"{build}: no GL driver loaded with the window shown {gl_files}")
        check(bool(icons), f"{build}: tray icon embedded in the system tray")

        # The picture where it stands: it is still within its first 4 s.
        shot = os.path.join(args.screenshots, f"status-monitor-{build}.png")
        check(desk.screenshot(wid, shot), f"{build}: screenshot saved as {shot}")

        # The toner page: its tab sits right of the first one.
        desk.x(["xdotool", "mousemove", str(gx + 120), str(gy + 14), "sleep", "0.1", "click", "1"])
        time.sleep(0.3)
        desk.screenshot(wid, os.path.join(args.screenshots, f"status-monitor-{build}-toner.png"))

        if build == "usb":
            # The first cycle (at 4 s, just before the timer's first tick)
            # presents nothing: the window hides 4 s after start.
            hidden = wait_for(lambda: desk.visible_window(TITLES[build]) is None, 8)
            hidden_after = time.monotonic() - started
            check(desk.polling_cycle_ran(build), f"{build}: its first cycle ran before the window hid")
            # Counted from when the window showed: a slow start (a sanitized
            # build) delays the window and its 4 s alike.
            since_shown = hidden_after - shown_after
            check(bool(hidden) and 2.0 <= since_shown <= 6.5,
                  f"{build}: window hides 4 s after start ({hidden_after:.1f}s, {since_shown:.1f}s after it showed)")
            filter_proc.kill()
            filter_proc.wait()
        else:
            # The first cycle (at 3 s) shows the link warning, an error: the
            # window stays up past the start-up state's 4 s.
            check(bool(wait_for(lambda: desk.polling_cycle_ran(build), 8)), f"{build}: its first cycle ran")
            gone = wait_for(lambda: desk.visible_window(TITLES[build]) is None, max(0.0, started + 5.5 - time.monotonic()))
            check(not gone, f"{build}: the first cycle's link warning keeps the window up past 4 s")
        exited = wait_for(lambda: monitors[build].poll() is not None, 1.0)
        check(not exited, f"{build}: keeps running")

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
    saved_address.restore()
    if saved_state is not None:
        with open(STATE_FILE, "wb") as f:
            f.write(saved_state[0])
        os.chmod(STATE_FILE, stat.S_IMODE(saved_state[1]))
    desk.close(keep_logs_of=("usb", "net"), show_logs=bool(failures))

finish()
