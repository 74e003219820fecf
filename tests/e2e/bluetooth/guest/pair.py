"""Pairs the computer's controller with the fake devices' controllers, as a person would in
the desktop's Bluetooth settings, but with nobody there: every controller powered and
pairable (a pairing the starting side is not pairable for keeps no key), the devices
discoverable under their names, found by discovery, paired (Just Works: no agent is asked)
and trusted.
  pair.py HOST_ADAPTER DEVICE_ADAPTER=NAME...
Lines: ADAPTER hciN ADDR, PAIRED ADDR uuids=..., FAILED what."""
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

BLUEZ = "org.bluez"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"


def main():
    host = sys.argv[1]
    devices = [a.split("=", 1) for a in sys.argv[2:]]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()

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
            dev.Pair(timeout=60)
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
        print("PAIRED", address[hci], "uuids=" + ",".join(u[4:8] for u in uuids), flush=True)
        try:
            dev.Disconnect()  # the link pairing left up: the program makes its own
        except dbus.DBusException:
            pass
    return status


if __name__ == "__main__":
    sys.exit(main())
