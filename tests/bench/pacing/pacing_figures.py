"""Pacing figures from one run of the program: characters per second and how far each pause
overshoots what was asked, from the receiving side's timestamps.

Usage: pacing_figures.py OUTPUT DELAY_MS SOURCE
  trace:  SOURCE is the program's trace output, read as it comes (a pipe); each line is stamped
          on arrival with the monotonic clock.
  x11:    SOURCE is the x11_target --presses log; the X server's timestamps (ms) are used.
  wine:   SOURCE is the Wine target's key report ("down VK TIME" lines); the message times
          (GetMessageTime, ms) are used.
  any other OUTPUT: SOURCE holds "KEY <ms> <evdev code> <value>" lines, stamped by the reader
          (pacing_evdev_keys: the kernel's event times; pacing_wayland_keys: arrival in the
          client).
Prints one line: "<output> <delay> ms: <n> chars, <cps> chars/s, overshoot p50 <a> ms, p99 <b> ms".
"""
import sys
import time


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def presses_from_trace(stream):
    # A character's key press: a down that is not a modifier's (A0 left Shift, A2 Control,
    # A5 AltGr) and not the suffix Enter.
    stamps = []
    # Unbuffered, a line at a time: each is stamped when it arrives, not when a block does.
    for raw in iter(stream.readline, b""):
        now = time.monotonic()
        parts = raw.decode(errors="replace").split()
        if len(parts) == 3 and parts[0] == "key" and parts[2] == "down":
            if parts[1] in ("A0", "A2", "A5"):
                continue
            if parts[1] == "0D":
                break
            stamps.append(now * 1000.0)
    return stamps


def presses_from_x11(path):
    stamps = []
    with open(path) as log:
        for line in log:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "PRESS":
                if parts[2].startswith("Shift") or parts[2] == "ISO_Level3_Shift":
                    continue
                if parts[2] == "Return":
                    break
                stamps.append(float(parts[1]))
    return stamps


def presses_from_wine(path):
    stamps = []
    with open(path) as log:
        for line in log:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "down":
                # Shift, Control, Alt (AltGr comes as Control and Alt), generic or sided.
                if parts[1] in ("10", "11", "12", "A0", "A1", "A2", "A3", "A4", "A5"):
                    continue
                if parts[1] == "0D":
                    break
                stamps.append(float(parts[2]))
    return stamps


# Left and right Shift, left Control, right Alt (AltGr); Enter ends the barcode.
EVDEV_MODIFIERS = {42, 54, 29, 100}
EVDEV_ENTER = 28


def presses_from_evdev(path):
    stamps = []
    with open(path) as log:
        for line in log:
            parts = line.split()
            if len(parts) >= 4 and parts[0] == "KEY" and parts[3] == "1":
                code = int(parts[2])
                if code in EVDEV_MODIFIERS:
                    continue
                if code == EVDEV_ENTER:
                    break
                stamps.append(float(parts[1]))
    return stamps


def main():
    kind, delay, source = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    stream = None
    if kind == "trace":
        stream = open(source, "rb", buffering=0)
        stamps = presses_from_trace(stream)
    elif kind == "wine":
        stamps = presses_from_wine(source)
    elif kind == "x11":
        stamps = presses_from_x11(source)
    else:
        stamps = presses_from_evdev(source)
    status = report(kind, delay, stamps)
    sys.stdout.flush()
    if stream:
        # Read on to the end, so that the writer never blocks on a full pipe.
        while stream.read(65536):
            pass
    return status


def report(kind, delay, stamps):
    if len(stamps) < 2:
        print(f"{kind} {delay:g} ms: too few key presses ({len(stamps)})")
        return 1
    span = stamps[-1] - stamps[0]
    gaps = [b - a for a, b in zip(stamps, stamps[1:])]
    cps = (len(stamps) - 1) * 1000.0 / span if span > 0 else float("inf")
    over = [g - delay for g in gaps]
    print(f"  {kind:10} {delay:4g} ms: {len(stamps)} chars, {cps:9.0f} chars/s, "
          f"overshoot p50 {percentile(over, 50):6.2f} ms, p99 {percentile(over, 99):6.2f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
