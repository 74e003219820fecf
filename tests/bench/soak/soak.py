#!/usr/bin/env python3
"""N barcodes through a pty into `tolvane --headless --output=trace`, every character
accounted for: random lengths 1-300 of bytes 0x21-0x7E and é, paced like 9600 baud, some split
by pauses longer than the wedge's read time-out, with random gaps between barcodes. Each must be
typed once, whole, in order, followed by its suffix (Enter) once, and answered by one feedback
byte.
    soak.py TOLVANE N [--seed S] [--idle SECONDS --floor WAKEUP_FLOOR]
--idle then also measures the program's CPU while idle with the port open, from
/proc/PID/schedstat, beside WAKEUP_FLOOR (ten bare 100 ms wake-ups a second) over the same
seconds. Prints figures; the exit status says only whether every barcode came out right.
"""
import argparse
import os
import pty
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e",
                                "lib"))
from trace_text import TraceText, as_text, random_barcode, tally  # noqa: E402

BYTE_SECONDS = 10 / 9600  # start bit, 8 data bits, stop bit
CHUNK = 8


class Scanner:
    """The master side of the pty: what the wedge writes back, with arrival counts."""

    def __init__(self, master):
        self.master = master
        self.cond = threading.Condition()
        self.counts = {}
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            with self.cond:
                for b in data:
                    self.counts[b] = self.counts.get(b, 0) + 1
                self.cond.notify_all()

    def wait_count(self, byte, count, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while self.counts.get(byte, 0) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return True

    def send_paced(self, data):
        for i in range(0, len(data), CHUNK):
            piece = data[i:i + CHUNK]
            os.write(self.master, piece)
            time.sleep(len(piece) * BYTE_SECONDS)


def schedstat_ns(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tolvane")
    ap.add_argument("n", type=int)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--idle", type=float, default=0)
    ap.add_argument("--floor")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="tolvane-soak-")
    master, slave = pty.openpty()
    tty.setraw(master)
    os.makedirs(os.path.join(work, "ports"))
    os.symlink(os.ttyname(slave), os.path.join(work, "ports", "COM5"))
    with open(os.path.join(work, "tolvane.ini"), "wb") as f:
        f.write(b"".join(s + b"\r\n" for s in (
            b"[COM]", b"5", b"[TERMI1]", b"{ENTER}", b"[TERMI2]", b"{NONE}", b"[TIMES1]", b"1",
            b"[TIMES2]", b"1", b"[BARTERM]", b"13", b"[CUTTERM]", b"1", b"[FILTERLF]", b"1",
            b"[FEEDBACK]", b"1")))
    trace = TraceText()
    err = open(os.path.join(work, "tolvane.err"), "wb")
    proc = subprocess.Popen([args.tolvane, "--headless", "--output=trace", "--layout=us",
                             "--config-dir=" + work], stdout=subprocess.PIPE, stderr=err,
                            stdin=subprocess.DEVNULL)
    floor = None

    def read_trace():
        for raw in proc.stdout:
            trace.feed(raw.decode("ascii", "replace").rstrip("\n"))

    reader = threading.Thread(target=read_trace, daemon=True)
    reader.start()
    scanner = Scanner(master)
    expected = []
    started = time.monotonic()
    ok = True
    try:
        if not scanner.wait_count(ord("t"), 1, 10):
            print("soak: FAIL: the program never opened the port")
            return 1
        splits = 0
        for i in range(args.n):
            barcode = random_barcode(rng, 1, 300)
            expected.append(as_text(barcode))
            data = barcode + b"\r"
            cuts = sorted(rng.sample(range(1, len(data)), min(len(data) - 1, rng.randint(0, 2))))
            last = 0
            for cut in cuts + [len(data)]:
                scanner.send_paced(data[last:cut])
                if cut < len(data):
                    # Longer than the read time-out now and then: the barcode is gathered.
                    time.sleep(rng.choice((0.005, 0.05, 0.15, 0.3)))
                    splits += 1
                last = cut
            # A person scans the next one after the previous was typed, after a pause.
            if not scanner.wait_count(ord("F"), i + 1, 30):
                print("soak: FAIL: no feedback for barcode %d" % (i + 1))
                ok = False
                break
            time.sleep(rng.uniform(0, 0.2))
        deadline = time.monotonic() + 10
        while len(trace.lines) < len(expected) and time.monotonic() < deadline:
            time.sleep(0.01)
        sent_for = time.monotonic() - started

        if args.idle > 0 and args.floor:
            floor = subprocess.Popen([args.floor])
            time.sleep(1.0)  # the last keep-alive settles; the floor gets going
            t0 = time.monotonic()
            ours0, floor0 = schedstat_ns(proc.pid), schedstat_ns(floor.pid)
            time.sleep(args.idle)
            ours1, floor1 = schedstat_ns(proc.pid), schedstat_ns(floor.pid)
            wall = time.monotonic() - t0
            ours = 100.0 * (ours1 - ours0) / (wall * 1e9)
            bare = 100.0 * (floor1 - floor0) / (wall * 1e9)
            print("soak: idle CPU with the port open over %.1f s: ours %.4f %% of a core, floor "
                  "(ten bare 100 ms wake-ups a second) %.4f %%: %.2fx the floor" %
                  (wall, ours, bare, ours / bare if bare > 0 else float("inf")))
        rss = 0
        with open("/proc/%d/status" % proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
    finally:
        if floor is not None:
            floor.kill()
            floor.wait()
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        reader.join(timeout=5)
        os.close(master)
        os.close(slave)
        err.close()

    typed = list(trace.lines)
    counts = tally(expected, typed)
    feedback = scanner.counts.get(ord("F"), 0)
    chars = sum(len(t) for t in expected)
    print("soak: %d barcodes (%d characters, %d pauses inside barcodes) in %.1f s, seed %d" %
          (len(expected), chars, splits, sent_for, args.seed))
    print("soak: typed exactly once %d (%.1f %%), lost %d, duplicated %d, typed but never sent %d, "
          "in order: %s; feedback bytes %d; resident memory at the end %d kB" %
          (counts["once"], 100.0 * counts["once"] / max(1, len(expected)), counts["lost"],
           counts["duplicated"], counts["stray"], "yes" if counts["in_order"] else "NO",
           feedback, rss))
    if trace.pending:
        print("soak: typed without its Enter: %r" % trace.pending)
    good = ok and counts["in_order"] and not trace.pending and feedback == len(expected)
    if not good:
        for i, (want, got) in enumerate(zip(expected, typed)):
            if want != got:
                print("soak: first difference at barcode %d:\n  sent  %r\n  typed %r" %
                      (i + 1, want, got))
                break
        with open(os.path.join(work, "tolvane.err"), errors="replace") as f:
            sys.stdout.write(f.read()[-2000:])
    shutil.rmtree(work, ignore_errors=True)
    print("soak: %s" % ("ok" if good else "FAILED"))
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
