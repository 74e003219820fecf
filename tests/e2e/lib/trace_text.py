"""What `tolvane --output=trace --layout=us` typed, as text: one string per Enter.

The trace back-end prints `key XX down|up` (XX the virtual-key code) and `char U+XXXX` for a
character typed by other means. Only the us layout's printable ASCII is decoded; any other key
comes out as `[XX]`, so that a wrong key shows instead of passing unseen.
"""

_PLAIN = {0x20: " ", 0xBA: ";", 0xBB: "=", 0xBC: ",", 0xBD: "-", 0xBE: ".", 0xBF: "/",
          0xC0: "`", 0xDB: "[", 0xDC: "\\", 0xDD: "]", 0xDE: "'"}
_SHIFTED = {0x20: " ", 0xBA: ":", 0xBB: "+", 0xBC: "<", 0xBD: "_", 0xBE: ">", 0xBF: "?",
            0xC0: "~", 0xDB: "{", 0xDC: "|", 0xDD: "}", 0xDE: '"'}
_SHIFTED_DIGITS = ")!@#$%^&*("
_SHIFT_KEYS = {0x10, 0xA0, 0xA1}
ENTER = 0x0D


class TraceText:
    """Feed trace lines; `lines` holds each text ended by Enter, `pending` the rest."""

    def __init__(self):
        self.lines = []
        self.pending = ""
        self._shift = False

    def feed(self, line):
        parts = line.split()
        if len(parts) == 2 and parts[0] == "char" and parts[1].startswith("U+"):
            self.pending += chr(int(parts[1][2:], 16))
            return
        if len(parts) != 3 or parts[0] != "key":
            return
        vk, down = int(parts[1], 16), parts[2] == "down"
        if vk in _SHIFT_KEYS:
            self._shift = down
            return
        if not down:
            return
        if vk == ENTER:
            self.lines.append(self.pending)
            self.pending = ""
        elif 0x30 <= vk <= 0x39:
            self.pending += _SHIFTED_DIGITS[vk - 0x30] if self._shift else chr(vk)
        elif 0x41 <= vk <= 0x5A:
            self.pending += chr(vk) if self._shift else chr(vk).lower()
        elif vk in _PLAIN:
            self.pending += (_SHIFTED if self._shift else _PLAIN)[vk]
        else:
            self.pending += "[%02X]" % vk


def random_barcode(rng, lo, hi, terminator=0x0D):
    """Random length in [lo, hi], bytes 0x21-0x7E and é (0xE9 in the scanner's code page)."""
    alphabet = [c for c in range(0x21, 0x7F) if c != terminator] + [0xE9]
    return bytes(rng.choice(alphabet) for _ in range(rng.randint(lo, hi)))


def as_text(barcode):
    return barcode.decode("cp1252")


def tally(expected, typed):
    """Counts of barcodes typed exactly once, lost, duplicated, and typed lines not sent."""
    counts = {}
    for line in typed:
        counts[line] = counts.get(line, 0) + 1
    want = {}
    for line in expected:
        want[line] = want.get(line, 0) + 1
    once = sum(1 for line in expected if counts.get(line, 0) == want[line])
    lost = sum(max(0, n - counts.get(line, 0)) for line, n in want.items())
    dup = sum(max(0, counts.get(line, 0) - n) for line, n in want.items())
    stray = sum(n for line, n in counts.items() if line not in want)
    return {"once": once, "lost": lost, "duplicated": dup, "stray": stray,
            "in_order": typed == expected}
