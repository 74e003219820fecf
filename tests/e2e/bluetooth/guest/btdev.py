"""A fake Bluetooth device for the VM test: a barcode scanner or any other paired device.

One bluetoothd serves every emulated controller and lets one program register a UUID (the
Serial Port one is Tolvane's), so a device offers its serial port as a record of its own
under a private UUID, on its own channel. Every connection is logged with its peer and
channel, so that the test sees which record a caller reached.

  btdev.py ADAPTER[,ADAPTER...] serve CHANNEL NAME
      devices in the usual mode: they wait for the computer. One process serves them all with
      one record: bluetoothd serves every record on every controller, so a second device's
      record would be found on the first one's controller too.
  btdev.py ADAPTER dial HOST_ADDR NAME
      a scanner in master mode: it looks the computer's serial port record NAME up and
      connects to it.

Lines on stdout: READY, CONN id peer channel local, RX id local hex, GONE id reason,
NOT_OURS device, DIAL_FAILED reason, SDP records. Commands on stdin: `send LOCAL HEX` (to
every connection on the controller with address LOCAL, or `*` for all), `drop`, `refuse LOCAL`
(from now on every call the controller LOCAL answers is hung up at once, as a scanner busy
elsewhere does), `accept LOCAL`, `quit`.
"""
import errno
import os
import socket
import struct
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BLUEZ = "org.bluez"
T0 = time.monotonic()


def say(*parts):
    print("%.3f %s" % (time.monotonic() - T0, " ".join(str(p) for p in parts)), flush=True)


class Link:
    """One RFCOMM connection: what comes in is logged as hex, `send` writes to it."""

    count = 0

    def __init__(self, fd, links):
        Link.count += 1
        self.id = Link.count
        self.sock = socket.socket(fileno=fd)
        self.links = links
        peer = self.sock.getpeername()
        self.local = self.sock.getsockname()[0]
        say("CONN", self.id, peer[0], peer[1], self.local)
        self.watch = GLib.io_add_watch(self.sock.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                                       self._readable)
        links.append(self)

    def _readable(self, _fd, _cond):
        try:
            data = self.sock.recv(1024)
        except OSError as e:
            return self._gone(errno.errorcode.get(e.errno, str(e.errno)))
        if not data:
            return self._gone("EOF")
        say("RX", self.id, self.local, data.hex())
        return True

    def _gone(self, reason):
        say("GONE", self.id, reason)
        self.sock.close()
        if self in self.links:
            self.links.remove(self)
        return False

    def send(self, data):
        try:
            self.sock.sendall(data)
            say("SENT", self.id, len(data))
        except OSError as e:
            say("SEND_FAILED", self.id, errno.errorcode.get(e.errno, str(e.errno)))

    def drop(self):
        GLib.source_remove(self.watch)
        try:
            # bluetoothd holds a copy of a socket it handed over: only shutdown ends the link.
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._gone("LOCAL")


class Profile(dbus.service.Object):
    def __init__(self, bus, path, adapters, links):
        super().__init__(bus, path)
        self.adapters, self.links = adapters, links
        self.refusing = set()

    @dbus.service.method("org.bluez.Profile1", in_signature="oha{sv}", out_signature="")
    def NewConnection(self, device, fd, _props):
        fd = fd.take()
        # The one bluetoothd listens on every controller for this record.
        if str(device).split("/")[3] not in self.adapters:
            say("NOT_OURS", device)
            os.close(fd)
            raise dbus.DBusException("not this controller", name="org.bluez.Error.Rejected")
        link = Link(fd, self.links)
        if link.local in self.refusing:
            link.drop()

    @dbus.service.method("org.bluez.Profile1", in_signature="o", out_signature="")
    def RequestDisconnection(self, _device):
        for link in list(self.links):
            link.drop()

    @dbus.service.method("org.bluez.Profile1", in_signature="", out_signature="")
    def Release(self):
        pass


def serial_record(channel, name):
    return """<?xml version="1.0" encoding="UTF-8" ?>
<record>
  <attribute id="0x0001"><sequence><uuid value="0x1101" /></sequence></attribute>
  <attribute id="0x0004"><sequence>
    <sequence><uuid value="0x0100" /></sequence>
    <sequence><uuid value="0x0003" /><uint8 value="0x%02x" /></sequence>
  </sequence></attribute>
  <attribute id="0x0005"><sequence><uuid value="0x1002" /></sequence></attribute>
  <attribute id="0x0009"><sequence><sequence>
    <uuid value="0x1101" /><uint16 value="0x0102" />
  </sequence></sequence></attribute>
  <attribute id="0x0100"><text value="%s" /></attribute>
</record>""" % (channel, name)


