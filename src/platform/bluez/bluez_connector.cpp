#include "platform/bluez/bluez_connector.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolvane {
namespace {

void ShutAndClose(int fd) {
  if (fd < 0) return;
  // BlueZ keeps a copy of a socket it handed over: only shutdown() ends the link itself.
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// "Scan Gun 7 (00:AA:BB:CC:DD:EE)", or the address alone for a device with no name.
std::string Who(const BluezDevice& device) {
  return device.alias.empty() ? device.address : device.alias + " (" + device.address + ")";
}

}  // namespace

BluezConnector::BluezConnector(const BluezObjects& objects, BluezCalls& calls,
                               std::function<std::int64_t()> nowMs,
                               std::function<void(const std::string&)> notice)
    : objects_(objects), calls_(calls), nowMs_(std::move(nowMs)), notice_(std::move(notice)) {}

BluezConnector::~BluezConnector() {
  DropPending();
}

void BluezConnector::DropPending() {
  ShutAndClose(pendingFd_);
  pendingFd_ = -1;
  pendingPath_.clear();
}

void BluezConnector::Register() {
  if (chosen_.empty() || !running_ || profile_ != Profile::None) return;
  profile_ = Profile::Registering;
  calls_.RegisterProfile();
}

void BluezConnector::Choose(const std::string& address) {
  if (address == chosen_) return;
  DropPending();
  chosen_ = address;
  delayMs_ = 0;
  nextAttemptMs_ = 0;
  lastFailure_ = {};
  if (chosen_.empty()) {
    if (profile_ == Profile::Registered || profile_ == Profile::Registering) {
      calls_.UnregisterProfile();
    }
    profile_ = Profile::None;
    heldElsewhereTold_ = false;
    return;
  }
  Register();
}

LinkAnswer BluezConnector::TakeLink(const std::string& address) {
  if (address != chosen_) Choose(address);
  TellLegacyPairing();
  if (pendingFd_ >= 0) {
    LinkAnswer answer{pendingFd_, {}};
    openAddress_ = chosen_;
    openPath_ = pendingPath_;
    openedMs_ = nowMs_();
    pendingFd_ = -1;
    pendingPath_.clear();
    // The pacing stays until the link has shown that it lasts (LinkClosed).
    lastFailure_ = {};
    return answer;
  }
  // Until the registration is answered, a call through BlueZ might reach another holder.
  const bool mayStart = !attemptOutstanding_ && profile_ != Profile::Registering && running_ &&
                        nowMs_() >= nextAttemptMs_;
  if (mayStart) StartAttempt();
  OsError why = lastFailure_;
  why.kind = OsErrorKind::Pending;
  return {-1, why};
}

void BluezConnector::TellLegacyPairing() {
  const BluezDevice* device = objects_.Device(objects_.DevicePath(chosen_));
  if (device == nullptr || !objects_.LegacyPairing(chosen_) || !notice_) return;
  if (!legacyTold_.insert(device->address).second) return;
  // A fixed PIN (often 0000) gives no protection against anyone who hears the pairing or
  // tries the few usual PINs: the scanner's link is weaker than one paired the modern way.
  notice_(Who(*device) +
          " was paired with a PIN (legacy pairing), which someone nearby can guess or "
          "overhear. Pair it again with Secure Simple Pairing: set the scanner to it with the "
          "setup barcode from its manual, remove the device from this computer's Bluetooth "
          "settings and pair it anew");
}

void BluezConnector::StartAttempt() {
  const std::string path = objects_.DevicePath(chosen_);
  const BluezDevice* device = objects_.Device(path);
  const BluezAdapter* adapter = device != nullptr ? objects_.Adapter(device->adapter) : nullptr;
  if (device == nullptr || adapter == nullptr) {
    Failed(BluezReason::NotPaired, {});
    return;
  }
  attemptOutstanding_ = true;
  attemptAddress_ = chosen_;
  ++attempts_;
  if (profile_ == Profile::Registered) {
    attemptPath_ = path;
    calls_.ConnectProfile(path);
  } else {
    attemptPath_.clear();
    calls_.ConnectOwnSocket(adapter->address, chosen_);
  }
}

void BluezConnector::Failed(BluezReason reason, const std::string& detail) {
  delayMs_ = delayMs_ == 0 ? kFirstRetryMs : std::min(delayMs_ * 2, kLongestRetryMs);
  nextAttemptMs_ = nowMs_() + delayMs_;
  lastFailure_ = BluezError(reason, OsErrorKind::Pending, detail);
}

void BluezConnector::Succeeded() {
  delayMs_ = 0;
  nextAttemptMs_ = 0;
  lastFailure_ = {};
}

void BluezConnector::LinkClosed(const std::string& address, bool heard) {
  if (address != openAddress_) return;
  if (!openPath_.empty()) calls_.DisconnectProfile(openPath_);
  openAddress_.clear();
  openPath_.clear();
  if (!heard && nowMs_() - openedMs_ < kSteadyLinkMs) {
    Failed(BluezReason::HungUp, {});
  } else {
    Succeeded();
  }
}

OsError BluezConnector::WhyAbsent(const std::string& address) const {
  if (!running_) {
    // Before BlueZ's first answer nothing is known yet: no reason rather than a wrong one.
    return vanished_ ? BluezError(BluezReason::NotRunning, OsErrorKind::NotFound) : OsError{};
  }
  const BluezReason reason = objects_.WhyAbsent(address, &RfkillBlocksBluetooth);
  if (reason == BluezReason::None) return {};
  return BluezError(reason, OsErrorKind::NotFound);
}

void BluezConnector::OnProfileRegistered(const std::string& errorName, const std::string& message) {
  if (profile_ != Profile::Registering) {
    // Answered after the choice moved off Bluetooth: undo a registration nobody wants.
    if (errorName.empty() && chosen_.empty()) calls_.UnregisterProfile();
    return;
  }
  if (errorName.empty()) {
    profile_ = Profile::Registered;
    return;
  }
  const BluezReason reason = ReasonOfBluezError(errorName, message);
  profile_ = reason == BluezReason::HeldElsewhere ? Profile::HeldElsewhere : Profile::Failed;
  if (!heldElsewhereTold_ && notice_) {
    notice_(reason == BluezReason::HeldElsewhere
                ? BluezReasonText(reason) + ". " + BluezReasonFix(reason) + "."

                : "cannot register with BlueZ, so a scanner that calls this computer cannot be "
                  "accepted (" +
                      errorName + ": " + message + "); Tolvane calls the scanner itself");
    heldElsewhereTold_ = true;
  }
}

void BluezConnector::OnConnectProfileDone(const std::string& devicePath,
                                          const std::string& errorName,
                                          const std::string& message) {
  if (!attemptOutstanding_ || devicePath != attemptPath_) return;
  attemptOutstanding_ = false;
  if (errorName.empty()) return;  // the socket came (or comes) through NewConnection
  const BluezReason reason = ReasonOfBluezError(errorName, message);
  // A link BlueZ believes up with no socket of ours: drop it, so the next call can work.
  if (reason == BluezReason::AlreadyConnected) calls_.DisconnectProfile(devicePath);
  const bool named = reason != BluezReason::Other;
  Failed(reason, named ? message : errorName + ": " + message);
}

void BluezConnector::OnOwnSocketDone(const std::string& remote, int fd, int error) {
  if (!attemptOutstanding_ || remote != attemptAddress_ || remote != chosen_) {
    ShutAndClose(fd);
    if (remote == attemptAddress_) attemptOutstanding_ = false;
    return;
  }
  attemptOutstanding_ = false;
  if (fd < 0) {
    const BluezReason reason = ReasonOfSocketError(error);
    Failed(reason, reason == BluezReason::OutOfReach ? "" : std::strerror(error));
    return;
  }
  DropPending();
  pendingFd_ = fd;
}

bool BluezConnector::OnNewConnection(const std::string& devicePath, int fd) {
  const BluezDevice* device = objects_.Device(devicePath);
  const std::string address = device != nullptr ? device->address : std::string();
  // Unpaired (a pairing removed while its link stayed up, or never made): nothing the user
  // agreed to stands behind the link, whatever address it claims.
  const char* why = device != nullptr && !device->paired ? "it is not paired with this computer"
                    : address.empty() || address != chosen_
                        ? "only the chosen port's scanner may type"
                        : nullptr;
  if (why != nullptr) {
    ShutAndClose(fd);
    const std::string who = device == nullptr ? devicePath : Who(*device);
    if (notice_ && refusedTold_.insert(who + why).second) {
      notice_("refused a Bluetooth connection from " + who + ": " + why);
    }
    return false;
  }
  // A scanner that calls again replaces a socket still waiting to be taken.
  DropPending();
  pendingFd_ = fd;
  pendingPath_ = devicePath;
  if (attemptOutstanding_ && attemptPath_ == devicePath) attemptOutstanding_ = false;
  return true;
}

void BluezConnector::OnRequestDisconnection(const std::string& devicePath) {
  if (pendingPath_ == devicePath) DropPending();
  const BluezDevice* device = objects_.Device(devicePath);
  if (device != nullptr && device->address == openAddress_ && hangUp_) hangUp_(openAddress_);
}

void BluezConnector::OnProfileReleased() {
  profile_ = Profile::None;
  Register();
}

void BluezConnector::OnBluezAppeared() {
  running_ = true;
  vanished_ = false;
  profile_ = Profile::None;
  // A bluetoothd that (re)started is called at once, whatever its predecessor answered.
  Succeeded();
  Register();
}

void BluezConnector::OnBluezVanished() {
  running_ = false;
  vanished_ = true;
  // Its registrations and calls died with it; a new one starts afresh.
  profile_ = Profile::None;
  attemptOutstanding_ = false;
  DropPending();
}

}  // namespace tolvane
