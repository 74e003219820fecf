#!/usr/bin/python3
"""A small client of the RemoteDesktop portal that stands in for the program while the rig is
proven on its own: registers as tolvane with the portal's host registry, asks for a keyboard
session kept until revoked (giving back the restore token from TOKEN_FILE when there is one),
starts it, keeps the new token, then types each line it reads, followed by Return, through the
session's keysym calls, until its input ends.

  portal_standin.py TOKEN_FILE <LINES
  portal_standin.py TOKEN_FILE --eis PROGRAM ARG...
      instead of typing, asks for the session's EIS connection and runs PROGRAM ARG... FD with
      the connection's descriptor FD (the benchmark's typist, which uses the libei keyboard)

Prints "asking" before Start (the dialog may show then), "granted" or "refused" after it.
Exit status: 0 typed, 4 refused or cancelled, 3 a portal error; with --eis, PROGRAM's.
"""
import os
import subprocess
import sys
import time

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
RD = "org.freedesktop.portal.RemoteDesktop"
KEYBOARD = 1
PERSIST_UNTIL_REVOKED = 2
RETURN = 0xFF0D
SHIFT = 0xFFE1


def say(text):
    print(text, flush=True)


class Portal:
    def __init__(self, bus):
        self.bus = bus
        self.sender = bus.get_unique_name()[1:].replace(".", "_")
        self.serial = 0

    def request(self, method, signature, args, options):
        """Calls METHOD and waits, with no limit, for its Request's Response."""
        self.serial += 1
        token = "standin%d" % self.serial
        options["handle_token"] = GLib.Variant("s", token)
        path = "%s/request/%s/%s" % (PORTAL_PATH, self.sender, token)
        loop = GLib.MainLoop()
        answer = {}

        def on_response(_conn, _sender, _path, _iface, _signal, params):
            answer["code"], answer["results"] = params.unpack()
            loop.quit()

        sub = self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response",
                                        path, None, 0, on_response)
        self.bus.call_sync(PORTAL, PORTAL_PATH, RD, method,
                           GLib.Variant(signature, tuple(args) + (options,)), None, 0, 10000,
                           None)
        loop.run()
        self.bus.signal_unsubscribe(sub)
        return answer["code"], answer["results"]


def keysym(ch):
    code = ord(ch)
    if code < 0x100:
        return code
    return {"\u20ac": 0x20AC}.get(ch, 0x1000000 | code)  # EuroSign has a keysym of its own


def main():
    eis_mode = len(sys.argv) >= 4 and sys.argv[2] == "--eis"
    if len(sys.argv) != 2 and not eis_mode:
        sys.exit(__doc__)
    token_file, eis_program = sys.argv[1], sys.argv[3:]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync(PORTAL, PORTAL_PATH, "org.freedesktop.host.portal.Registry", "Register",
                  GLib.Variant("(sa{sv})", ("tolvane", {})), None, 0, 10000, None)
    portal = Portal(bus)
    code, res = portal.request("CreateSession", "(a{sv})", (),
                               {"session_handle_token": GLib.Variant("s", "standin")})
    if code != 0:
        say("portal error: CreateSession answered %d" % code)
        return 3
    session = res["session_handle"]
    options = {"types": GLib.Variant("u", KEYBOARD),
               "persist_mode": GLib.Variant("u", PERSIST_UNTIL_REVOKED)}
    if os.path.exists(token_file):
        with open(token_file) as f:
            options["restore_token"] = GLib.Variant("s", f.read().strip())
    code, _ = portal.request("SelectDevices", "(oa{sv})", (session,), options)
    if code != 0:
        say("portal error: SelectDevices answered %d" % code)
        return 3
    say("asking")
    code, res = portal.request("Start", "(osa{sv})", (session, ""), {})
    if code != 0:
        say("refused (%d)" % code)
        return 4
    if "restore_token" in res:
        fd = os.open(token_file + ".new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(res["restore_token"])
        os.replace(token_file + ".new", token_file)
    if eis_program:
        res, fds = bus.call_with_unix_fd_list_sync(
            PORTAL, PORTAL_PATH, RD, "ConnectToEIS", GLib.Variant("(oa{sv})", (session, {})),
            None, 0, 10000, None, None)
        fd = fds.get(res.unpack()[0])
        say("granted")
        return subprocess.run(eis_program + [str(fd)], pass_fds=(fd,)).returncode
    # The seat's new keyboard loses the first key it sends: one that types nothing goes first.
    time.sleep(0.5)
    for state in (1, 0):
        bus.call_sync(PORTAL, PORTAL_PATH, RD, "NotifyKeyboardKeysym",
                      GLib.Variant("(oa{sv}iu)", (session, {}, SHIFT, state)), None, 0, 10000,
                      None)
    say("granted")
    for line in sys.stdin:
        for sym in [keysym(c) for c in line.rstrip("\n")] + [RETURN]:
            for state in (1, 0):
                bus.call_sync(PORTAL, PORTAL_PATH, RD, "NotifyKeyboardKeysym",
                              GLib.Variant("(oa{sv}iu)", (session, {}, sym, state)), None, 0,
                              10000, None)
        say("typed %s" % line.rstrip("\n"))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except GLib.Error as e:
        say("portal error: %s" % e.message)
        sys.exit(3)
