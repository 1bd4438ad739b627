# A GTK 3 window for the accessibility and input tests: a label, a button,
# an entry and a password entry. It prints "ready" once shown and focused,
# then one line per click and per change of the entry's text.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

say = lambda line: (print(line), sys.stdout.flush())

win = Gtk.Window(title="Control target")
win.move(100, 80)
win.set_default_size(420, 240)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
box.set_border_width(12)
label = Gtk.Label(label="Hello label")
button = Gtk.Button(label="Press me")
button.connect("clicked", lambda *_: say("clicked"))
entry = Gtk.Entry()
entry.set_text("typed here")
entry.connect("changed", lambda e: say("text " + e.get_text()))
secret = Gtk.Entry()
secret.set_visibility(False)
secret.set_text("hunter2")
for w in (label, button, entry, secret):
    box.pack_start(w, False, False, 0)
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.show_all()


def focus():
    win.get_window().focus(0)
    entry.grab_focus()
    say("ready")
    return False


GLib.timeout_add(300, focus)
Gtk.main()
