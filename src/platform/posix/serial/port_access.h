// Why this user cannot open a serial device, and what to do about it, from what Linux tells
// about the device (owner group, mode), the user's groups and the processes holding it.
// This is the one place that knows about dialout, /etc/group, /proc and ModemManager.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/os_error.h"

namespace tolvane {

// errno as the core's reason: its kind and the system's text.
OsError OsErrorFromErrno(int err);

// What decides whether a group would let the user in.
struct DeviceAccessFacts {
  bool known = false;       // stat() worked
  unsigned mode = 0;        // permission bits
  gid_t gid = 0;            // the device's group
  std::string groupName;    // empty when the group has no name
  bool userListed = false;  // /etc/group lists the user in that group (or it is the primary one)
  bool processHas = false;  // this process runs with that group
};

struct DeviceHolder {
  pid_t pid = 0;
  std::string name;  // the program's name (comm)
};

// Gathers the facts for `device`. etcGroup and procRoot exist for tests.
DeviceAccessFacts GatherDeviceAccess(const std::string& device,
                                     const std::string& etcGroup = "/etc/group");
// Processes that have `device` open, as far as this user may see.
std::vector<DeviceHolder> FindDeviceHolders(const std::string& device,
                                            const std::string& procRoot = "/proc");

// The fix for a device refused with EACCES/EPERM, from the facts.
std::string PermissionFix(const DeviceAccessFacts& facts);
// The fix for a device held by another program (EBUSY).
std::string BusyFix(const std::string& device, const std::vector<DeviceHolder>& holders);

// The fix for a failed open of `device`, empty when there is none to give.
std::string DescribeSerialOpenError(const std::string& device, const OsError& error);

// For --list-ports: whether this user may open the device, judged from its permissions
// (never by opening it: an open raises DTR, which resets some scanners).
std::string DescribeDeviceAccess(const std::string& device);

}  // namespace tolvane
