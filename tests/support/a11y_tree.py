#!/usr/bin/env python3
"""What a screen reader finds of one program through AT-SPI.

Usage: a11y_tree.py PID

Prints one line for each tab list, page tab, push button, toggle button, check box and
check menu item of
the application whose process is PID (the program's own: the pages' trees
hang below its web views):
    <role>\t<name>\t<states>
where states is a comma-separated list of selected, checked, pressed. Prints
"no-application" when the program is not on the accessibility bus yet.
"""

import os
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

ROLES = {
    Atspi.Role.PAGE_TAB_LIST: "tablist",
    Atspi.Role.PAGE_TAB: "tab",
    Atspi.Role.PUSH_BUTTON: "button",
    Atspi.Role.TOGGLE_BUTTON: "toggle",
    Atspi.Role.CHECK_BOX: "checkbox",
    Atspi.Role.CHECK_MENU_ITEM: "checkitem",
}
STATES = [("selected", Atspi.StateType.SELECTED), ("checked", Atspi.StateType.CHECKED),
          ("pressed", Atspi.StateType.PRESSED)]


def walk(node, depth, out):
    # A tree, not a graph; the bound only guards against a page gone mad.
    if node is None or depth > 60:
        return
    try:
        role = node.get_role()
        if role in ROLES:
            states = node.get_state_set()
            marks = [word for word, state in STATES if states.contains(state)]
            name = (node.get_name() or "").replace("\t", " ").replace("\n", " ")
            out.append(f"{ROLES[role]}\t{name}\t{','.join(marks)}")
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    apps = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                apps.append(app)
        except Exception:
            continue
    if not apps:
        print("no-application")
        return 0
    out = []
    for app in apps:
        walk(app, 0, out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
