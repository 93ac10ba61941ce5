"""The reference side of the tree-walk benchmark: libatspi through
python3-gi walking an application's whole tree and reading, per node, the
fields of the daemon's element records. The process stays up; its caches
are cleared before each walk, so every walk asks the application again.

One command per line on standard input:
  walk <pid>   finds the application and walks it; answers
               "ok <nodes> <seconds>", the time of the finding and the walk.
"""

import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from atspi_application import application  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)


def attempt(call, *args):
    try:
        return call(*args)
    except GLib.Error:
        return None


def read(node):
    record = {
        "role": attempt(node.get_role),
        "name": attempt(node.get_name),
        "description": attempt(node.get_description),
        "state": attempt(node.get_state_set),
    }
    interfaces = attempt(node.get_interfaces) or []
    value = None
    if "Component" in interfaces:
        record["frame"] = attempt(node.get_extents, Atspi.CoordType.SCREEN)
    if "Action" in interfaces:
        count = attempt(node.get_n_actions) or 0
        record["actions"] = [attempt(node.get_action_name, i) for i in range(count)]
    if "Text" in interfaces:
        count = attempt(node.get_character_count) or 0
        if count > 0:
            value = attempt(node.get_text, 0, min(count, 4096))
    if value is None and "Value" in interfaces:
        value = attempt(node.get_current_value)
    record["value"] = value
    return record


def walk(app):
    nodes = 0
    stack = [app]
    while stack:
        node = stack.pop()
        read(node)
        nodes += 1
        count = attempt(node.get_child_count) or 0
        children = [attempt(node.get_child_at_index, i) for i in range(count)]
        stack.extend(c for c in reversed(children) if c is not None)
    return nodes


def main():
    for line in sys.stdin:
        words = line.split()
        start = time.monotonic()
        app = application(int(words[1]))
        app.clear_cache()
        nodes = walk(app)
        elapsed = time.monotonic() - start
        sys.stdout.write("ok %d %.6f\n" % (nodes, elapsed))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
