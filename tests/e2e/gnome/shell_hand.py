#!/usr/bin/python3
"""The test's hand on a headless gnome-shell: presses keys through mutter's own remote-desktop
interface (which asks no one) and takes screenshots through the shell's.

  shell_hand.py keys KEY...      press and release each key in turn (Escape, Tab, space, ...);
                                 a chord such as Super_L+space holds the keys before the last
  shell_hand.py screenshot FILE  a PNG of the whole stage

The shell hands screenshots only to the desktop's own screenshot tools, which it knows by
their bus names; the test takes one of those names first, as nothing else on its private
bus does.
"""
import sys
import time

from gi.repository import Gio, GLib

KEYSYMS = {
    "Shift_L": 0xFFE1,
    "Escape": 0xFF1B,
    "Return": 0xFF0D,
    "Tab": 0xFF09,
    "space": 0x20,
    "Left": 0xFF51,
    "Right": 0xFF53,
    "Super_L": 0xFFEB,
}
MUTTER_RD = "org.gnome.Mutter.RemoteDesktop"


def press_keys(bus, chords):
    chords = [chord.split("+") for chord in chords]
    unknown = [n for chord in chords for n in chord if n not in KEYSYMS]
    if unknown:
        sys.exit("shell_hand: unknown key %s" % " ".join(unknown))
    session = bus.call_sync(MUTTER_RD, "/org/gnome/Mutter/RemoteDesktop", MUTTER_RD,
                            "CreateSession", None, None, 0, 20000, None).unpack()[0]
    iface = MUTTER_RD + ".Session"
    bus.call_sync(MUTTER_RD, session, iface, "Start", None, None, 0, 20000, None)
    # The seat gets this keyboard only now: a key sent at once can be lost, so the first one
    # pressed is one that means nothing to any window.
    time.sleep(0.5)
    def key(name, pressed):
        bus.call_sync(MUTTER_RD, session, iface, "NotifyKeyboardKeysym",
                      GLib.Variant("(ub)", (KEYSYMS[name], pressed)), None, 0, 20000, None)

    for chord in [["Shift_L"]] + chords:
        for name in chord:
            key(name, True)
        for name in reversed(chord):
            key(name, False)
        time.sleep(0.3)
    bus.call_sync(MUTTER_RD, session, iface, "Stop", None, None, 0, 20000, None)


def screenshot(bus, path):
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", ("org.gnome.Screenshot", 4)),
                          None, 0, 20000, None).unpack()[0]
    if owned != 1:
        sys.exit("shell_hand: the bus name org.gnome.Screenshot is taken")
    ok, used = bus.call_sync("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                             "org.gnome.Shell.Screenshot", "Screenshot",
                             GLib.Variant("(bbs)", (False, False, path)), None, 0, 10000,
                             None).unpack()
    if not ok:
        sys.exit("shell_hand: the shell took no screenshot")
    print(used)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("keys", "screenshot"):
        sys.exit(__doc__)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    try:
        if sys.argv[1] == "keys":
            press_keys(bus, sys.argv[2:])
        else:
            screenshot(bus, sys.argv[2])
    except GLib.Error as e:
        sys.exit("shell_hand: %s" % e.message)


if __name__ == "__main__":
    main()
