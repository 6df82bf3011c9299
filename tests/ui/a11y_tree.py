#!/usr/bin/env python3
"""Walks the accessibility tree (AT-SPI) of the settings window (every page, groups open), the
history window and the rule dialog as a screen reader sees them, and fails on any focusable control
without a name or named only by its value. Starts the accessibility bus when the session has none.

Usage: a11y_tree.py PROBE WORKDIR"""
import os
import subprocess
import sys
import time

probe, workdir = sys.argv[1], sys.argv[2]
os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
os.environ["NO_AT_BRIDGE"] = "0"

started = []
def bus_address():
    r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.a11y.Bus.GetAddress"], capture_output=True, text=True, timeout=20)
    return r.returncode == 0
if not bus_address():
    # No accessibility bus in this session: start one as a desktop's session manager would.
    for launcher in ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"):
        if os.path.exists(launcher):
            started.append(subprocess.Popen([launcher, "--launch-immediately"]))
            break
    for _ in range(100):
        if bus_address():
            break
        time.sleep(0.1)

import pyatspi  # noqa: E402  (after the bus is there)

child = subprocess.Popen([probe, workdir], stdout=subprocess.PIPE, text=True)
faults = []
try:
    line = child.stdout.readline().strip()
    if line != "bereit":
        sys.exit("probe did not start: %r" % line)
    time.sleep(1.0)
    desktop = pyatspi.Registry.getDesktop(0)
    app = None
    for _ in range(50):
        for a in desktop:
            if a is not None and a.get_process_id() == child.pid:
                app = a
        if app:
            break
        time.sleep(0.2)
    if app is None:
        sys.exit("probe not on the accessibility bus")

    windows = {}
    def walk(node, window, depth=0):
        if node is None or depth > 60:
            return
        role = node.getRoleName()
        states = node.getState()
        name = (node.name or "").strip()
        if depth == 1:
            window = name
            windows[name] = role
        if states.contains(pyatspi.STATE_FOCUSABLE) and role not in ("page tab", "scroll bar", "panel",
                                                                    "filler", "table cell", "list item",
                                                                    "table column header", "tree item"):
            value = ""
            try:
                value = node.queryText().getText(0, -1).strip()
            except NotImplementedError:
                pass
            if not value:
                try:
                    value = str(node.queryValue().currentValue)
                except NotImplementedError:
                    pass
            label = "%s: %s [%s]" % (window, role, name or "-")
            if not name:
                faults.append("ohne Namen: " + label + " (Wert %r)" % value)
            elif value and name == value and role in ("combo box", "text", "spin button", "entry"):
                faults.append("nur mit dem Wert benannt: " + label)
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), window, depth + 1)
    walk(app, None)
    print("Fenster:", windows)
    for title, role in windows.items():
        if role not in ("dialog", "frame", "window"):
            faults.append("Fenster %r hat die Rolle %r" % (title, role))
    if len(windows) < 3:
        faults.append("nur %d Fenster gefunden" % len(windows))
finally:
    child.kill()
    child.wait()
    for p in started:
        p.terminate()
        p.wait()

for f in faults:
    print(f)
print("%d Befunde" % len(faults))
sys.exit(1 if faults else 0)
