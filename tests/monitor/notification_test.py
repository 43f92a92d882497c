#!/usr/bin/env python3
"""Balloons as desktop notifications where the desktop has no system tray.

A virtual X desktop (Xvfb) with a private D-Bus session bus and dunst,
Debian's notification daemon, on it; dbus-monitor records every Notify call
on that bus into the build tree. Without a tray, each balloon of both
monitors must go out as a notification with the balloon's title and text,
the urgency of its kind (low, normal, critical) and its display time, and
dunst must take them. With a tray (trayer) on the same bus, no notification
may go out. A screenshot of dunst's notification goes into the build tree.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import time

from desktop_rig import Desktop, SavedFile, check, failures, finish, listening, require_desktop, wait_for

ap = argparse.ArgumentParser()
ap.add_argument("--usb", required=True)
ap.add_argument("--net", required=True)
ap.add_argument("--simprinter", required=True)
ap.add_argument("--root", required=True)
ap.add_argument("--screenshots", required=True)
args = ap.parse_args()

require_desktop(args.root, extra_tools=["dbus-daemon", "dbus-monitor", "dbus-send", "dunst", "dunstctl"])
os.makedirs(args.screenshots, exist_ok=True)
ADDRESS_FILE = os.path.join(args.root, "opt/vesk/Printers/KRV610MX_net/config/netIpInfo")
saved_address = SavedFile(ADDRESS_FILE)



def notify_calls(path):
    """The Notify calls dbus-monitor recorded: (app, title, text, urgency, timeout)."""
    calls = []
    text = open(path, errors="replace").read() if os.path.exists(path) else ""
    for block in text.split("method call ")[1:]:
        if "member=Notify" not in block.splitlines()[0]:
            continue
        strings = re.findall(r'^\s*string "((?:[^"\\]|\\.)*)"', block, re.M | re.S)
        urgency = re.search(r'string "urgency"\s*variant\s+byte (\d+)', block)
        timeout = re.findall(r"^\s*int32 (-?\d+)", block, re.M)
        if len(strings) >= 5 and timeout:
            calls.append((strings[0], strings[2], strings[3], int(urgency.group(1)) if urgency else None,
                          int(timeout[-1])))
    return calls


def record_notifications(desk, name):
    path = os.path.join(args.screenshots, name)
    if os.path.exists(path):
        os.remove(path)
    desk.spawn(["dbus-monitor", "--session", "type='method_call',interface='org.freedesktop.Notifications'"],
               name="dbus-monitor-" + name, stdout=open(path, "w"))
    check(recorded_marker(desk, path), f"dbus-monitor records the Notifications calls into {path}")
    return path


def recorded_marker(desk, path):
    """Makes a call of the recorded kind (GetCapabilities) and waits until the
    recording shows it: then it holds what was sent before."""
    def count():
        text = open(path, errors="replace").read() if os.path.exists(path) else ""
        return text.count("member=GetCapabilities")
    before = count()

    def ask_and_look():
        desk.x(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.Notifications",
                "/org/freedesktop/Notifications", "org.freedesktop.Notifications.GetCapabilities"])
        return count() > before
    return bool(wait_for(ask_and_look, 10, step=0.2))


def start_printer(desk):
    for _ in range(5):
        address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254), random.randint(2, 254))
        sim = desk.spawn([args.simprinter, "--address", address, "--port", "9100", "--status", "10209",
                          "--toner", "5A"], desk.env, "simprinter", stdin=subprocess.PIPE)
        if wait_for(lambda: sim.poll() is not None or listening(address, 9100), 5) and sim.poll() is None:
            with open(ADDRESS_FILE, "w") as f:
                f.write(address + "\n")
            return sim
    return None


def log_of(desk, name):
    with open(desk.log_path(name), errors="replace") as f:
        return f.read()


def desktop(with_tray):
    desk = Desktop("krvnotify")
    if not desk.start_xvfb():
        print("SKIP: Xvfb did not start")
        sys.exit(77)
    desk.env["CUPS_SERVER"] = os.path.join(desk.work, "no-cupsd")
    check(desk.start_session_bus() is not None, "a private session bus")
    check(desk.start_notification_daemon(), "dunst owns org.freedesktop.Notifications on it")
    if with_tray:
        check(desk.start_tray() is not None, "trayer provides a system tray")
    return desk


USB_START = [("status-monitor-usb", "通知", "KRV610MX状态监控启动", 0, 1),
             ("status-monitor-usb", "状态监视器启动", "状态监视器正在连接打印机，请稍后", 0, 1)]
NET_EXPECTED = [("status-monitor-net", "通知", "KRV610MX网络状态监控启动", 0, 1),
                ("status-monitor-net", "网络状态监视器启动", "网络状态监视器正在连接打印机，请稍后", 0, 1),
                ("status-monitor-net", "连接成功！", "状态监视器连接打印机成功！", 0, 1),
                ("status-monitor-net", "墨粉不足", "墨盒墨粉即将用完，请更换墨盒", 1, 60000),
                ("status-monitor-net", "警告", "网络连接错误！\n请检查打印机和电脑的网线连接状态", 2, 120000)]

desk = None
try:
    # Without a tray: the start-up balloons of both, then the network
    # monitor's connection, the printer's toner warning and, once the printer
    # is gone, the network warning.
    desk = desktop(with_tray=False)
    calls_path = record_notifications(desk, "notifications-without-tray.txt")
    sim = start_printer(desk)
    check(sim is not None, "the simulated printer listens on a loopback address")
    usb = desk.spawn([args.usb], name="usb")
    net = desk.spawn([args.net], name="net")
    # The tray wait (three looks, 4 s apart) comes first.
    got = wait_for(lambda: all(c in notify_calls(calls_path) for c in NET_EXPECTED[:4] + USB_START), 30)
    check(bool(got), f"start-up, connection and warning balloons go out as notifications ({notify_calls(calls_path)})")
    if sim is not None:
        sim.stdin.write(b"quit\n")
        sim.stdin.flush()
        sim.wait(timeout=5)
    got = wait_for(lambda: NET_EXPECTED[4] in notify_calls(calls_path), 15)
    check(bool(got), "the network warning goes out as a critical notification for 120 s")
    calls = notify_calls(calls_path)
    net_calls = [c for c in calls if c[0] == "status-monitor-net"]
    check(net_calls[:5] == NET_EXPECTED, f"the network monitor's notifications in order ({net_calls[:5]})")
    check([c for c in calls if c[0] == "status-monitor-usb"][:2] == USB_START,
          "the USB monitor's start-up notifications")
    wait_for(lambda: desk.x(["dunstctl", "count", "displayed"]).stdout.strip() not in ("", "0"), 5)
    shot = os.path.join(args.screenshots, "notification-without-tray.png")
    check(desk.screenshot("root", shot), f"screenshot of dunst's notification saved as {shot}")
    shown = desk.x(["dunstctl", "count", "displayed"]).stdout.strip()
    history = desk.x(["dunstctl", "count", "history"]).stdout.strip()
    check(shown.isdigit() and history.isdigit() and int(shown) + int(history) >= len(calls),
          f"dunst took every notification ({shown} shown, {history} in its history, {len(calls)} sent)")
    check(usb.poll() is None and net.poll() is None, "both monitors keep running")
    desk.close(keep_logs_of=("usb", "net", "dunst"), show_logs=bool(failures))

    # With a tray, on the same kind of bus and daemon: balloons only.
    desk = desktop(with_tray=True)
    calls_path = record_notifications(desk, "notifications-with-tray.txt")
    usb = desk.spawn([args.usb], name="usb")
    net = desk.spawn([args.net], name="net")
    ran = wait_for(lambda: re.search(r"^i = -?\d+$", log_of(desk, "usb"), re.M) and
                   "socket link to device error" in log_of(desk, "net"), 15)
    check(bool(ran), "both monitors ran their first cycle")
    check(recorded_marker(desk, calls_path), "the recording has caught up")
    check(notify_calls(calls_path) == [], f"no notification with a tray ({notify_calls(calls_path)})")
    check(usb.poll() is None and net.poll() is None, "both monitors keep running")
finally:
    if desk is not None:
        desk.close(keep_logs_of=("usb", "net", "dunst"), show_logs=bool(failures))
    saved_address.restore()

finish()
