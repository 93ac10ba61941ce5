"""What the libatspi reference scripts of the benchmarks share: finding an
application on the accessibility bus by its process id."""

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    raise LookupError("no application for pid %d" % pid)
