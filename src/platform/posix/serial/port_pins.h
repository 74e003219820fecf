// The COM numbers of Bluetooth devices, kept in ports/ beside the settings as symbolic links
// "COM<n> -> bluetooth:AA:BB:CC:DD:EE:FF": the form a user also writes by hand with `ln -s`.
// A link's text is all there is to it (it points at no file), so it is read with readlink().
// A device is given the highest number that nothing uses, counting down from COM255, the
// first time it is listed; the link is made with symlink(), which fails when another process
// made that name first, and then that process's choice stands. Pins are never rewritten or
// removed: a user who wants another number renames the link.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace tolvane {

struct BluetoothPin {
  int number = 0;
  std::string address;  // upper case, "AA:BB:CC:DD:EE:FF"
  std::string entry;    // the link's own name in ports/ ("COM250", "com250")
};

struct PortsFolder {
  std::set<int> taken;             // every number an entry COM<n> of any kind stands for
  std::vector<BluetoothPin> pins;  // the entries that name a Bluetooth device
};

// "bluetooth:aa:bb:cc:dd:ee:ff" (either case) -> "AA:BB:CC:DD:EE:FF"; empty when the text is
// not such a pin.
std::string PinAddress(const std::string& linkText);

// An address in either case and with any separators BlueZ uses ("dev_AA_BB_...") -> the upper
// case, colon-separated form; empty when it is not a Bluetooth address.
std::string CanonicalAddress(const std::string& text);

PortsFolder ReadPortsFolder(const std::string& folder);

struct PinResult {
  int number = 0;  // 0: no link could be made
  int error = 0;   // errno of the failure that left no link
};

// Gives `address` a number: the highest one from 255 down that is neither in `busy` nor an
// entry of the folder, made a link there. A name made meanwhile by another process is read:
// when it pins the same device, its number is the answer; otherwise the next lower number is
// tried. Creates the folder when it is missing.
PinResult PinDevice(const std::string& folder, const std::string& address, std::set<int> busy);

}  // namespace tolvane
