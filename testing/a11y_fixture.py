"""A small GTK3 application with a known accessibility tree, for tests.

Run with /usr/bin/python3 (python3-gi). The window "Vesk Fixture" sits at
(40, 30) with a fixed size and holds:
  menu bar: File > Open, File > Save As..., File > Quit; View > Word Wrap
  (a check item). The label of Save As... carries trailing blanks, as some
  editors pad their menu labels, and its accessible name keeps them.
  a button "Press Me", a text entry, a check box "Enable Feature",
  a disabled button "Disabled" and a label "Status: ready".
Every activation is appended to the log file as one line, flushed at once:
  "menu Open", "menu Save As", "menu Quit", "toggle Word Wrap on|off",
  "button Press Me", "check Enable Feature on|off", "entry activate <text>",
  "entry changed <text>".
With --rows N the window instead holds N rows (a panel with a label, a
button and a check box each, four accessible nodes per row) under the
same menu bar, for walking a large tree.
When the window is shown, "ready" is written to the ready file.
"""

import argparse
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

WINDOW_X, WINDOW_Y = 40, 30
WINDOW_W, WINDOW_H = 420, 300
SAVE_AS_LABEL = "Save As...      "


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8") if path else None

    def __call__(self, line):
        if self.file:
            self.file.write(line + "\n")
            self.file.flush()


def build_menu_bar(log):
    bar = Gtk.MenuBar()

    file_item = Gtk.MenuItem(label="File")
    file_menu = Gtk.Menu()
    open_item = Gtk.MenuItem(label="Open")
    open_item.connect("activate", lambda *_: log("menu Open"))
    save_as_item = Gtk.MenuItem(label=SAVE_AS_LABEL)
    save_as_item.connect("activate", lambda *_: log("menu Save As"))
    quit_item = Gtk.MenuItem(label="Quit")

    def on_quit(*_):
        log("menu Quit")
        Gtk.main_quit()

    quit_item.connect("activate", on_quit)
    file_menu.append(open_item)
    file_menu.append(save_as_item)
    file_menu.append(quit_item)
    file_item.set_submenu(file_menu)
    bar.append(file_item)

    view_item = Gtk.MenuItem(label="View")
    view_menu = Gtk.Menu()
    wrap_item = Gtk.CheckMenuItem(label="Word Wrap")
    wrap_item.connect(
        "toggled", lambda w: log("toggle Word Wrap " + ("on" if w.get_active() else "off")))
    view_menu.append(wrap_item)
    view_item.set_submenu(view_menu)
    bar.append(view_item)
    return bar


def build_controls(log):
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)

    button = Gtk.Button(label="Press Me")
    button.connect("clicked", lambda *_: log("button Press Me"))
    box.pack_start(button, False, False, 0)

    entry = Gtk.Entry()
    entry.connect("activate", lambda w: log("entry activate " + w.get_text()))
    entry.connect("changed", lambda w: log("entry changed " + w.get_text()))
    box.pack_start(entry, False, False, 0)

    check = Gtk.CheckButton(label="Enable Feature")
    check.connect(
        "toggled", lambda w: log("check Enable Feature " + ("on" if w.get_active() else "off")))
    box.pack_start(check, False, False, 0)

    disabled = Gtk.Button(label="Disabled")
    disabled.set_sensitive(False)
    disabled.connect("clicked", lambda *_: log("button Disabled"))
    box.pack_start(disabled, False, False, 0)

    label = Gtk.Label(label="Status: ready")
    box.pack_start(label, False, False, 0)
    return box


def build_rows(rows):
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=0)
    for i in range(rows):
        row = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=4)
        row.pack_start(Gtk.Label(label="Row %d" % i), False, False, 0)
        row.pack_start(Gtk.Button(label="Button %d" % i), False, False, 0)
        row.pack_start(Gtk.CheckButton(label="Check %d" % i), False, False, 0)
        box.pack_start(row, False, False, 0)
    scroller = Gtk.ScrolledWindow()
    scroller.add(box)
    return scroller


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", default="")
    parser.add_argument("--ready", default="")
    parser.add_argument("--rows", type=int, default=0)
    args = parser.parse_args()

    log = Log(args.log)
    window = Gtk.Window(title="Vesk Fixture")
    window.set_default_size(WINDOW_W, WINDOW_H)
    window.move(WINDOW_X, WINDOW_Y)
    window.connect("destroy", Gtk.main_quit)

    outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=0)
    outer.pack_start(build_menu_bar(log), False, False, 0)
    body = build_rows(args.rows) if args.rows > 0 else build_controls(log)
    outer.pack_start(body, True, True, 0)
    window.add(outer)

    def announce(*_):
        if args.ready:
            with open(args.ready, "w", encoding="utf-8") as f:
                f.write("ready\n")
        return False

    window.connect("map-event", lambda *_: GLib.idle_add(announce))
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
