#!/usr/bin/python3
"""Reads the program's accessibility tree for tests, as a screen reader sees it.

    a11y_probe.py find ROLE NAME-REGEX [SECONDS]
    a11y_probe.py press ROLE NAME-REGEX [SECONDS]
    a11y_probe.py absent ROLE NAME-REGEX
    a11y_probe.py boxes ROLE-REGEX NAME-REGEX
    a11y_probe.py serve

Waits (at most SECONDS, 240 by default) until an object of the named application "Vellumtide" with that role
(e.g. "push button", "label"; a regular expression) and a name matching the regular expression is showing on screen, then prints one
line: its screen box and name, "X Y WIDTH HEIGHT NAME". `press` then presses it as a screen reader does (a
list that moves between finding and clicking can't make it press another row). Exit code 1 when none showed
in time or it could not be pressed.
`absent` reads the tree once, as it stands, and exits 0 when no such object is showing, 1 when one is (its name
printed), 2 when the program's tree could not be read at all: a check that something went, made once what took
its place has shown, without waiting out a time.
`boxes` reads the tree once and prints every showing object whose role and name match the two regular
expressions, one "X Y WIDTH HEIGHT ROLE: NAME" line each (in `serve`, one line: "boxes" and the entries, each
"X,Y,WIDTH,HEIGHT,ROLE: NAME", separated by tabs), so a test can compare the boxes with the window's.
`serve` answers many such asks on one bus connection, sparing a test the start of a reader for each: every line
of standard input is a JSON array [VERB, ROLE, NAME-REGEX, SECONDS], each answered with one line, "found X Y WIDTH
HEIGHT" or "none" ("absent", "showing NAME" or "unreadable" for `absent`, whose SECONDS are not used); it ends
with its input.
Needs the program and this script on one session bus, the program with accessibility on.
"""

import json
import os
import re
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib

# The application whose objects are read: the program, or its setup window ("Vellumtide Setup").
APP_NAME = os.environ.get("VELLUMTIDE_A11Y_APP", "Vellumtide")

ROOT = "/org/a11y/atspi/accessible/root"
ACCESSIBLE = "org.a11y.atspi.Accessible"
PROPERTIES = "org.freedesktop.DBus.Properties"
# AT-SPI state bits (the first word of GetState) and the screen's coordinate type.
STATE_SHOWING = 25
STATE_VISIBLE = 30
SCREEN_COORDS = 0
CALL_MS = 5000
# Siblings read in one go: enough to spare most waits for the program's turn, few enough that a walk that stops at
# an early match reads little more than it needs.
CHUNK = 16


def a11y_bus():
    """The accessibility bus the session bus names (its launcher starts it on the first ask)."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, CALL_MS, None)
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(reply.unpack()[0], flags, None, None)


def batch(bus, calls):
    """Sends every call of `calls` ((object, interface, method, arguments), an object being (bus name, path)) at
    once and returns their answers in order, None for one that failed (an object that went away while it was
    read). The program answers on its GUI thread: asked one at a time, each call waits for its own turn of the
    program's event loop; asked together, they share one."""
    answers = [None] * len(calls)
    pending = [len(calls)]

    def done(source, result, index):
        try:
            answers[index] = source.call_finish(result).unpack()
        except GLib.Error:
            answers[index] = None
        pending[0] -= 1

    for index, (node, interface, method, arguments) in enumerate(calls):
        bus.call(node[0], node[1], interface, method, arguments, None, Gio.DBusCallFlags.NONE, CALL_MS, None, done,
                 index)
    context = GLib.MainContext.default()
    while pending[0] > 0:
        context.iteration(True)
    return answers


def prop(node, name):
    return (node, PROPERTIES, "Get", GLib.Variant("(ss)", (ACCESSIBLE, name)))


def role_names(bus, nodes, roles):
    """The role names of `nodes` from their `roles` (GetRole answers) as a reader's library names them: its own
    name for a role it knows, the program's for any other (None for an object that went away)."""
    names = []
    ask = []
    for node, role in zip(nodes, roles):
        known = role is not None and 0 <= role[0] < Atspi.ROLE_COUNT and role[0] != int(Atspi.Role.EXTENDED)
        names.append(Atspi.role_get_name(Atspi.Role(role[0])) if known else None)
        if role is not None and not known:
            ask.append(len(names) - 1)
    answers = batch(bus, [(nodes[index], ACCESSIBLE, "GetRoleName", None) for index in ask]) if ask else []
    for index, answer in zip(ask, answers):
        names[index] = answer[0] if answer else None
    return names


