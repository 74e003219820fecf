/*
 * Presents serial devices and Bluetooth links behind one set of port calls. CreateFile looks the
 * path up in the port map and either opens it through tty_ or takes a link from the BlueZ
 * connector and gives it to sockets_; calls on an open port are then routed by its handle. Each
 * routed call records its side in last_, from which LastOsError picks the error to report.
 * ChoosePort tells the connector which scanner is wanted. At most one port has its input watched.
 */
#include "platform/bluez/linux_serial.h"

#include "platform/bluez/bluez_errors.h"
#include "platform/posix/serial/port_access.h"
#include "platform/posix/serial/port_pins.h"

namespace tolvane {
namespace {

// Empty for a device without the Bluetooth prefix, which is how callers tell the two kinds apart.
std::string BluetoothAddressOfDevice(const std::string& device) {
  const std::string prefix = BLUETOOTH_DEVICE_PREFIX;
  if (device.compare(0, prefix.size(), prefix) != 0) return {};
  return device.substr(prefix.size());
}

}  // namespace

LinuxSerial::LinuxSerial(PortMap& ports, BluezClient* bluez)
    : ports_(ports), bluez_(bluez), tty_(ports) {
  if (bluez_ != nullptr) {
    bluez_->Connector().SetHangUp([this](const std::string& address) { sockets_.HangUp(address); });
  }
}

LinuxSerial::~LinuxSerial() {
  // The connector belongs to the client and may outlive this object, so the callback that captured
  // `this` is taken back.
  if (bluez_ != nullptr) bluez_->Connector().SetHangUp(nullptr);
}

// A port that is not listed at the moment, such as one whose scanner's adapter is off, still has
// an address if it was pinned.
std::string LinuxSerial::AddressOf(const std::string& devicePath) const {
  const std::string listed = BluetoothAddressOfDevice(ports_.Resolve(devicePath));
  if (!listed.empty()) return listed;
  return ports_.PinnedAddress(devicePath);
}

// Its argument, the socket call, has already run; this notes where the result came from and passes
// it through.
bool LinuxSerial::FromSocket(bool ok) {
  last_ = Last::Socket;
  return ok;
}

PortHandle LinuxSerial::CreateFile(const std::string& devicePath) {
  const std::string address = BluetoothAddressOfDevice(ports_.Resolve(devicePath));
  if (address.empty()) {
    last_ = Last::Tty;
    return tty_.CreateFile(devicePath);
  }
  // Set before the failure returns below, so that LastOsError answers with bluezError_.
  last_ = Last::Bluez;
  if (bluez_ == nullptr) {
    bluezError_ = BluezError(BluezReason::NotRunning, OsErrorKind::NotFound);
    return INVALID_PORT_HANDLE;
  }
  BluezConnector& connector = bluez_->Connector();
  const LinkAnswer answer = connector.TakeLink(address);
  if (answer.fd < 0) {
    bluezError_ = answer.why;
    return INVALID_PORT_HANDLE;
  }
  // The capture refers to the connector itself, not to the local name, so it stays valid after
  // this call for as long as the client lives.
  return sockets_.Adopt(answer.fd, address, [&connector](const std::string& a, bool heard) {
    connector.LinkClosed(a, heard);
  });
}

bool LinuxSerial::GetCommState(PortHandle port, Dcb& dcb) {
  if (RfcommChannels::Owns(port)) return FromSocket(sockets_.GetCommState(port, dcb));
  last_ = Last::Tty;
  return tty_.GetCommState(port, dcb);
}

bool LinuxSerial::SetCommState(PortHandle port, const Dcb& dcb) {
  if (RfcommChannels::Owns(port)) return FromSocket(sockets_.SetCommState(port, dcb));
  last_ = Last::Tty;
  return tty_.SetCommState(port, dcb);
}

bool LinuxSerial::GetCommTimeouts(PortHandle port, CommTimeouts& timeouts) {
  if (RfcommChannels::Owns(port)) return FromSocket(sockets_.GetCommTimeouts(port, timeouts));
  last_ = Last::Tty;
  return tty_.GetCommTimeouts(port, timeouts);
}

bool LinuxSerial::SetCommTimeouts(PortHandle port, const CommTimeouts& timeouts) {
  if (RfcommChannels::Owns(port)) return FromSocket(sockets_.SetCommTimeouts(port, timeouts));
  last_ = Last::Tty;
  return tty_.SetCommTimeouts(port, timeouts);
}

bool LinuxSerial::ReadFile(PortHandle port, std::uint8_t& byte, std::uint32_t& bytesRead) {
  bool ok = false;
  if (RfcommChannels::Owns(port)) {
    ok = FromSocket(sockets_.ReadFile(port, byte, bytesRead));
  } else {
    last_ = Last::Tty;
    ok = tty_.ReadFile(port, byte, bytesRead);
  }
  // Runs after failures only, since a failed read or write may have closed the descriptor;
  // WriteFile does the same.
  if (!ok) ForgetClosedDescriptor(port);
  return ok;
}

void LinuxSerial::ForgetClosedDescriptor(PortHandle port) {
  // A hang-up lets the device go inside the call: a watch left on its closed descriptor would
  // wake the loop at every turn.
  if (port != watched_) return;
  // A negative descriptor means the port has let its device go. After an ordinary failure it is
  // still open and the watch stays.
  const int fd = RfcommChannels::Owns(port) ? sockets_.Descriptor(port) : tty_.Descriptor(port);
  if (fd < 0) {
    watch_.Stop();
    watched_ = INVALID_PORT_HANDLE;
  }
}

bool LinuxSerial::WatchInput(PortHandle port, std::function<void()> ready) {
  // The former watch goes first, whatever port it was for. An empty callback therefore just stops
  // watching, and watched_ names a port only once the new watch has succeeded.
  watch_.Stop();
  watched_ = INVALID_PORT_HANDLE;
  if (!ready) return true;
  const int fd = RfcommChannels::Owns(port) ? sockets_.Descriptor(port) : tty_.Descriptor(port);
  if (!watch_.Watch(fd, std::move(ready))) return false;
  watched_ = port;
  return true;
}

bool LinuxSerial::WriteFile(PortHandle port, std::uint8_t byte, std::uint32_t& bytesWritten) {
  bool ok = false;
  if (RfcommChannels::Owns(port)) {
    ok = FromSocket(sockets_.WriteFile(port, byte, bytesWritten));
  } else {
    last_ = Last::Tty;
    ok = tty_.WriteFile(port, byte, bytesWritten);
  }
  if (!ok) ForgetClosedDescriptor(port);
  return ok;
}

bool LinuxSerial::CloseHandle(PortHandle port) {
  // Never a watch on a descriptor that is closed (or reused by the next open).
  if (port == watched_) WatchInput(port, nullptr);
  if (RfcommChannels::Owns(port)) return FromSocket(sockets_.CloseHandle(port));
  last_ = Last::Tty;
  return tty_.CloseHandle(port);
}

// Describes the latest routed call, so read it before making another one, which may switch last_
// to the other side.
OsError LinuxSerial::LastOsError() const {
  switch (last_) {
    case Last::Socket:
      return OsErrorFromErrno(sockets_.LastError());
    case Last::Bluez:
      return bluezError_;
    case Last::Tty:
      break;
  }
  return tty_.LastOsError();
}

std::string LinuxSerial::DeviceName(const std::string& devicePath) {
  for (const auto& e : ports_.Entries()) {
    if (e.label.empty() || "//./COM" + std::to_string(e.number) != devicePath) continue;
    // "Scan Gun 7, 00:AA:BB:CC:DD:EE": the status puts the device in brackets itself.
    const std::string address = e.device.substr(sizeof BLUETOOTH_DEVICE_PREFIX - 1);
    // The last " (" is the cut, so an alias with brackets of its own survives: "Gun (2) (x)" gives
    // "Gun (2)". A label without one yields the address alone.
    const std::size_t open = e.label.rfind(" (");
    return open == std::string::npos ? address : e.label.substr(0, open) + ", " + address;
  }
  return tty_.DeviceName(devicePath);
}

std::string LinuxSerial::OpenErrorFix(const std::string& device, const OsError& error) {
  // Empty for errors that BluezError did not make, which then get the serial side's advice.
  const std::string fix = BluezFixOf(error);
  if (!fix.empty()) return fix;
  return tty_.OpenErrorFix(device, error);
}

// An empty path clears the choice, and the connector is then given an empty address. The path is
// kept too, because WhyAbsent answers only for the chosen port.
void LinuxSerial::ChoosePort(const std::string& devicePath) {
  chosenPath_ = devicePath;
  chosenAddress_ = devicePath.empty() ? std::string() : AddressOf(devicePath);
  if (bluez_ != nullptr) bluez_->Connector().Choose(chosenAddress_);
}

OsError LinuxSerial::WhyAbsent(const std::string& devicePath) {
  if (bluez_ == nullptr) return {};
  if (devicePath != chosenPath_) return {};
  if (chosenAddress_.empty()) {
    // Pinned since it was chosen (listed for the first time meanwhile)?
    chosenAddress_ = ports_.PinnedAddress(devicePath);
    // With no address there is nothing to look up, so no reason is given; the next call tries the
    // pin again.
    if (chosenAddress_.empty()) return {};
    // ChoosePort could only pass on an empty address, so the connector learns of the scanner here.
    bluez_->Connector().Choose(chosenAddress_);
  }
  return bluez_->Connector().WhyAbsent(chosenAddress_);
}

}  // namespace tolvane
