#!/usr/bin/python3
"""Finds windows and controls of running programs on the accessibility bus, as a screen
reader does, for tests/e2e/ui_walkthrough.sh.

  atspi_find.py find TITLE ROLE NAME [N]  centre "x y" of the Nth showing match (from 0)
  atspi_find.py row TITLE NAME [N]        the cells of the tree row holding the Nth cell NAME,
                                          "|"-joined
  atspi_find.py text TITLE PATTERN        whether a control's text holds PATTERN (a search)
  atspi_find.py value TITLE ROLE NAME     the text of the first showing control that matches
  atspi_find.py selected TITLE PATTERN    whether a control's selected text holds PATTERN
  atspi_find.py checked TITLE ROLE NAME   whether the first showing control that matches is ticked
  atspi_find.py windows                   every top-level window: program, title, role
  atspi_find.py dump [TITLE]              the showing controls of the windows

TITLE and NAME are regular expressions matched against the whole text; a control matches NAME
by its name or by its description (a tool button's hint). Exit status 1: nothing found.
A program whose process id is in STOW_ATSPI_SKIP_PID is not asked (a stopped program would
hold every question until the bus gives up).
"""
import os
import re
import sys

import pyatspi


def showing(a):
    try:
        if not a.getState().contains(pyatspi.STATE_SHOWING):
            return False
        e = a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.width > 0 and e.height > 0
    except Exception:
        return False


def extents(a):
    return a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def skipped(app):
    skip = os.environ.get("STOW_ATSPI_SKIP_PID", "")
    if not skip:
        return False
    try:
        return str(app.get_process_id()) == skip
    except Exception:
        return False


def top_windows():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or skipped(app):
            continue
        for j in range(app.childCount):
            w = app.getChildAtIndex(j)
            if w is not None:
                yield app, w


def windows(title):
    for _, w in top_windows():
        if re.fullmatch(title, w.name or "") and showing(w):
            yield w


def walk(a, into_tables=True):
    if a is None or not showing(a):
        return
    yield a
    # A table of many rows would take minutes to list: only a cell search goes into one.
    if not into_tables and a.getRoleName() in ("table", "tree table"):
        return
    for i in range(a.childCount):
        yield from walk(a.getChildAtIndex(i), into_tables)


def matches(a, role, name):
    if role != "*" and a.getRoleName() != role:
        return False
    return bool(re.fullmatch(name, a.name or "") or (a.description and re.fullmatch(name, a.description)))


def find(title, role, name, index=0):
    for w in windows(title):
        for a in walk(w, role == "table cell"):
            if matches(a, role, name):
                if index == 0:
                    return a
                index -= 1
    return None


def row_of(title, name, index=0):
    """The cells of the tree row holding a cell named NAME, in column order."""
    cell = find(title, "table cell", name, index)
    if cell is None:
        return None
    y = extents(cell).y
    parent = cell.parent
    cells = []
    for i in range(parent.childCount):
        c = parent.getChildAtIndex(i)
        if c is not None and c.getRoleName() == "table cell" and showing(c) and extents(c).y == y:
            cells.append((extents(c).x, c.name or ""))
    return [n for _, n in sorted(cells)]


def text_of(a):
    try:
        return a.queryText().getText(0, -1)
    except Exception:
        return ""


def selected_of(a):
    try:
        t = a.queryText()
        return [t.getText(*t.getSelection(i)) for i in range(t.getNSelections())]
    except Exception:
        return []


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "find" and len(argv) in (5, 6):
        a = find(argv[2], argv[3], argv[4], int(argv[5]) if len(argv) == 6 else 0)
        if a is None:
            return 1
        e = extents(a)
        print(e.x + e.width // 2, e.y + e.height // 2)
        return 0
    if cmd == "row" and len(argv) in (4, 5):
        cells = row_of(argv[2], argv[3], int(argv[4]) if len(argv) == 5 else 0)
        if cells is None:
            return 1
        print("|".join(cells))
        return 0
    if cmd == "text" and len(argv) == 4:
        for w in windows(argv[2]):
            for a in walk(w):
                if re.search(argv[3], text_of(a)):
                    return 0
        return 1
    if cmd == "value" and len(argv) == 5:
        a = find(argv[2], argv[3], argv[4])
        if a is None:
            return 1
        print(text_of(a))
        return 0
    if cmd == "selected" and len(argv) == 4:
        for w in windows(argv[2]):
            for a in walk(w):
                if any(re.search(argv[3], s) for s in selected_of(a)):
                    return 0
        return 1
    if cmd == "checked" and len(argv) == 5:
        a = find(argv[2], argv[3], argv[4])
        return 0 if a is not None and a.getState().contains(pyatspi.STATE_CHECKED) else 1
    if cmd == "windows":
        for app, w in top_windows():
            print(f"{app.name}: {w.name!r} {w.getRoleName()}{'' if showing(w) else ' (hidden)'}")
        return 0
    if cmd == "dump":
        title = argv[2] if len(argv) > 2 else ".*"
        for w in windows(title):
            for a in walk(w):
                depth, p = 0, a
                while p is not None and p != w:
                    depth, p = depth + 1, p.parent
                e = extents(a)
                t = text_of(a)
                print(f"{'  ' * depth}[{a.getRoleName()}] {a.name!r}"
                      f"{' ' + repr(t) if t and t != a.name else ''} ({e.x},{e.y} {e.width}x{e.height})")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
