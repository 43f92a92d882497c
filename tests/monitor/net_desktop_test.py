#!/usr/bin/env python3
"""status-monitor-net on a virtual X desktop with a tray, following the
simulated printer.

krv-simprinter listens on port 9100 of a loopback address of this run, which
goes into the monitor's address file. The printer first reports CODE=40021
(front cover open) with an empty cartridge: the window must come up with the
red picture and the title "前盖未闭合". Then the printer reports toner 5A, and
the toner page must read 黑色墨盒碳粉量：90%, and with it comes CODE=65003,
whose three lines make the window grow in height, whole on the screen.
Screenshots of the pages go into the screenshots folder.
"""
import argparse
import os
import random
import struct
import subprocess
import sys

from desktop_rig import (Desktop, SCREEN_H, SCREEN_W, SavedFile, check,
                         failures, finish, listening, require_desktop, wait_for)

ap = argparse.ArgumentParser()
ap.add_argument("--net", required=True)
ap.add_argument("--simprinter", required=True)
ap.add_argument("--root", required=True)
ap.add_argument("--images", required=True, help="the resources folder (the committed pictures)")
ap.add_argument("--screenshots", required=True)
args = ap.parse_args()

require_desktop(args.root, extra_tools=["convert"])

TITLE = "KRV610MX网络状态监控"
ADDRESS_FILE = os.path.join(args.root, "opt/vesk/Printers/KRV610MX_net/config/netIpInfo")
os.makedirs(args.screenshots, exist_ok=True)
desk = Desktop("krvnetdesk")


