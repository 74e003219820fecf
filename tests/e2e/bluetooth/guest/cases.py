"""The Bluetooth cases, run as root inside the VM (PID 1 starts it); the program and the fake
devices run as the unprivileged user clerk. hci0 is the computer, hci1 the scanner, hci2 a
second paired device. Prints `RESULT PASS|FAIL name: detail` per case and a closing
`vmtest: N passed, N failed`; `bench` prints `FIGURE name value` lines instead.
  cases.py [bench]
"""
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, "/bt")
from trace_text import TraceText  # noqa: E402

T0 = time.monotonic()
USER = ["setpriv", "--reuid=1000", "--regid=1000", "--init-groups", "--"]
ENV = {"HOME": "/home/clerk", "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
TOLVANE = "/usr/local/bin/tolvane"
SCANNER_NAME = "Scan Gun 7"
# The second device's name is chosen by whoever sets it up nearby: this one switches a
# terminal to inverse video (ESC [7m) and holds CSI's one-character form (U+009B). The program
# must show both as text and never send them to a terminal.
SECOND_NAME = "Kasse\x1b[7m\u00c4\u009b2"
SECOND_SHOWN = "Kasse\\x1b[7m\u00c4\\u009b2"
SCANNER_CH = 1


def now():
    return time.monotonic() - T0


def log(*parts):
    # The log ends up on a developer's terminal: no control character of a device's name
    # (or of a program that printed one raw) may act there.
    text = re.sub(r"[\x00-\x1f\x7f-\x9f]", lambda m: "<%02x>" % ord(m.group()),
                  " ".join(str(p) for p in parts))
    print("[%7.3f] %s" % (now(), text), flush=True)


class Failed(Exception):
    pass


class Proc:
    """A process whose stdout and stderr lines are logged, kept and can be waited for."""

    def __init__(self, tag, argv, as_user=True, stdin=True):
        self.tag = tag
        self.p = subprocess.Popen((USER if as_user else []) + argv, env=ENV, cwd="/tmp",
                                  stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = {"out": [], "err": []}
        self.q = queue.Queue()
        self.cond = threading.Condition()
        for name, stream in (("out", self.p.stdout), ("err", self.p.stderr)):
            threading.Thread(target=self._pump, args=(name, stream), daemon=True).start()

    def _pump(self, name, stream):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            log("%-8s%s %s" % (self.tag, "|" if name == "out" else "!", line))
            with self.cond:
                self.lines[name].append((now(), line))
                self.cond.notify_all()

    def wait_for(self, pattern, timeout, stream="out", start=0):
        """The first match at or after index `start` of the stream's lines, as (time, match)."""
        rx = re.compile(pattern)
        end = time.monotonic() + timeout
        with self.cond:
            i = start
            while True:
                lines = self.lines[stream]
                while i < len(lines):
                    m = rx.search(lines[i][1])
                    if m:
                        return lines[i][0], m
                    i += 1
                left = end - time.monotonic()
                if left <= 0 or (self.p.poll() is not None and i >= len(lines)):
                    return None, None
                self.cond.wait(min(left, 0.2))

    def mark(self, stream="out"):
        with self.cond:
            return len(self.lines[stream])

    def since(self, index, stream="out"):
        with self.cond:
            return [line for _, line in self.lines[stream][index:]]

    def send(self, text):
        log("%-8s< %s" % (self.tag, text))
        try:
            self.p.stdin.write((text + "\n").encode())
            self.p.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def stop(self, sig=signal.SIGTERM):
        if self.p.poll() is None:
            if sig == "quit":
                self.send("quit")
            else:
                self.p.send_signal(sig)
            try:
                self.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        time.sleep(0.3)  # let the pumps take the last lines
        return self.p.returncode


def run_user(argv, timeout=30):
    r = subprocess.run(USER + argv, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout)
    out, err = r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
    log("$ %s -> %d" % (" ".join(argv), r.returncode))
    for line in (out + err).splitlines():
        log("    " + line)
    return r.returncode, out, err


def power(hci, on):
    run_user(["dbus-send", "--system", "--print-reply", "--dest=org.bluez", "/org/bluez/" + hci,
              "org.freedesktop.DBus.Properties.Set", "string:org.bluez.Adapter1",
              "string:Powered", "variant:boolean:" + ("true" if on else "false")])


class Device(Proc):
    """btdev.py on one controller, as clerk."""

    def __init__(self, tag, hci, mode, arg, name):
        super().__init__(tag, ["python3", "-u", "/bt/btdev.py", hci, mode, str(arg), name])

    def ready(self, timeout=30):
        t, m = self.wait_for(r"READY|DIAL_FAILED.*", timeout)
        if not m or not m.group(0).startswith("READY"):
            raise Failed("%s did not start: %s" % (self.tag, m and m.group(0)))

    def send_barcode(self, text, to="*"):
        """Sends text and CR on every connection of the controller with address `to`."""
        self.send("send %s %s" % (to, (text.encode("utf-8") + b"\r").hex()))

    def received(self, start=0, local=None):
        """The bytes the connections (of controller `local`) received, from line `start` on."""
        data = b""
        for line in self.since(start):
            m = re.match(r"\S+ RX \d+ (\S+) ([0-9a-f]+)$", line)
            if m and local in (None, m.group(1)):
                data += bytes.fromhex(m.group(2))
        return data


def list_ports(cfg):
    rc, out, err = run_user([TOLVANE, "--list-ports", "--config-dir=" + cfg])
    check(rc == 0, "--list-ports ended with %d: %s" % (rc, err.strip()))
    return out


def com_of(cfg, addr, name=".*?"):
    out = list_ports(cfg)
    m = re.search(r"^\s*COM(\d+)\s+%s\s+\(%s\)" % (name, re.escape(addr)), out, re.M | re.I)
    check(m, "no line `COM<n> %s (%s)` in:\n%s" % (name, addr, out))
    return int(m.group(1))


class Tolvane(Proc):
    """The program as clerk: headless, typing into its trace."""

    def __init__(self, tag, cfg, com=None, addr=None):
        os.makedirs(cfg, exist_ok=True)
        subprocess.run(["chown", "-R", "clerk:clerk", cfg])
        if addr is not None:
            # Each settings folder has its own ports/ and so its own numbers.
            com = com_of(cfg, addr)
        self.com = com
        with open(cfg + "/tolvane.ini", "w", newline="") as f:
            for v in ("[COM]", com, "[TERMI1]", "{ENTER}", "[TERMI2]", "{NONE}", "[TIMES1]", 1,
                      "[TIMES2]", 1, "[BARTERM]", 13, "[CUTTERM]", 1, "[FILTERLF]", 1,
                      "[FEEDBACK]", 1):
                f.write("%s\r\n" % v)
        subprocess.run(["chown", "-R", "clerk:clerk", cfg])
        self.t_spawn = now()
        super().__init__(tag, [TOLVANE, "--headless", "--output=trace", "--layout=us",
                               "--config-dir=" + cfg], stdin=False)

    def typed(self, start=0):
        text = TraceText()
        for line in self.since(start):
            text.feed(line)
        return text.lines

    def wait_typed(self, count, timeout, start=0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            lines = self.typed(start)
            if len(lines) >= count:
                return lines
            time.sleep(0.1)
        return self.typed(start)


RESULTS = []


def case(fn):
    name = fn.__name__
    log("========== " + name)
    try:
        detail = fn() or ""
        RESULTS.append(True)
        print("RESULT PASS %s%s" % (name, ": " + detail if detail else ""), flush=True)
    except Failed as e:
        RESULTS.append(False)
        print("RESULT FAIL %s: %s" % (name, e), flush=True)
    except Exception as e:  # a fault of the rig: said as a failure of the case
        RESULTS.append(False)
        print("RESULT FAIL %s: %s: %s" % (name, type(e).__name__, e), flush=True)


def check(ok, why):
    if not ok:
        raise Failed(why)


def expect_typed(tv, barcodes, start, timeout=15):
    typed = tv.wait_typed(len(barcodes), timeout, start)
    check(typed == barcodes, "typed %r, sent %r" % (typed, barcodes))


class World:
    """What the cases share: the addresses, the devices, the COM numbers found."""
    host = scanner_addr = second_addr = None
    fakes = None  # the scanner (hci1) and the second device (hci2) waiting for calls
    com = {}
    tolvane = None


W = World()
BARCODES = ["4006381333931", "ABC-123/x.y", "Hello, World! ~`{|}", "Grüße 東京 ¿ñ?"]


def scanner_link(dev, start, timeout):
    """The scanner's next connection from the computer on its own record, as (time, match)."""
    return dev.wait_for(r"CONN (\d+) %s (\d+) %s" % (re.escape(W.host), re.escape(W.scanner_addr)),
                        timeout, start=start)


def start_fakes():
    W.fakes = Device("fakes", "hci1,hci2", "serve", SCANNER_CH, "Fake SPP")
    W.fakes.ready()


def pairing():
    """Both fake devices offer their serial port first (as real ones do), then are paired."""
    start_fakes()
    rc, out, _ = run_user(["python3", "-u", "/bt/pair.py", "hci0", "hci1=" + SCANNER_NAME,
                           "hci2=" + SECOND_NAME], timeout=120)
    addrs = dict(re.findall(r"^ADAPTER (hci\d) (\S+)$", out, re.M))
    W.host, W.scanner_addr, W.second_addr = addrs.get("hci0"), addrs.get("hci1"), addrs.get("hci2")
    paired = re.findall(r"^PAIRED (\S+) uuids=(\S+) legacy=\d$", out, re.M)
    check(rc == 0 and len(paired) == 2, "pairing failed: %s" % out.strip().replace("\n", "; "))
    check(all("1101" in u.split(",") for _, u in paired),
          "no Serial Port after pairing: %r" % paired)
    return "host %s, scanner %s, second %s" % (W.host, W.scanner_addr, W.second_addr)


def listing():
    """--list-ports names both devices by alias (the second one's escape sequences as text)
    and address, and the adapter's address; the scanner's number is pinned in ports/ as
    bluetooth:ADDR."""
    cfg = "/home/clerk/list"
    os.makedirs(cfg, exist_ok=True)
    subprocess.run(["chown", "clerk:clerk", cfg])
    for name, addr in ((SCANNER_NAME, W.scanner_addr), (SECOND_SHOWN, W.second_addr)):
        W.com[addr] = com_of(cfg, addr, re.escape(name))
    out = list_ports(cfg)
    check("\x1b" not in out and "\u009b" not in out,
          "--list-ports printed a control character raw: %r" % out)
    check(W.host.lower() in out.lower(), "the adapter's address %s is not said" % W.host)
    n = W.com[W.scanner_addr]
    pin = os.path.join(cfg, "ports", "COM%d" % n)
    target = os.readlink(pin) if os.path.islink(pin) else None
    check(target and target.lower() == ("bluetooth:" + W.scanner_addr).lower(),
          "ports/COM%d is %r, not a link to bluetooth:%s" % (n, target, W.scanner_addr))
    return "scanner COM%d, second COM%d" % (n, W.com[W.second_addr])


def types_barcodes():
    """The chosen scanner is connected; ASCII and UTF-8 barcodes are typed exactly; the
    scanner gets one F per barcode and the keep-alive t."""
    mark = W.fakes.mark()
    W.tolvane = Tolvane("tolvane", "/home/clerk/a", addr=W.scanner_addr)
    t, m = scanner_link(W.fakes, mark, 40)
    check(m, "the scanner was not connected within 40 s")
    check(int(m.group(2)) == SCANNER_CH, "connected on channel %s" % m.group(2))
    start = W.tolvane.mark()
    rx = W.fakes.mark()
    for code in BARCODES:
        W.fakes.send_barcode(code, W.scanner_addr)
        time.sleep(0.5)
    expect_typed(W.tolvane, BARCODES, start)
    time.sleep(1.5)
    got = W.fakes.received(rx, W.scanner_addr)
    check(got.count(b"F") == len(BARCODES), "the scanner got %r: want %d F" % (got, len(BARCODES)))
    before = W.fakes.received(mark, W.scanner_addr)
    check(b"t" in before + got, "no keep-alive t reached the scanner: %r" % (before + got))
    return "%d barcodes typed, F x%d, t seen" % (len(BARCODES), got.count(b"F"))


def power_cycle():
    """The scanner's controller off: the loss is said once; on again: connected again without
    a restart, and the next barcode is typed."""
    tv = W.tolvane
    check(tv and tv.p.poll() is None, "no program running")
    err0 = tv.mark("err")
    mark = W.fakes.mark()
    power("hci1", False)
    # Long enough for the loss, a failed call and its report; short of the second retry
    # (the program waits 5 s, then 10 s), so that the reconnection is not a long wait.
    time.sleep(6)
    said = tv.since(err0, "err")
    check(said, "nothing said when the scanner went off")
    repeated = sorted({s for s in said if said.count(s) > 1})
    check(not repeated, "said more than once while off: %r" % repeated)
    power("hci1", True)
    t_on = now()
    t, m = scanner_link(W.fakes, mark, 60)
    check(m, "not connected again within 60 s of power on; said: %r" % tv.since(err0, "err"))
    start = tv.mark()
    W.fakes.send_barcode("AFTER-POWER-1", W.scanner_addr)
    expect_typed(tv, ["AFTER-POWER-1"], start)
    check(tv.p.poll() is None, "the program ended")
    return "said while off: %r; reconnected %.1f s after power on" % (said, t - t_on)


def hung_up_at_once():
    """A scanner that answers and hangs up at once (busy with another computer): the calls
    stay spaced as failed ones are (5 s, then longer), not one a tick."""
    tv = W.tolvane
    check(tv and tv.p.poll() is None, "no program running")
    err0 = tv.mark("err")
    W.fakes.send("refuse " + W.scanner_addr)
    W.fakes.send("drop")
    mark = W.fakes.mark()
    time.sleep(20)
    calls = [line for line in W.fakes.since(mark)
             if re.search(r"CONN \d+ %s \d+ %s" % (re.escape(W.host), re.escape(W.scanner_addr)),
                          line)]
    said = tv.since(err0, "err")
    err1 = tv.mark("err")
    W.fakes.send("accept " + W.scanner_addr)
    # Spaced 5 s, then 10 s: 3 calls in 20 s; one a second or two would be 10 and more.
    check(len(calls) <= 4, "%d calls in 20 s" % len(calls))
    # The calls keep their pace: the scanner is reached again at the next one (at most 30 s).
    t, m = tv.wait_for(r"connected to COM%d" % tv.com, 40, "err", err1)
    check(m, "not connected again once the scanner took calls again")
    return "%d calls in 20 s; said %r" % (len(calls), said)


def dial_in_refused():
    """The scanner switched off; the second paired device dials in: refused, and nothing it
    sends is typed. (The emulated controllers drop a second link of the computer's controller
    within 4 s, before any program sees it: the computer must not be calling the scanner.)"""
    tv = W.tolvane
    check(tv and tv.p.poll() is None, "no program running")
    err0 = tv.mark("err")
    power("hci1", False)
    try:
        t, m = tv.wait_for(r"COM%d" % tv.com, 10, "err", err0)
        check(m, "the scanner's loss was not said")
        time.sleep(3)
        start, err0 = tv.mark(), tv.mark("err")
        intruder = Device("intruder", "hci2", "dial", W.host, "Tolvane")
        gone = None
        try:
            # A hanging connect fails after about 31 s.
            t, m = intruder.wait_for(r"READY|DIAL_FAILED.*", 45)
            check(m, "the second device's call got no answer")
            reached = m.group(0) == "READY"
            # The emulated controllers sometimes leave a caller that was refused at once hanging
            # until its connect fails: what matters then is that Tolvane refused it, said so
            # and typed nothing, which the checks below ask either way.
            if reached:
                intruder.send_barcode("INTRUDER-1")
                t, gone = intruder.wait_for(r"GONE \d+ (\S+)", 10)
            time.sleep(2)
        finally:
            intruder.stop("quit")
        typed = tv.typed(start)
        check(gone or not reached, "the second device's connection was not ended")
        check(typed == [], "typed from the second device: %r" % typed)
        said = [line for line in tv.since(err0, "err")
                if W.second_addr.lower() in line.lower() or "refuse" in line.lower()]
        check(said, "the refusal was not said; said: %r" % tv.since(err0, "err"))
        check(any(SECOND_SHOWN in line for line in said) and
              not any("\x1b" in line or "\u009b" in line for line in said),
              "the refusal did not name %s in visible form: %r" % (SECOND_SHOWN, said))
        return "%s; said %r" % ("ended (%s)" % gone.group(0) if gone else "its call failed", said)
    finally:
        power("hci1", True)


def master_mode():
    """The scanner stops waiting for calls and dials the computer itself: taken as the port."""
    tv = W.tolvane
    check(tv and tv.p.poll() is None, "no program running")
    W.fakes.stop("quit")
    start = tv.mark()
    dialler = Device("master", "hci1", "dial", W.host, "Tolvane")
    try:
        t, m = dialler.wait_for(r"READY|DIAL_FAILED.*", 30)
        check(m and m.group(0) == "READY", "the scanner could not dial: %s" % (m and m.group(0)))
        time.sleep(1)
        dialler.send_barcode("MASTER-1")
        expect_typed(tv, ["MASTER-1"], start)
        time.sleep(1)
        check(dialler.received().count(b"F") == 1, "no F back: %r" % dialler.received())
    finally:
        dialler.stop("quit")
    return "typed; F back"


def second_instance():
    """With the profile held by another Tolvane (its port the second device, switched off), a
    Tolvane for the scanner connects through its own socket to the scanner's own record (each
    controller here serves every record of the one bluetoothd: Tolvane's too), and types."""
    for p in (W.tolvane, W.fakes):
        if p:
            p.stop("quit" if p is W.fakes else signal.SIGTERM)
    power("hci2", False)
    start_fakes()
    holder = Tolvane("holder", "/home/clerk/h", addr=W.second_addr)
    try:
        t, m = holder.wait_for(r"COM%d" % holder.com, 20, "err")
        check(m, "the first Tolvane said nothing about its port")
        mark = W.fakes.mark()
        other = Tolvane("other", "/home/clerk/b", addr=W.scanner_addr)
        try:
            t, m = scanner_link(W.fakes, mark, 40)
            check(m, "the second Tolvane did not reach the scanner's own record; it said %r"
                  % other.since(0, "err"))
            check(int(m.group(2)) == SCANNER_CH, "reached channel %s" % m.group(2))
            start = other.mark()
            W.fakes.send_barcode("OWN-SOCKET-1", W.scanner_addr)
            expect_typed(other, ["OWN-SOCKET-1"], start)
            check(holder.typed() == [], "the profile's holder typed %r" % holder.typed())
            return "said %r" % other.since(0, "err")
        finally:
            other.stop()
    finally:
        holder.stop()
        power("hci2", True)


def rfcomm_bound():
    """The older way still works: /dev/rfcomm0 bound by root is COM97."""
    for p in (W.tolvane,):
        if p:
            p.stop()
    if not W.fakes or W.fakes.p.poll() is not None:
        start_fakes()
    subprocess.run(["rfcomm", "-i", "hci0", "bind", "0", W.scanner_addr, str(SCANNER_CH)],
                   check=True)
    subprocess.run(["chgrp", "dialout", "/dev/rfcomm0"], check=True)
    subprocess.run(["chmod", "0660", "/dev/rfcomm0"], check=True)
    subprocess.run(["usermod", "-aG", "dialout", "clerk"], check=True)
    mark = W.fakes.mark()
    tv = Tolvane("rfcomm", "/home/clerk/r", com=97)
    try:
        t, m = scanner_link(W.fakes, mark, 30)
        check(m, "not connected through /dev/rfcomm0")
        start, rx = tv.mark(), W.fakes.mark()
        W.fakes.send_barcode("RFCOMM-1", W.scanner_addr)
        expect_typed(tv, ["RFCOMM-1"], start)
        time.sleep(1)
        got = W.fakes.received(rx, W.scanner_addr)
        check(got.count(b"F") == 1, "the scanner got %r: want one F" % got)
    finally:
        tv.stop()
        subprocess.run(["rfcomm", "release", "0"])
        subprocess.run(["gpasswd", "-d", "clerk", "dialout"], stdout=subprocess.DEVNULL)
    return "typed"


def figure(name, value):
    print("FIGURE %s %s" % (name, value), flush=True)


def spread(values):
    values = sorted(values)
    if not values:
        return "none"
    return "median %.3f s (min %.3f, max %.3f, n=%d)" % (values[len(values) // 2], values[0],
                                                        values[-1], len(values))


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime, in clock ticks


def bench():
    """Figures: start → connected → first byte from the program; a barcode sent → typed;
    power on → connected again → first barcode typed; with the scanner off, connection
    attempts (HCI Create Connection on the computer's controller) and CPU per minute."""
    link, first_byte, typed_after = [], [], []
    for i in range(3):
        mark = W.fakes.mark()
        tv = Tolvane("tolvane", "/home/clerk/bench", addr=W.scanner_addr)
        t_start = tv.t_spawn
        t, m = scanner_link(W.fakes, mark, 40)
        if not m:
            figure("connect", "FAILED: not connected")
            tv.stop()
            return
        link.append(t - t_start)
        W.fakes.send_barcode("BENCH-%d" % i, W.scanner_addr)
        t_sent = now()
        t_rx, _ = W.fakes.wait_for(r"RX %s " % m.group(1), 10, start=mark)
        if t_rx:
            first_byte.append(t_rx - t)
        tv.wait_typed(1, 10)
        typed = [t for t, line in tv.lines["out"] if line.strip() == "key 0D up"]
        if typed:
            typed_after.append(typed[0] - t_sent)
        tv.stop()
        time.sleep(1)
    figure("start_to_connected", spread(link))
    figure("connected_to_first_byte_from_program", spread(first_byte))
    figure("barcode_sent_to_typed", spread(typed_after))

    mark = W.fakes.mark()
    tv = Tolvane("tolvane", "/home/clerk/bench", addr=W.scanner_addr)
    scanner_link(W.fakes, mark, 40)
    for off_s in (2, 6, 12):
        time.sleep(2)
        mark = W.fakes.mark()
        power("hci1", False)
        time.sleep(off_s)
        power("hci1", True)
        t_on = now()
        t, m = scanner_link(W.fakes, mark, 60)
        if not m:
            figure("power_on_to_connected_after_%ds_off" % off_s, "FAILED")
            continue
        out0 = tv.mark()
        W.fakes.send_barcode("BACK-%d" % off_s, W.scanner_addr)
        tv.wait_typed(1, 10, out0)
        typed = [tt for tt, line in tv.lines["out"][out0:] if line.strip() == "key 0D up"]
        figure("power_on_to_connected_after_%ds_off" % off_s, "%.3f s" % (t - t_on))
        if typed:
            figure("power_on_to_first_barcode_typed_after_%ds_off" % off_s,
                   "%.3f s" % (typed[0] - t_on))

    hz = os.sysconf("SC_CLK_TCK")
    time.sleep(2)
    c0 = cpu_ticks(tv.p.pid)
    time.sleep(30)
    ticks = cpu_ticks(tv.p.pid) - c0
    figure("scanner_connected_idle_cpu", "%.2f %% (%d ticks of 1/%d s in 30 s)"
           % (100.0 * ticks / hz / 30, ticks, hz))
    power("hci1", False)
    time.sleep(1)
    # Line-buffered: btmon's lines must arrive in the minute they happen.
    mon = Proc("btmon", ["stdbuf", "-oL", "btmon", "-i", "hci0"], as_user=False, stdin=False)
    time.sleep(1)
    for minute in (1, 2):
        m0, c0 = mon.mark(), cpu_ticks(tv.p.pid)
        time.sleep(60)
        pages = sum(1 for line in mon.since(m0)
                    if "HCI Command: Create Connection (0x01|0x0005)" in line)
        ticks = cpu_ticks(tv.p.pid) - c0
        figure("scanner_off_minute_%d_connection_attempts" % minute, pages)
        figure("scanner_off_minute_%d_cpu" % minute,
               "%.2f %% (%d ticks of 1/%d s)" % (100.0 * ticks / hz / 60, ticks, hz))
    mon.stop()
    tv.stop()


def main():
    args = sys.argv[1:]
    if "probe" in args:
        run_user(["bluetoothctl", "list"])
        return 0
    if "ssp_probe" in args:
        # Whether the emulated controllers pair by PIN once the scanner's side has Secure
        # Simple Pairing off, as an old scanner does. With Debian 12's btvirt they do not:
        # bluetoothd sees the scanner as legacy (LegacyPairing true) and starts bonding, the
        # link comes up, but the emulated controller never asks for the PIN, so no agent is
        # asked and Pair ends in NoReply after 60 s. Legacy pairing is therefore proven on
        # the integration test's fake bluetoothd; this probe stays for a newer emulator.
        start_fakes()
        for cmd in (["power", "off"], ["ssp", "off"], ["power", "on"]):
            r = subprocess.run(["btmgmt", "--index", "1"] + cmd, capture_output=True, text=True)
            log("btmgmt", " ".join(cmd), r.returncode, r.stdout.strip(), r.stderr.strip())
        rc, out, err = run_user(["python3", "-u", "/bt/pair.py", "--pin=0000", "hci0",
                                 "hci1=" + SCANNER_NAME], timeout=120)
        print("SSP_PROBE rc=%d %s %s" % (rc, out.strip().replace("\n", "; "),
                                         err.strip().replace("\n", "; ")), flush=True)
        return 0
    cases = [pairing, listing, rfcomm_bound, types_barcodes, power_cycle, hung_up_at_once,
             dial_in_refused, master_mode, second_instance]
    if "bench" in args:
        case(pairing)
        case(listing)
        if all(RESULTS):
            bench()
        return 0
    only = [a for a in args if a != "all"]
    for fn in cases:
        if fn in (pairing,) or not only or fn.__name__ in only:
            case(fn)
    passed = sum(RESULTS)
    print("vmtest: %d passed, %d failed" % (passed, len(RESULTS) - passed), flush=True)
    return 0 if passed == len(RESULTS) else 1


if __name__ == "__main__":
    sys.exit(main())
