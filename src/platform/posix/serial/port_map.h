// Which COM<n> names exist on this Linux machine and which device each one opens.
//
// The map is rebuilt from the file system at every call, so a port that appears or vanishes
// (USB plugged, Bluetooth link made or lost, a link added to ports/) is seen at the next
// probe. Two sources, in order of precedence:
//  1. <configDir>/ports/COM<n> (any letter case, n 1..255, no leading zero): a symbolic
//     link to a device, listed while its target exists. Anything else in that folder
//     (other names, regular files, dangling links) is ignored.
//  2. Kernel serial devices with hardware behind them (/sys/class/tty/<name>/device):
//     ttyS<k> -> COM<k+1>, ttyUSB<k> -> COM<33+k>, ttyACM<k> -> COM<65+k>,
//     rfcomm<k> -> COM<97+k>, while the number is at most 255 and /dev/<name> exists.
//     Serial-core ports report their UART in the `type` attribute; 0 (PORT_UNKNOWN) is a
//     legacy ttyS slot with no chip behind it, which is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial_api.h"

namespace tolvane {

struct PortMapEntry {
  int number = 0;      // n of COM<n>
  std::string device;  // path that opening the port opens
  std::string origin;  // "ports/COM5" or the kernel name, e.g. "ttyUSB0"
};

class PortMap : public DeviceNameApi {
 public:
  // configDir is the folder of the settings file; sysRoot and devRoot exist for tests.
  explicit PortMap(std::string configDir, std::string sysRoot = "/sys",
                   std::string devRoot = "/dev");

  // The current map, one entry per port number, ascending.
  std::vector<PortMapEntry> Entries() const;

  // The names COM<n>, each ended by NUL, then an empty name. Number of characters stored,
  // or 0 when the list does not fit in capacity.
  std::uint32_t QueryDosDevice(char* buffer, std::uint32_t capacity) override;

  // "//./COM5" (or "\\.\COM5") -> the device path behind COM5, empty when it is not mapped.
  std::string Resolve(const std::string& devicePath) const;

  // One line per port, e.g. "COM5  /dev/pts/3  (ports/COM5)  you may open it", then one
  // line per entry of ports/ that was passed over and why, for --list-ports.
  std::string Listing() const;

  // The port number a name such as "COM5" or "com5" stands for, or 0 when it is none.
  static int PortNumberOfName(const std::string& name);

  static constexpr int MAX_PORT = 255;

 private:
  // ignored (may be null) collects the ports/ entries passed over, with the reason.
  std::vector<PortMapEntry> Build(std::vector<std::string>* ignored) const;
  void AddLinkedPorts(std::vector<PortMapEntry>& entries, std::vector<std::string>* ignored) const;
  void AddKernelPorts(std::vector<PortMapEntry>& entries) const;

  std::string configDir_;
  std::string sysRoot_;
  std::string devRoot_;
};

}  // namespace tolvane
