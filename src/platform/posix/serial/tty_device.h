// Whether what a COM name leads to is a serial device, asked before anything is opened for
// reading and writing: opening some devices does something by itself (/dev/watchdog arms a
// timer that resets the machine; a FIFO blocks or swallows bytes), so only a tty is opened.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tolvane {

// A tty: a pseudo-terminal slave (devpts majors 136 to 143, which the simulator and the tests
// use), or a character device the kernel lists under <sysRoot>/class/tty (found through
// <sysRoot>/dev/char/MAJOR:MINOR/subsystem).
bool IsTtyDevice(const struct stat& st, const std::string& sysRoot = "/sys");

// Opens `path` with `flags` only when it is a tty: an O_PATH descriptor first (which opens
// nothing), fstat on it, then the reopen of that same file through /proc/self/fd. -1 with
// errno set otherwise (ENOTTY for anything that is not a tty).
int OpenTtyOnly(const std::string& path, int flags, const std::string& sysRoot = "/sys");

}  // namespace tolvane
