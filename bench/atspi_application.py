"""What the libatspi reference scripts of the benchmarks share: finding an
application on the accessibility bus by its process id, and walking its
tree with the reads per node that the daemon's walk makes."""

import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# get_action_name is the call this libatspi offers; its deprecation note is noise.
warnings.filterwarnings("ignore", category=DeprecationWarning)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    raise LookupError("no application for pid %d" % pid)


def attempt(call, *args):
    try:
        return call(*args)
    except GLib.Error:
        return None


def read(node):
    """Reads what the daemon reads of a node: role, name, description,
    states, interfaces, and as they offer them the frame, the action names,
    the text (at most 4096 characters) or else the current value. Returns
    the action names."""
    attempt(node.get_role)
    attempt(node.get_name)
    attempt(node.get_description)
    attempt(node.get_state_set)
    interfaces = attempt(node.get_interfaces) or []
    actions = []
    if "Component" in interfaces:
        attempt(node.get_extents, Atspi.CoordType.SCREEN)
    if "Action" in interfaces:
        count = attempt(node.get_n_actions) or 0
        actions = [attempt(node.get_action_name, i) for i in range(count)]
    text = None
    if "Text" in interfaces:
        count = attempt(node.get_character_count) or 0
        if count > 0:
            text = attempt(node.get_text, 0, min(count, 4096))
    if text is None and "Value" in interfaces:
        attempt(node.get_current_value)
    return actions


def walk(app):
    """Every node of the application in pre-order, with its action names."""
    nodes = []
    stack = [app]
    while stack:
        node = stack.pop()
        nodes.append((node, read(node)))
        count = attempt(node.get_child_count) or 0
        children = [attempt(node.get_child_at_index, i) for i in range(count)]
        stack.extend(c for c in reversed(children) if c is not None)
    return nodes
