"""Pairs the computer's controller with the fake devices' controllers, as a person would in
the desktop's Bluetooth settings, but with nobody there: every controller powered and
pairable (a pairing the starting side is not pairable for keeps no key), the devices
discoverable under their names, found by discovery, paired (Just Works: no agent is asked)
and trusted.
  pair.py [--pin=PIN] HOST_ADAPTER DEVICE_ADAPTER=NAME...
--pin: an agent answers every PIN request with PIN, for controllers whose Secure Simple
Pairing is off (legacy pairing, as old scanners do).
Lines: ADAPTER hciN ADDR, PAIRED ADDR uuids=... legacy=0|1, FAILED what."""
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BLUEZ = "org.bluez"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"


class PinAgent(dbus.service.Object):
    """Answers bluetoothd's PIN requests for both ends of a legacy pairing."""

    def __init__(self, bus, pin):
        super().__init__(bus, "/tolvane/test/agent")
        self.pin = pin

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="s")
    def RequestPinCode(self, device):
        print("PIN_ASKED", device, flush=True)
        return self.pin

    @dbus.service.method("org.bluez.Agent1", in_signature="ou", out_signature="")
    def RequestConfirmation(self, device, passkey):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="os", out_signature="")
    def AuthorizeService(self, device, uuid):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="")
    def RequestAuthorization(self, device):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="", out_signature="")
    def Cancel(self):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="", out_signature="")
    def Release(self):
        pass


def pair_serving(dev):
    """Pair() while the loop runs, so that the agent can answer bluetoothd meanwhile."""
    loop = GLib.MainLoop()
    failure = []
    dev.Pair(reply_handler=loop.quit,
             error_handler=lambda e: (failure.append(e), loop.quit()), timeout=60)
    loop.run()
    if failure:
        raise failure[0]


def main():
    args = sys.argv[1:]
    pin = None
    if args and args[0].startswith("--pin="):
        pin = args.pop(0).split("=", 1)[1]
    host = args[0]
    devices = [a.split("=", 1) for a in args[1:]]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    if pin is not None:
        agent = PinAgent(bus, pin)
        manager = dbus.Interface(bus.get_object(BLUEZ, "/org/bluez"), "org.bluez.AgentManager1")
        manager.RegisterAgent(agent, "KeyboardDisplay")
        manager.RequestDefaultAgent(agent)

    def props(path):
        return dbus.Interface(bus.get_object(BLUEZ, path), "org.freedesktop.DBus.Properties")

    address = {}
    for hci in [host] + [d for d, _ in devices]:
        p = props("/org/bluez/" + hci)
        p.Set(ADAPTER, "Powered", True)
        p.Set(ADAPTER, "Pairable", True)
        address[hci] = str(p.Get(ADAPTER, "Address"))
        print("ADAPTER", hci, address[hci], flush=True)
    for hci, name in devices:
        p = props("/org/bluez/" + hci)
        p.Set(ADAPTER, "Alias", name)
        p.Set(ADAPTER, "Discoverable", True)

    def device_path(hci, addr):
        return "/org/bluez/%s/dev_%s" % (hci, addr.replace(":", "_"))

    wanted = {device_path(host, address[hci]) for hci, _ in devices}
    manager = dbus.Interface(bus.get_object(BLUEZ, "/"), "org.freedesktop.DBus.ObjectManager")
    loop = GLib.MainLoop()

    def missing():
        return wanted - set(str(k) for k in manager.GetManagedObjects())

    def added(path, _ifaces):
        if not missing():
            loop.quit()

    bus.add_signal_receiver(added, "InterfacesAdded", "org.freedesktop.DBus.ObjectManager", BLUEZ)
    if missing():
        host_adapter = dbus.Interface(bus.get_object(BLUEZ, "/org/bluez/" + host), ADAPTER)
        host_adapter.StartDiscovery()
        GLib.timeout_add_seconds(30, loop.quit)
        loop.run()
        host_adapter.StopDiscovery()
    if missing():
        print("FAILED discovery", " ".join(sorted(missing())), flush=True)
        return 1
    status = 0
    for hci, _ in devices:
        path = device_path(host, address[hci])
        dev = dbus.Interface(bus.get_object(BLUEZ, path), DEVICE)
        try:
            if pin is None:
                dev.Pair(timeout=60)
            else:
                pair_serving(dev)
        except dbus.DBusException as e:
            print("FAILED pair", address[hci], e.get_dbus_name(), flush=True)
            status = 1
            continue
        props(path).Set(DEVICE, "Trusted", True)
        # Wait for the service discovery that follows pairing to fill in the UUIDs.
        for _ in range(50):
            uuids = [str(u) for u in props(path).Get(DEVICE, "UUIDs")]
            if any(u.startswith("00001101-") for u in uuids):
                break
            time.sleep(0.1)
        legacy = bool(props(path).Get(DEVICE, "LegacyPairing"))
        print("PAIRED", address[hci], "uuids=" + ",".join(u[4:8] for u in uuids),
              "legacy=%d" % legacy, flush=True)
        try:
            dev.Disconnect()  # the link pairing left up: the program makes its own
        except dbus.DBusException:
            pass
    return status


if __name__ == "__main__":
    sys.exit(main())