def role_fits(role, name):
    """Whether a role name is the role asked for: equal to it, or matched by it when it is a compiled pattern."""
    if isinstance(role, re.Pattern):
        return name is not None and role.fullmatch(name) is not None
    return name == role


def matches(bus, node, role, pattern, depth=1, with_role=False):
    """The objects below `node` of `role` (a compiled pattern: the roles it matches) whose name matches, in
    depth-first order, read as the walk goes; with their role names when `with_role`."""
    if depth > 60:
        return
    children = batch(bus, [(node, ACCESSIBLE, "GetChildren", None)])[0]
    children = [tuple(child) for child in children[0]] if children else []
    for start in range(0, len(children), CHUNK):
        chunk = children[start:start + CHUNK]
        answers = batch(bus, [call for child in chunk for call in ((child, ACCESSIBLE, "GetRole", None),
                                                                  prop(child, "ChildCount"))])
        roles = role_names(bus, chunk, answers[0::2])
        counts = answers[1::2]
        wanted = [child for child, r in zip(chunk, roles) if role_fits(role, r)]
        names = dict(zip(wanted, batch(bus, [prop(child, "Name") for child in wanted]))) if wanted else {}
        for child, child_role, count in zip(chunk, roles, counts):
            if child_role is None:  # gone while it was read: the next round reads the tree again
                continue
            name = names.get(child)
            if name is not None and pattern.fullmatch(name[0] or ""):
                yield (child, name[0] or "", child_role) if with_role else (child, name[0] or "")
            if count is not None and count[0] > 0:
                yield from matches(bus, child, role, pattern, depth + 1, with_role)


def showing(bus, node):
    state = batch(bus, [(node, ACCESSIBLE, "GetState", None)])[0]
    return state is not None and all(state[0][0] & (1 << bit) for bit in (STATE_SHOWING, STATE_VISIBLE))


def press(bus, node, name):
    """True once pressed, False when it has no press action, None when it went away."""
    actions = batch(bus, [(node, "org.a11y.atspi.Action", "GetActions", None)])[0]
    if actions is None:
        return None
    names = [action[0].lower() for action in actions[0]]
    if "press" in names:
        done = batch(bus, [(node, "org.a11y.atspi.Action", "DoAction", GLib.Variant("(i)", (names.index("press"),)))])[0]
        if done is None:
            return None
        if done[0]:
            return True
    print(f"can't press {name}: its actions are {names}", file=sys.stderr)
    return False


class Reader:
    """The accessibility bus connection, made on the first ask and kept for the next."""
    bus = None


def find(role, name, seconds, pressing, reader=None):
    """The box of the object found (pressed first when `pressing`), or None when none showed in time or it could
    not be pressed."""
    reader = reader or Reader()
    pattern = re.compile(name)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        apps = None
        try:
            if reader.bus is None or reader.bus.is_closed():
                reader.bus = a11y_bus()
            apps = batch(reader.bus, [(("org.a11y.atspi.Registry", ROOT), ACCESSIBLE, "GetChildren", None)])[0]
        except GLib.Error:  # the bus or its registry is not up yet
            pass
        bus = reader.bus
        apps = [tuple(app) for app in apps[0]] if apps else []
        app_names = batch(bus, [prop(app, "Name") for app in apps]) if apps else []
        for app, app_name in zip(apps, app_names):
            if app_name is None or app_name[0] != APP_NAME:
                continue
            for node, found_name in matches(bus, app, re.compile(role), pattern):
                if not showing(bus, node):
                    continue
                box = batch(bus, [(node, "org.a11y.atspi.Component", "GetExtents", GLib.Variant("(u)", (SCREEN_COORDS,)))])[0]
                if box is None:  # it went away once found (a list that refreshed): look for it again
                    break
                if pressing:
                    pressed = press(bus, node, found_name)
                    if pressed is None:
                        break
                    if not pressed:
                        return None
                return box[0], found_name
        # The tree is read again: nothing tells a reader that an object of another process appeared.
        time.sleep(0.1)
    return None


