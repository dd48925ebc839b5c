#!/usr/bin/python3
"""Prints the accessibility tree of one application as a screen reader sees
it through AT-SPI: one JSON object per line with the node's depth, role,
name, text, whether it is showing, and its live-region attributes ("live"
for a region of its own, "container-live" for the region it lies in) and
element id when it has them.

Usage: atspi_tree.py APPLICATION-NAME
"""
import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.simplefilter("ignore")
MAX_DEPTH = 40


def text_of(node):
    try:
        text = node.get_text_iface()
        if text is None:
            return None
        return text.get_text(0, text.get_character_count())
    except Exception:  # a node that went away while it was read
        return None


ATTRIBUTES = ("live", "container-live", "id")


def attributes_of(node):
    try:
        attrs = node.get_attributes() or {}
    except Exception:  # a node that went away while it was read
        return {}
    return {key: attrs[key] for key in ATTRIBUTES if attrs.get(key)}


def walk(node, depth):
    if node is None or depth > MAX_DEPTH:
        return
    try:
        role = node.get_role_name()
        name = node.get_name()
        showing = node.get_state_set().contains(Atspi.StateType.SHOWING)
        count = node.get_child_count()
    except Exception:
        return
    line = {"depth": depth, "role": role, "name": name, "text": text_of(node), "showing": showing}
    line.update(attributes_of(node))
    print(json.dumps(line))
    for i in range(count):
        walk(node.get_child_at_index(i), depth + 1)


def main():
    wanted = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == wanted:
            walk(app, 0)
            return 0
    print("no application named " + wanted, file=sys.stderr)
    return 1


sys.exit(main())
