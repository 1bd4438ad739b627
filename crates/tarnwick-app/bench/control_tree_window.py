# A GTK 3 window of about 400 accessible nodes for the accessibility-tree
# benchmark: a grid of 99 cells, each a box holding a label, a button and an
# entry. It prints "ready" once shown and focused.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

win = Gtk.Window(title="Tree bench")
win.move(20, 20)
grid = Gtk.Grid(row_spacing=2, column_spacing=4)
for n in range(99):
    cell = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=1)
    cell.pack_start(Gtk.Label(label="Label %d" % n), False, False, 0)
    cell.pack_start(Gtk.Button(label="Button %d" % n), False, False, 0)
    entry = Gtk.Entry()
    entry.set_width_chars(10)
    entry.set_text("text %d" % n)
    cell.pack_start(entry, False, False, 0)
    grid.attach(cell, n % 11, n // 11, 1, 1)
win.add(grid)
win.connect("destroy", Gtk.main_quit)
win.show_all()


def focus():
    win.get_window().focus(0)
    print("ready")
    sys.stdout.flush()
    return False


GLib.timeout_add(300, focus)
Gtk.main()