def absent(role, name, reader=None):
    """None when no showing object of `role` matches `name` in one read of the tree, the name of one that does, or
    False when the program's tree could not be read."""
    reader = reader or Reader()
    pattern = re.compile(name)
    try:
        if reader.bus is None or reader.bus.is_closed():
            reader.bus = a11y_bus()
        apps = batch(reader.bus, [(("org.a11y.atspi.Registry", ROOT), ACCESSIBLE, "GetChildren", None)])[0]
    except GLib.Error as error:
        print(f"can't read the accessibility tree: {error.message}", file=sys.stderr)
        return False
    bus = reader.bus
    apps = [tuple(app) for app in apps[0]] if apps else []
    app_names = batch(bus, [prop(app, "Name") for app in apps]) if apps else []
    read = False
    for app, app_name in zip(apps, app_names):
        if app_name is None or app_name[0] != APP_NAME:
            continue
        read = True
        for node, found_name in matches(bus, app, re.compile(role), pattern):
            if showing(bus, node):
                return found_name
    if not read:
        print("no " + APP_NAME + " application on the accessibility bus", file=sys.stderr)
        return False
    return None


def boxes(role, name, reader=None):
    """The boxes, role names and names of the showing objects whose role and name match, in one read of the tree;
    None when the program's tree could not be read."""
    reader = reader or Reader()
    roles = re.compile(role)
    pattern = re.compile(name)
    try:
        if reader.bus is None or reader.bus.is_closed():
            reader.bus = a11y_bus()
        apps = batch(reader.bus, [(("org.a11y.atspi.Registry", ROOT), ACCESSIBLE, "GetChildren", None)])[0]
    except GLib.Error as error:
        print(f"can't read the accessibility tree: {error.message}", file=sys.stderr)
        return None
    bus = reader.bus
    apps = [tuple(app) for app in apps[0]] if apps else []
    app_names = batch(bus, [prop(app, "Name") for app in apps]) if apps else []
    found = []
    for app, app_name in zip(apps, app_names):
        if app_name is None or app_name[0] != APP_NAME:
            continue
        for node, found_name, found_role in matches(bus, app, roles, pattern, with_role=True):
            if not showing(bus, node):
                continue
            box = batch(bus, [(node, "org.a11y.atspi.Component", "GetExtents", GLib.Variant("(u)", (SCREEN_COORDS,)))])[0]
            if box is not None:
                found.append((box[0], found_role, found_name))
    return found


def clean(text):
    return " ".join(text.split())


def serve():
    reader = Reader()
    for line in sys.stdin:
        try:
            verb, role, name, seconds = json.loads(line)
            valid = verb in ("find", "press", "absent", "boxes")
        except (ValueError, TypeError):
            valid = False
        if valid and verb == "boxes":
            found = boxes(role, name, reader)
            if found is None:
                reader.bus = None
                print("unreadable", flush=True)
                continue
            entries = [f"{x},{y},{w},{h},{clean(r)}: {clean(n)}" for (x, y, w, h), r, n in found]
            print("\t".join(["boxes"] + entries), flush=True)
            continue
        if valid and verb == "absent":
            left = absent(role, name, reader)
            if left is False:
                reader.bus = None
            print("unreadable" if left is False else "absent" if left is None else f"showing {left}", flush=True)
            continue
        found = find(role, name, float(seconds), verb == "press", reader) if valid else None
        if found is None:
            reader.bus = None  # the next ask starts from a fresh connection, as a reader of its own would
            print("none", flush=True)
        else:
            x, y, width, height = found[0]
            print(f"found {x} {y} {width} {height}", flush=True)
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "serve":
        return serve()
    if len(argv) == 4 and argv[1] == "absent":
        left = absent(argv[2], argv[3])
        if left is False:
            return 2
        if left is not None:
            print(left, flush=True)
        return 0 if left is None else 1
    if len(argv) == 4 and argv[1] == "boxes":
        found = boxes(argv[2], argv[3])
        if found is None:
            return 2
        for (x, y, w, h), r, n in found:
            print(f"{x} {y} {w} {h} {clean(r)}: {clean(n)}", flush=True)
        return 0
    if len(argv) < 4 or argv[1] not in ("find", "press"):
        print(__doc__, file=sys.stderr)
        return 2
    seconds = float(argv[4]) if len(argv) > 4 else 240.0
    found = find(argv[2], argv[3], seconds, argv[1] == "press")
    if found is None:
        return 1
    (x, y, width, height), found_name = found
    print(f"{x} {y} {width} {height} {found_name}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