def bmp_corner_colour(path):
    """RGB of the bottom-left pixel of a 24-bit BMP: the picture's background."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    b, g, r = data[offset:offset + 3]
    return (r, g, b)


def pixels(png, x, y, w, h):
    """RGB triples of a rectangle of a screenshot."""
    raw = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=20).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]


def share_near(pix, colour, tolerance=12):
    near = sum(1 for p in pix if all(abs(a - b) <= tolerance for a, b in zip(p, colour)))
    return near / max(1, len(pix))


def monitor_log():
    with open(desk.log_path("net"), errors="replace") as f:
        return f.read()


saved_address = SavedFile(ADDRESS_FILE)
sim = None
try:
    if not desk.start_xvfb():
        print("SKIP: Xvfb did not start")
        sys.exit(77)
    check(desk.start_tray() is not None, "trayer provides a system tray")

    # The printer, on an address of its own (its port is fixed).
    for attempt in range(5):
        address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254), random.randint(2, 254))
        sim = desk.spawn([args.simprinter, "--address", address, "--port", "9100", "--status", "40021",
                          "--toner", "00"], os.environ, "simprinter", stdin=subprocess.PIPE)
        if wait_for(lambda: sim.poll() is not None or listening(address, 9100), 5) and sim.poll() is None:
            break
        sim = None
    check(sim is not None, "the simulated printer listens on a loopback address")
    if sim is None:
        sys.exit(1)
    with open(ADDRESS_FILE, "w") as f:
        f.write(address + "\n")

    monitor = desk.spawn([args.net], name="net")
    wid = wait_for(lambda: desk.visible_window(TITLE), 15)
    check(wid is not None, "the window is shown")
    # The first cycle runs 3 s after start: the printer's front cover state.
    check(wait_for(lambda: "MY CODE = 40021" in monitor_log(), 15) is not None, "the printer's CODE=40021 arrives")
    wid = wait_for(lambda: desk.visible_window(TITLE), 5)
    check(wid is not None, "the window is shown for the error")
    if wid:
        shot = os.path.join(args.screenshots, "status-monitor-net-40021.png")
        # The picture label sits at the top left of the first page, below the
        # tab bar; most of it is the red picture's background.
        red = bmp_corner_colour(os.path.join(args.images, "W3_r256.bmp"))
        cyan = bmp_corner_colour(os.path.join(args.images, "W3_b256.bmp"))

        def red_painted():
            # The window may show before it has painted the error: shoot
            # again until it has, within a bound.
            if not desk.screenshot(wid, shot):
                return False
            return share_near(pixels(shot, 22, 34, 60, 40), red) > 0.2

        wait_for(red_painted, 10, step=0.3)
        check(os.path.exists(shot), f"screenshot saved as {shot}")
        area = pixels(shot, 22, 34, 60, 40)
        check(share_near(area, red) > 0.2 and share_near(area, cyan) < 0.02,
              f"the red picture is shown ({share_near(area, red):.0%} of the picture area in {red})")
        # The title "前盖未闭合" is drawn in red: dark red text pixels in the title area.
        title_area = pixels(shot, 110, 32, 160, 28)
        reddish = sum(1 for r, g, b in title_area if r > 180 and g < 90 and b < 90)
        check(reddish > 30, f"the title is drawn in red ({reddish} red pixels)")

    # The printer now reports the toner level 5A; the monitor asks for it on
    # every connection until it knows a level. Its unsolicited status, arriving
    # with the report, is now one of the longest messages: three lines that wrap.
    sim.stdin.write(b'maintenance @PJL USTATUS DEVICE\\r\\nCODE=65003\\r\\n@PJL INFO MAINTENANCE\\r\\n'
                    b'"80,01,02,00","81,01,04,5A","83,01,02,1F4"\\r\\n\n')
    sim.stdin.flush()
    check(wait_for(lambda: "returnLine = 黑色墨盒碳粉量：90%" in monitor_log(), 15) is not None,
          "the toner level 90 % is read")
    wid = desk.visible_window(TITLE)
    if wid:
        # The toner page: its tab sits right of the first one.
        gx, gy, _, _ = desk.geometry(wid)
        desk.x(["xdotool", "mousemove", str(gx + 120), str(gy + 14), "sleep", "0.1", "click", "1"])
        shot = os.path.join(args.screenshots, "status-monitor-net-toner-90.png")

        def bar_fill():
            # Across the bar: its frame, the filled (blue) part, the empty rest.
            row = pixels(shot, 80, 165, 200, 1)
            frame = [i for i, (r, g, b) in enumerate(row) if r + g + b < 450 and abs(r - b) < 40]
            blue = [i for i, (r, g, b) in enumerate(row) if b > r + 60]
            return (blue[-1] - blue[0] + 1) / (frame[-1] - frame[0] - 1) if blue and len(frame) >= 2 else 0

        # Shoot until the page has come up and painted its bar, within a bound.
        wait_for(lambda: desk.screenshot(wid, shot) and bar_fill() > 0, 10, step=0.3)
        check(os.path.exists(shot), f"screenshot saved as {shot}")
        fill = bar_fill()
        check(0.85 <= fill <= 0.95, f"the toner bar is filled to 90 % ({fill:.0%})")
        # Back to the first page for the status texts.
        desk.x(["xdotool", "mousemove", str(gx + 40), str(gy + 14), "sleep", "0.1", "click", "1"])
    # The long message: the window grows in height only and stays whole on
    # the screen.
    check(wait_for(lambda: "MY CODE = 65003" in monitor_log(), 15) is not None, "the printer's CODE=65003 arrives")
    wid = wait_for(lambda: desk.visible_window(TITLE), 5)
    check(wid is not None, "the window is shown for the pick-up failure")
    if wid:
        wait_for(lambda: desk.geometry(wid)[3] > 262, 5)
        gx, gy, gw, gh = desk.geometry(wid)
        check(gw == 373 and gh > 262 and gx + gw <= SCREEN_W and gy + gh <= SCREEN_H,
              f"the window grew in height only and stays on the screen ({gw}x{gh} at {gx}, {gy})")
        shot = os.path.join(args.screenshots, "status-monitor-net-65003.png")
        check(desk.screenshot(wid, shot), f"screenshot saved as {shot}")
    check(monitor.poll() is None, "the monitor keeps running")
finally:
    if sim is not None and sim.poll() is None:
        try:
            sim.stdin.write(b"quit\n")
            sim.stdin.flush()
            sim.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            pass
    desk.close(keep_logs_of=("net", "simprinter"), show_logs=bool(failures))
    saved_address.restore()

finish()
