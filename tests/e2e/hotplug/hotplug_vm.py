#!/usr/bin/env python3
"""Plugs a USB serial scanner into a VM and pulls it out again, many times, with the program
watching COM33 (ttyUSB0) inside; then scans over the VM's second 16550 UART (ttyS1, COM2).

The host side plays the scanner on both chardev sockets and judges from what the guest agent
reports on the console: every barcode typed exactly once, nothing of a barcode cut short by an
unplug, the device back as ttyUSB0 each time, the program's descriptors and memory per cycle.
    hotplug_vm.py WORK_DIR KERNEL INITRAMFS CYCLES [SEED]
Exit status 0 when every check held. Figures are printed, never judged on time.
"""
import json
import os
import queue
import random
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from trace_text import TraceText, as_text, random_barcode, tally  # noqa: E402

WAIT = 20.0  # seconds for anything the guest should do; only failures ever wait this long


class Failure(Exception):
    pass


class Console:
    """The guest's console: agent lines, with the host time each arrived."""

    def __init__(self, proc, log_path):
        self.proc = proc
        self.lines = queue.Queue()
        self.log = open(log_path, "w", encoding="utf-8", errors="replace")
        self.trace = TraceText()
        self.events = []  # (host time, guest seconds, what, tty)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            now = time.monotonic()
            self.log.write(line + "\n")
            self.log.flush()
            if line.startswith("T "):
                self.trace.feed(line[2:])
            elif line.startswith("EV "):
                parts = line.split()
                if len(parts) == 4:
                    self.events.append((now, float(parts[1]), parts[2], parts[3]))
            self.lines.put((now, line))
        self.lines.put((time.monotonic(), None))

    def send(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()

    def expect(self, prefix, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("the guest did not say %r within %.0f s" % (prefix, timeout))
            try:
                _, line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise Failure("the VM ended while waiting for %r" % prefix)
            if line.startswith(prefix):
                return line


class Qmp:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.file = self.sock.makefile("rwb")
        self.events = queue.Queue()
        self.replies = queue.Queue()
        self._next()  # greeting
        threading.Thread(target=self._read, daemon=True).start()
        self.call("qmp_capabilities")

    def _next(self):
        line = self.file.readline()
        if not line:
            return None
        return json.loads(line)

    def _read(self):
        while True:
            msg = self._next()
            if msg is None:
                return
            (self.events if "event" in msg else self.replies).put((time.monotonic(), msg))

    def call(self, command, **arguments):
        msg = {"execute": command}
        if arguments:
            msg["arguments"] = arguments
        self.file.write((json.dumps(msg) + "\n").encode())
        self.file.flush()
        when, reply = self.replies.get(timeout=WAIT)
        if "error" in reply:
            raise Failure("%s: %s" % (command, reply["error"]))
        return when

    def wait_event(self, name, device, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                when, msg = self.events.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                continue
            if msg["event"] == name and msg.get("data", {}).get("device") == device:
                return when
        raise Failure("no %s event within %.0f s" % (name, timeout))


class Line:
    """The host end of a serial line: a client of a QEMU chardev socket."""

    def __init__(self, path):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.cond = threading.Condition()
        self.received = []  # (host time, byte)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            data = self.sock.recv(4096)
            if not data:
                return
            now = time.monotonic()
            with self.cond:
                self.received.extend((now, b) for b in data)
                self.cond.notify_all()

    def mark(self):
        with self.cond:
            return len(self.received)

    def wait_byte(self, byte, since, timeout=WAIT):
        """Host time of the first `byte` received at or after index `since`."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for when, b in self.received[since:]:
                    if b == byte:
                        return when
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("no %r from the guest within %.0f s" % (chr(byte), timeout))
                self.cond.wait(left)

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        # Without the shutdown QEMU does not notice that the client went.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def wait_typed(console, count, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while len(console.trace.lines) < count:
        if time.monotonic() > deadline:
            raise Failure("%d lines typed, %d expected" % (len(console.trace.lines), count))
        time.sleep(0.01)


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def run(work, kernel, initramfs, cycles, seed):
    rng = random.Random(seed)
    # The VM scripts' own choice: a /dev/kvm that boots nothing is passed over.
    accel = subprocess.run(
        ["bash", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vm", "vm_accel.sh"),
         os.path.dirname(kernel)], check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
    socks = {n: os.path.join(work, n + ".sock") for n in ("qmp", "usb", "s1")}
    for path in socks.values():
        if os.path.exists(path):
            os.unlink(path)
    cmd = ["qemu-system-x86_64", "-machine", "accel=" + accel, "-m", "512", "-smp", "1",
           "-display", "none", "-monitor", "none", "-no-reboot", "-nic", "none",
           "-kernel", kernel, "-initrd", initramfs,
           "-append", "console=ttyS0 quiet panic=-1",
           "-serial", "stdio",
           "-chardev", "socket,id=s1,path=%s,server=on,wait=off" % socks["s1"],
           "-serial", "chardev:s1",
           "-device", "qemu-xhci,id=xhci",
           "-chardev", "socket,id=usb,path=%s,server=on,wait=off" % socks["usb"],
           "-qmp", "unix:%s,server=on,wait=off" % socks["qmp"]]
    started = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    print("hotplug-vm: qemu pid %d (accel=%s), %d cycles, seed %d" %
          (proc.pid, accel, cycles, seed), flush=True)
    console = Console(proc, os.path.join(work, "console.log"))
    usb = s1 = None
    try:
        console.expect("AGENT_READY", timeout=120)
        print("hotplug-vm: guest ready after %.1f s" % (time.monotonic() - started), flush=True)
        qmp = Qmp(socks["qmp"])
        # The device is there for the guest only while a client holds its chardev.
        usb = Line(socks["usb"])
        s1 = Line(socks["s1"])
        console.send("start /cfg/com33")
        console.expect("STARTED")
        time.sleep(3)  # start-up (the keymap is compiled under emulation) is not a plug figure

        expected = []
        latencies, stats, plugs, names, releases = [], [], [], [], []
        cut_short = 0
        for cycle in range(1, cycles + 1):
            mid_barcode = cycle % 5 == 0
            quick_replug = cycle % 2 == 0
            since = usb.mark()
            events_before = len(console.events)
            reply = qmp.call("device_add", driver="usb-serial", id="scanner", chardev="usb",
                             bus="xhci.0")
            first_t = usb.wait_byte(ord("t"), since)
            latencies.append(first_t - reply)
            barcode = random_barcode(rng, 1, 40)
            if mid_barcode:
                usb.send(barcode)
                time.sleep(0.4)  # read and gathered by the guest before the unplug
                cut_short += 1
            else:
                expected.append(as_text(barcode))
                fed = usb.mark()
                usb.send(barcode + b"\r")
                wait_typed(console, len(expected))
                usb.wait_byte(ord("F"), fed)  # the feedback ends the typing
            console.send("stat %d" % cycle)
            stat = console.expect("STAT %d " % cycle)
            fields = dict(f.split("=", 1) for f in stat.split()[2:])
            stats.append((int(fields["fds"]), int(fields["rss_kb"])))
            # Pulled right after a presence probe: a program that waits for the next probe to
            # let go holds the dead device for a second, and the quick re-plug below then
            # comes back as ttyUSB1.
            usb.wait_byte(ord("t"), usb.mark())
            qmp.call("device_del", id="scanner")
            qmp.wait_event("DEVICE_DELETED", "scanner")
            new_events = console.events[events_before:]
            plugged = [e for e in new_events if e[2] == "plug"]
            names.extend(e[3] for e in plugged)
            opened = [e for e in new_events if e[2] == "open"]
            if plugged and opened:
                plugs.append((plugged[0][1], opened[0][1]))
            # Every other cycle the scanner comes back well within one probe period.
            time.sleep(0.3 if quick_replug else 1.5)
            after = console.events[events_before:]
            unplugged = [e[1] for e in after if e[2] == "unplug"]
            closed = [e[1] for e in after if e[2] == "close" and unplugged and e[1] >= unplugged[0]]
            if unplugged and closed:
                releases.append(closed[0] - unplugged[0])
        if cut_short:
            time.sleep(1.5)  # a cut barcode must not surface late either

        # The same program on the on-board serial port.
        console.send("stop")
        console.expect("STOPPED")
        console.send("start /cfg/com2")
        console.expect("STARTED")
        since = s1.mark()
        s1.wait_byte(ord("t"), since)
        for _ in range(3):
            barcode = random_barcode(rng, 1, 40)
            expected.append(as_text(barcode))
            s1.send(barcode + b"\r")
            wait_typed(console, len(expected))
        console.send("quit")
        console.expect("AGENT_EXIT")
        time.sleep(0.2)
        typed = list(console.trace.lines)
        pending = console.trace.pending
    finally:
        for line in (usb, s1):
            if line is not None:
                line.close()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    counts = tally(expected, typed)
    ok = counts["in_order"] and not pending
    print("hotplug-vm: %d barcodes sent whole, %d cut short by an unplug; typed exactly once %d "
          "(%.1f %%), lost %d, duplicated %d, typed but never sent whole %d, in order: %s" %
          (len(expected), cut_short, counts["once"], 100.0 * counts["once"] / len(expected),
           counts["lost"], counts["duplicated"], counts["stray"],
           "yes" if counts["in_order"] else "NO"))
    if pending:
        print("hotplug-vm: typed without an Enter after it: %r" % pending)
    if not counts["in_order"]:
        print("hotplug-vm: expected %r" % expected)
        print("hotplug-vm: typed    %r" % typed)
    print("hotplug-vm: device_add reply to the first keep-alive on the host: p50 %.3f s, "
          "max %.3f s" % (statistics.median(latencies), max(latencies)))
    if plugs:
        gaps = [o - p for p, o in plugs]
        print("hotplug-vm: guest clock, device node to the program's open: p50 %.3f s, "
              "max %.3f s (%d cycles)" % (statistics.median(gaps), max(gaps), len(gaps)))
    if releases:
        print("hotplug-vm: guest clock, unplug to the program letting the device go: p50 %.3f s, "
              "max %.3f s (%d cycles)" % (statistics.median(releases), max(releases),
                                          len(releases)))
    wrong = sorted(set(n for n in names if n != "ttyUSB0"))
    print("hotplug-vm: plugged %d times as %s" % (len(names), ",".join(sorted(set(names)))))
    if wrong or len(names) != cycles:
        print("hotplug-vm: FAIL: the scanner came back under another name or not at all")
        ok = False
    (fd0, rss0), (fd1, rss1) = stats[0], stats[-1]
    print("hotplug-vm: descriptors first/last cycle %d/%d; resident memory %d/%d kB (%+d kB)" %
          (fd0, fd1, rss0, rss1, rss1 - rss0))
    if fd0 != fd1:
        print("hotplug-vm: FAIL: descriptors differ")
        ok = False
    print("hotplug-vm: whole run %.1f s" % (time.monotonic() - started))
    return ok


def main():
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    work, kernel, initramfs, cycles = sys.argv[1:5]
    seed = int(sys.argv[5]) if len(sys.argv) > 5 else int(time.time())
    try:
        ok = run(work, kernel, initramfs, int(cycles), seed)
    except Failure as e:
        print("hotplug-vm: FAIL: %s (console log: %s)" % (e, os.path.join(work, "console.log")))
        with open(os.path.join(work, "console.log"), errors="replace") as f:
            tail = f.readlines()[-60:]
        sys.stdout.write("".join("  | " + line for line in tail))
        return 1
    print("hotplug-vm: %s" % ("ok" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
