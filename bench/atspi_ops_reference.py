"""The reference side of the element-operation benchmark: the same work
done with libatspi through python3-gi, in a process that stays up so that
only the operations are timed.

Reads one command per line on standard input and answers one line:
  tree <pid>           walk the application's whole tree, reading per node
                       what the daemon's walk reads; answers "ok <nodes>"
  click <pid> <index>  the same walk, then the press-like action (or else the
                       first) of the node at <index> in pre-order, then a
                       50 ms pause; "ok <nodes>"
Caches are cleared before each command, so every walk asks the application.
"""

import sys
import time

from atspi_application import application, walk

PREFERRED = ("press", "click", "activate", "open", "toggle", "expand", "choose", "confirm")


def choose(actions):
    for i, name in enumerate(actions):
        if name and any(word in name.lower() for word in PREFERRED):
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
