// Which COM<n> names exist on this Linux machine and which device each one opens.
//
// The map is rebuilt from the file system at every call, so a port that appears or vanishes
// (USB plugged, Bluetooth link made or lost, a link added to ports/) is seen at the next
// probe. Two sources, in order of precedence:
//  1. <configDir>/ports/COM<n> (any letter case, n 1..255, no leading zero): a symbolic
//     link to a tty (port_pins.h for the Bluetooth form), listed while its target exists.
//     Anything else in that folder (other names, regular files, dangling links, links to
//     anything but a tty) is ignored; so is the whole folder, and every link, that another
//     user made or may change (owner_check.h). A refusal is said once through `say`.
//  2. Kernel serial devices with hardware behind them (/sys/class/tty/<name>/device):
//     ttyS<k> -> COM<k+1>, ttyUSB<k> -> COM<33+k>, ttyACM<k> -> COM<65+k>,
//     rfcomm<k> -> COM<97+k>, while the number is at most 255 and /dev/<name> exists.
//     Serial-core ports report their UART in the `type` attribute; 0 (PORT_UNKNOWN) is a
//     legacy ttyS slot with no chip behind it, which is skipped.
//  3. Bluetooth devices that a BluetoothPortSource reports (paired, Serial Port, an adapter
//     on), each under the number pinned for it in ports/ (port_pins.h), pinned the first
//     time it is listed. Their device is "bluetooth:AA:BB:CC:DD:EE:FF".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/say.h"
#include "platform/serial_api.h"

namespace tolvane {

struct PortMapEntry {
  int number = 0;          // n of COM<n>
  std::string device;      // path that opening the port opens; "bluetooth:<address>"
  std::string origin;      // "ports/COM5" or the kernel name, e.g. "ttyUSB0"
  std::string label;       // Bluetooth: "Scan Gun 7 (00:AA:BB:CC:DD:EE)"; empty otherwise
  bool connected = false;  // Bluetooth: the device is connected to this computer now
};

inline constexpr char BLUETOOTH_DEVICE_PREFIX[] = "bluetooth:";

struct BluetoothPort {
  std::string address;  // upper case, "AA:BB:CC:DD:EE:FF"
  std::string alias;    // the name the desktop shows; may be empty
  bool connected = false;
};

// Where the Bluetooth ports come from (BlueZ on Linux; a fake in tests). Answered from what
// the source already holds: asked at every probe.
class BluetoothPortSource {
 public:
  virtual ~BluetoothPortSource() = default;
  virtual std::vector<BluetoothPort> BluetoothPorts() const = 0;
  // Lines for --list-ports about the computer's own adapters (their addresses), or why
  // there are none.
  virtual std::vector<std::string> AdapterLines() const { return {}; }
};

class PortMap : public DeviceNameApi {
 public:
  // configDir is the folder of the settings file; sysRoot and devRoot exist for tests.
  explicit PortMap(std::string configDir, std::string sysRoot = "/sys",
                   std::string devRoot = "/dev");

  // Adds the Bluetooth ports of `source` (null: none). `say` is told, once, when ports/
  // cannot take a pin (the number may then change at the next start).
  void SetBluetooth(const BluetoothPortSource* source, Say say = {});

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

  // The Bluetooth address "//./COM<n>" stands for: its pin in ports/, or the number this
  // run gave it where no pin could be made; empty for any other port.
  std::string PinnedAddress(const std::string& devicePath) const;

  // The names the port list shows for Bluetooth ports at the last probe, by number:
  // "COM250 Scan Gun 7 (00:AA:BB:CC:DD:EE) connected".
  std::map<int, std::string> PortLabels() const override;
  // The item text for one entry, as above.
  static std::string LabelOf(const PortMapEntry& entry);

  static constexpr int MAX_PORT = 255;

  // Where the kernel's device classes are read (/sys; a fake tree in tests).
  const std::string& SysRoot() const { return sysRoot_; }

 private:
  // ignored (may be null) collects the ports/ entries passed over, with the reason.
  std::vector<PortMapEntry> Build(std::vector<std::string>* ignored) const;
  void AddLinkedPorts(std::vector<PortMapEntry>& entries, std::vector<std::string>* ignored) const;
  void AddKernelPorts(std::vector<PortMapEntry>& entries) const;
  template <typename Skip>
  void AddPinnedPort(std::vector<PortMapEntry>& entries, int n, const std::string& name,
                     const std::string& address, Skip skip) const;
  void AddBluetoothPorts(std::vector<PortMapEntry>& entries,
                         std::vector<std::string>* ignored) const;
  // The number of a present device with no pin: pinned now, or kept in memory when ports/
  // cannot be written.
  int NumberFor(const std::string& address, const std::vector<PortMapEntry>& entries) const;

  std::string configDir_;
  std::string sysRoot_;
  std::string devRoot_;
  const BluetoothPortSource* bluetooth_ = nullptr;
  Say say_;
  mutable std::map<std::string, int> unpinned_;  // address -> number, where no pin could be made
  mutable bool pinFailureTold_ = false;
  mutable std::map<int, std::string> labels_;
  mutable std::set<std::string> told_;  // refusals of ports/ entries already said
};

}  // namespace tolvane
