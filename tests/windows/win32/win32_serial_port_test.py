#!/usr/bin/env python3
"""Runs the serial port test under Wine with a pty as COM5 and plays the scanner's end.

Usage: win32_serial_port_test.py WINE_RUN PREFIX TEST_EXE --far-end=answers|stalled
The build's prefix maps COM5 to PREFIX/tolvane-ports/COM5 (cmake/wine-prefix.sh); that link is
pointed at a new pty here.
  answers: every 't' the program writes is answered with one 'Z'; a 'q' makes the pty go away
           as an unplugged scanner does (Win32SerialPortTest).
  stalled: nothing is ever read from the pty, as from a peer that keeps the link but stopped
           reading, until the program has filled its buffers (Win32SerialStallTest).
"""
import os
import select
import subprocess
import sys
import time

wine_run, prefix, exe, mode = sys.argv[1:5]
stalled = mode == "--far-end=stalled"
suite = "Win32SerialStallTest" if stalled else "Win32SerialPortTest"
link = os.path.join(prefix, "tolvane-ports", "COM5")

master, slave = os.openpty()
# The slave stays open here too, so the master never reads a hang-up while Wine reopens it.
temp = link + ".new"
if os.path.lexists(temp):
    os.unlink(temp)
os.symlink(os.ttyname(slave), temp)
os.replace(temp, link)

env = dict(os.environ, TOLVANE_TEST_COM="COM5")
child = subprocess.Popen([wine_run, prefix, exe, f"--gtest_filter={suite}.*"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
output = bytearray()
answered = 0
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    watched = [child.stdout] + ([master] if master >= 0 and not stalled else [])
    ready, _, _ = select.select(watched, [], [], 0.1)
    if master in ready:
        try:
            data = os.read(master, 256)
        except OSError:
            data = b""
        if b"q" in data and master >= 0:
            # The scanner is gone: both ends of the pty and the link.
            os.close(master)
            os.close(slave)
            os.unlink(link)
            master = -1
            continue
        for _ in range(data.count(b"t")):
            os.write(master, b"Z")
            answered += 1
    if child.stdout in ready:
        chunk = os.read(child.stdout.fileno(), 65536)
        if not chunk and child.poll() is not None:
            break
        output += chunk
    elif child.poll() is not None:
        output += child.stdout.read()
        break
else:
    child.kill()
    print("FAIL: the test program did not end within 120 s")

rc = child.wait()
text = output.decode(errors="replace")
print(text)
if not stalled:
    print(f"keep-alive bytes answered: {answered}")
# Judged from the output too: a skipped run is not a pass.
ok = (rc == 0 and "[  PASSED  ] 1 test" in text and "SKIPPED" not in text
      and (stalled or answered >= 1))
if os.path.lexists(link):
    os.unlink(link)
sys.exit(0 if ok else 1)
