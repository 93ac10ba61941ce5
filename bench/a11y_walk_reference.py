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

from atspi_application import application, walk


def main():
    for line in sys.stdin:
        words = line.split()
        start = time.monotonic()
        app = application(int(words[1]))
        app.clear_cache()
        nodes = len(walk(app))
        elapsed = time.monotonic() - start
        sys.stdout.write("ok %d %.6f\n" % (nodes, elapsed))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