# --- SDP: one ServiceSearchAttributeRequest over L2CAP PSM 1 -------------------------------
def _element(buf, i):
    head = buf[i]
    kind, size = head >> 3, head & 7
    i += 1
    if kind == 0:
        return None, i
    if size < 5:
        n = (1, 2, 4, 8, 16)[size]
    else:
        width = (1, 2, 4)[size - 5]
        n = int.from_bytes(buf[i:i + width], "big")
        i += width
    body, end = buf[i:i + n], i + n
    if kind in (1, 2):
        return int.from_bytes(body, "big"), end
    if kind == 3:
        return ("uuid", int.from_bytes(body, "big")), end
    if kind in (4, 8):
        return body.decode("utf-8", "replace"), end
    if kind in (6, 7):
        items, k = [], 0
        while k < n:
            v, k = _element(body, k)
            items.append(v)
        return items, end
    return body, end


def serial_ports(local, remote):
    """[(channel, service name)] of every Serial Port record the remote's SDP server lists."""
    s = socket.socket(socket.AF_BLUETOOTH, socket.SOCK_SEQPACKET, socket.BTPROTO_L2CAP)
    s.settimeout(10)
    s.bind((local, 0))
    s.connect((remote, 1))
    search = bytes([0x35, 0x03, 0x19, 0x11, 0x01])
    attrs = bytes([0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF])
    cont, data, tid = b"\x00", b"", 1
    while True:
        params = search + b"\xff\xff" + attrs + cont
        s.send(struct.pack(">BHH", 0x06, tid, len(params)) + params)
        rsp = s.recv(4096)
        if rsp[0] != 0x07:
            raise OSError(errno.EPROTO, "SDP error response")
        count = int.from_bytes(rsp[5:7], "big")
        data += rsp[7:7 + count]
        cont = rsp[7 + count:]
        tid += 1
        if cont[0] == 0:
            break
    s.close()
    found = []
    for rec in _element(data, 0)[0]:
        a = dict(zip(rec[0::2], rec[1::2]))
        for proto in a.get(0x0004, []):
            if proto and proto[0] == ("uuid", 0x0003) and len(proto) > 1:
                found.append((proto[1], a.get(0x0100, "")))
    return found


def main():
    adapters, mode = sys.argv[1].split(","), sys.argv[2]
    adapter = adapters[0]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    locals_ = []
    for a in adapters:
        props = dbus.Interface(bus.get_object(BLUEZ, "/org/bluez/" + a),
                               "org.freedesktop.DBus.Properties")
        locals_.append(str(props.Get("org.bluez.Adapter1", "Address")))
    local = locals_[0]
    links = []
    loop = GLib.MainLoop()

    if mode == "serve":
        channel, name = int(sys.argv[3]), sys.argv[4]
        path = "/test/btdev"
        profile = Profile(bus, path, adapters, links)
        private_uuid = "6e7f0000-0000-4000-8000-%012x" % (0x7E570000 + channel)
        manager = dbus.Interface(bus.get_object(BLUEZ, "/org/bluez"), "org.bluez.ProfileManager1")
        manager.RegisterProfile(path, private_uuid, {
            "Name": name, "Role": "server", "Channel": dbus.UInt16(channel),
            "ServiceRecord": serial_record(channel, name),
            "RequireAuthentication": True, "RequireAuthorization": False, "AutoConnect": False})
        say("READY", ",".join(locals_), channel)
    elif mode == "dial":
        host, name = sys.argv[3], sys.argv[4]
        try:
            records = serial_ports(local, host)
        except OSError as e:
            say("DIAL_FAILED sdp", errno.errorcode.get(e.errno, str(e.errno)))
            sys.exit(1)
        say("SDP", ";".join("%d:%s" % r for r in records).replace(" ", "_"))
        channels = [ch for ch, n in records if n == name]
        if not channels:
            say("DIAL_FAILED no_record", name.replace(" ", "_"))
            sys.exit(1)
        s = socket.socket(socket.AF_BLUETOOTH, socket.SOCK_STREAM, socket.BTPROTO_RFCOMM)
        s.setsockopt(274, 4, struct.pack("BB", 2, 0))  # SOL_BLUETOOTH, BT_SECURITY: medium
        s.bind((local, 0))
        try:
            s.connect((host, channels[0]))
        except OSError as e:
            say("DIAL_FAILED connect", errno.errorcode.get(e.errno, str(e.errno)))
            sys.exit(1)
        Link(s.detach(), links)
        say("READY", adapter, local, channels[0])

    def command(_fd, _cond):
        line = sys.stdin.readline()
        words = line.split()
        if not words or words[0] == "quit":
            for link in list(links):
                link.drop()
            loop.quit()
            return False
        if words[0] == "send" and len(words) == 3:
            to = [k for k in links if words[1] in ("*", k.local)]
            for link in to:
                link.send(bytes.fromhex(words[2]))
            if not to:
                say("SEND_FAILED none")
        elif words[0] == "refuse" and len(words) == 2 and mode == "serve":
            profile.refusing.add(words[1])
        elif words[0] == "accept" and len(words) == 2 and mode == "serve":
            profile.refusing.discard(words[1])
        elif words[0] == "drop":
            for link in list(links):
                link.drop()
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
    loop.run()


if __name__ == "__main__":
    main()
