// The COM numbers of Bluetooth devices, kept in ports/ beside the settings as symbolic links
// "COM<n> -> bluetooth:AA:BB:CC:DD:EE:FF": the form a user also writes by hand with `ln -s`.
// A link's text is all there is to it (it points at no file), so it is read with readlink().
// A device is given the highest number that nothing uses, counting down from COM255, the
// first time it is listed; the link is made with symlink(), which fails when another process
// made that name first, and then that process's choice stands. Pins are never rewritten or
// removed: a user who wants another number renames the link. The folder is used only when
// the user may trust it (owner_check.h), and a pin only when the user (or root) made it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/files/owner_check.h"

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

// The folder's entries: nothing when the folder is not one the user may trust (`refusal`,
// when given, then says why and the fix), and no pin from a link another user made.
PortsFolder ReadPortsFolder(const std::string& folder, std::string* refusal = nullptr);

struct PinResult {
  int number = 0;       // 0: no link could be made
  int error = 0;        // errno of the failure that left no link
  std::string refusal;  // the folder is not the user's alone: why, and the fix
};

// The text of the link `name` in an open folder; empty when it is none.
std::string ReadLinkText(int folderFd, const std::string& name);
// Calls fn with the name of every entry of the folder that does not start with a dot.
void ForEachEntry(const TrustedFolder& folder, const std::function<void(const std::string&)>& fn);

// Gives `address` a number: the highest one from 255 down that is neither in `busy` nor an
// entry of the folder, made a link there. A name made meanwhile by another process is read:
// when it pins the same device, its number is the answer; otherwise the next lower number is
// tried. Creates the folder when it is missing.
PinResult PinDevice(const std::string& folder, const std::string& address, std::set<int> busy);

}  // namespace tolvane
