#!/usr/bin/python3
"""Reads the program's accessibility tree for tests, as a screen reader sees it.

    a11y_probe.py find ROLE NAME-REGEX [SECONDS]
    a11y_probe.py press ROLE NAME-REGEX [SECONDS]

Waits (at most SECONDS, 240 by default) until an object of the named application "Vellumtide" with that role
(e.g. "push button", "label") and a name matching the regular expression is showing on screen, then prints one
line: its screen box and name, "X Y WIDTH HEIGHT NAME". `press` then presses it as a screen reader does (a
list that moves between finding and clicking can't make it press another row). Exit code 1 when none showed
in time or it could not be pressed.
Needs the program and this script on one session bus, the program with accessibility on.
"""

import re
import sys
import time

import pyatspi


def showing(accessible):
    states = accessible.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def matches(root, role, pattern, depth=0):
    if depth > 60:
        return None
    try:
        if root.getRoleName() == role and pattern.fullmatch(root.name or "") and showing(root):
            return root
        for index in range(root.childCount):
            child = root.getChildAtIndex(index)
            if child is None:
                continue
            found = matches(child, role, pattern, depth + 1)
            if found is not None:
                return found
    except Exception:  # an object that went away while it was read: the next round reads the tree again
        return None
    return None


def find(role, name, seconds, press):
    pattern = re.compile(name)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is None or app.name != "Vellumtide":
                continue
            found = matches(app, role, pattern)
            if found is None:
                continue
            try:
                box = found.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                line = f"{box.x} {box.y} {box.width} {box.height} {found.name}"
                if press:
                    action = found.queryAction()
                    names = [action.getName(index).lower() for index in range(action.nActions)]
                    if "press" not in names or not action.doAction(names.index("press")):
                        print(f"can't press {found.name}: its actions are {names}", file=sys.stderr)
                        return 1
            except Exception:  # it went away once found (a list that refreshed): look for it again
                continue
            print(line, flush=True)
            return 0
        # The tree is read again: nothing tells a reader that an object of another process appeared.
        time.sleep(0.1)
    return 1


def main(argv):
    if len(argv) < 4 or argv[1] not in ("find", "press"):
        print(__doc__, file=sys.stderr)
        return 2
    seconds = float(argv[4]) if len(argv) > 4 else 240.0
    return find(argv[2], argv[3], seconds, argv[1] == "press")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
