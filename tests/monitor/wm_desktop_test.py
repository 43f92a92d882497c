#!/usr/bin/env python3
"""Both monitors under a window manager (openbox) with a system tray, on
screens of 1024 x 768 and 1920 x 1080.

openbox frames each window (title bar and borders): the whole frame must lie
on the screen, in its bottom-right corner, as soon as the window is framed
and still after the first polling cycle. That cycle presents an error and
keeps the window up: status-monitor-usb runs beside a process named like its
print filter and presents the filter's status file, whose fuser error text
makes its window taller; status-monitor-net finds no printer at its address
(a loopback address nobody listens on). A
screenshot of the whole screen with each window on top goes into the
screenshots folder. Any part of a frame off the screen fails the test.
"""
import os
import sys
import time

from desktop_rig import (NET_ADDRESS_FILE, TITLES, Desktop, SavedFile, check, failures, finish, monitor_arguments,
                         require_desktop, silent_address, wait_for)

args = monitor_arguments()

require_desktop(args.root, extra_tools=("openbox", "xprop"))

SCREENS = [(1024, 768), (1920, 1080)]
# Both monitors' first cycles run 4 s and 3 s after their start.
FIRST_CYCLE_LIMIT_S = 10
# The USB window's frame at the form's size; the fuser error's text needs more height.
USB_FRAME_HEIGHT = 284
STATE_FILE = os.path.join(args.root, "opt/vesk/Printers/KRV610MX/config/printerState")
ADDRESS_FILE = os.path.join(args.root, NET_ADDRESS_FILE)

os.makedirs(args.screenshots, exist_ok=True)


def off_screen(frame, width, height):
    """The pixels of the frame past each edge of the screen, or an empty text."""
    x, y, w, h = frame
    parts = [f"{-x} px left" if x < 0 else "", f"{-y} px above" if y < 0 else "",
             f"{x + w - width} px right" if x + w > width else "",
             f"{y + h - height} px below" if y + h > height else ""]
    return ", ".join(p for p in parts if p)


def check_frame(desk, build, wid, width, height, when):
    """The window's frame is known, whole on the screen and in its bottom-right corner."""
    def placed():
        frame = desk.frame_geometry(wid)
        return frame if frame and not off_screen(frame, width, height) and frame[0] + frame[2] == width \
            and frame[1] + frame[3] == height else None
    # The monitor moves the window once openbox has told it the frame's size.
    frame = wait_for(placed, 5) or desk.frame_geometry(wid)
    where = "not framed" if frame is None else f"frame {frame[2]}x{frame[3]} at ({frame[0]}, {frame[1]})"
    outside = off_screen(frame, width, height) if frame else ""
    check(frame is not None and not outside and frame[0] + frame[2] == width and frame[1] + frame[3] == height,
          f"{width}x{height} {build} {when}: {where}, whole in the bottom-right corner"
          + (f" (off screen: {outside})" if outside else ""))
    return frame


saved_state = SavedFile(STATE_FILE)
saved_address = SavedFile(ADDRESS_FILE)


for width, height in SCREENS:
    desk = Desktop(prefix="krvwm")
    try:
        with open(STATE_FILE, "w") as f:
            f.write("CODE=60185\n")
        with open(ADDRESS_FILE, "w") as f:
            f.write(silent_address())
        if not desk.start_xvfb(width, height):
            print("SKIP: Xvfb did not start")
            sys.exit(77)
        desk.env["CUPS_SERVER"] = os.path.join(desk.work, "no-cupsd")
        check(desk.start_window_manager(), f"{width}x{height}: openbox manages the screen")
        check(desk.start_tray() is not None, f"{width}x{height}: trayer provides a system tray")

        started = time.monotonic()
        windows = {}
        desk.stand_in_filter()
        for build in ("usb", "net"):
            desk.spawn([getattr(args, build)], name=build)
        for build in ("usb", "net"):
            windows[build] = wait_for(lambda: desk.visible_window(TITLES[build]), 10)
            check(windows[build] is not None, f"{width}x{height} {build}: window shown")
            if windows[build]:
                check_frame(desk, build, windows[build], width, height, "when framed")

        for build, wid in windows.items():
            if wid:
                check(bool(wait_for(lambda: desk.polling_cycle_ran(build),
                                    max(0.0, started + FIRST_CYCLE_LIMIT_S - time.monotonic()))),
                      f"{width}x{height} {build}: its first cycle ran")
                if build == "usb":
                    # The error's text is shown, then the window grows and openbox reframes it.
                    wait_for(lambda: (desk.frame_geometry(wid) or (0, 0, 0, 0))[3] > USB_FRAME_HEIGHT, 5)
                check(desk.visible_window(TITLES[build]) is not None,
                      f"{width}x{height} {build}: the first cycle's warning keeps the window up")
                frame = check_frame(desk, build, wid, width, height, "after the first cycle")
                if build == "usb":
                    check(bool(frame) and frame[3] > USB_FRAME_HEIGHT,
                          f"{width}x{height} usb: the error's text made the window taller")
        # The whole screen with each window on top in turn.
        for build, wid in windows.items():
            if wid:
                desk.x(["xdotool", "windowactivate", "--sync", wid])
                shot = os.path.join(args.screenshots, f"status-monitor-{build}-openbox-{width}x{height}.png")
                check(desk.screenshot("root", shot), f"{width}x{height} {build}: screenshot saved as {shot}")
    finally:
        saved_state.restore()
        saved_address.restore()
        desk.close(keep_logs_of=("usb", "net", "openbox"), show_logs=bool(failures))

finish()
