"""The reference side of the element-operation benchmark: the same work
done with libatspi through python3-gi, in a process that stays up so that
only the operations are timed.

Reads one command per line on standard input and answers one line:
  tree <pid>           walk the application's whole tree, reading per node
                       what the daemon's walk reads; answers "ok <nodes>"
  click <pid> <index>  the same walk, then the first action of the node at
                       <index> in pre-order, then a 50 ms pause; "ok <nodes>"
Caches are cleared before each command, so every walk asks the application.
"""

import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from atspi_application import application  # noqa: E402

# get_action_name is the call this libatspi offers; its deprecation note is noise.
warnings.filterwarnings("ignore", category=DeprecationWarning)

PREFERRED = ("press", "click", "activate", "open", "toggle", "expand", "choose", "confirm")


def read(node):
    node.get_role()
    node.get_name()
    node.get_description()
    node.get_state_set()
    interfaces = node.get_interfaces()
    actions = []
    if "Component" in interfaces:
        node.get_extents(Atspi.CoordType.SCREEN)
    if "Action" in interfaces:
        for i in range(node.get_n_actions()):
            actions.append(node.get_action_name(i))
    if "Text" in interfaces:
        count = node.get_character_count()
        if count > 0:
            node.get_text(0, min(count, 4096))
    if "Value" in interfaces:
        node.get_current_value()
    return actions


def walk(app):
    nodes = []
    stack = [app]
    while stack:
        node = stack.pop()
        nodes.append((node, read(node)))
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
        stack.extend(c for c in reversed(children) if c is not None)
    return nodes


def choose(actions):
    for i, name in enumerate(actions):
        if any(word in name.lower() for word in PREFERRED):
            return i
    return 0


def main():
    for line in sys.stdin:
        words = line.split()
        app = application(int(words[1]))
        app.clear_cache()
        nodes = walk(app)
        if words[0] == "click":
            node, actions = nodes[int(words[2])]
            node.do_action(choose(actions))
            time.sleep(0.05)
        sys.stdout.write("ok %d\n" % len(nodes))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
