// How the chosen Bluetooth port gets its link, without ever waiting on BlueZ: the first open
// of the port starts one attempt and answers "not yet"; the socket that BlueZ hands over
// (NewConnection) or that our own connection made is given out at the next open. While an
// attempt is outstanding no other starts; failed ones are spaced 5 s, then 10, 20 and 30 s
// apart, since a scanner that is off is paged for seconds each time and paging disturbs the
// computer's other Bluetooth devices. A scanner that calls us is taken only when it is the
// chosen port's device: anything else paired (a headset, a phone) must not type.
//
// The profile is registered while a Bluetooth port is chosen. When another program holds it
// (BlueZ allows one per UUID on the whole system), BlueZ is never asked to connect the
// scanner, because it would hand the link to that program: our own RFCOMM socket calls the
// channel the scanner's SDP record names instead.
//
// All of BlueZ's side goes through BluezCalls (GDBus in bluez_client, a fake in tests); the
// answers come back through the On* calls, on the same thread. Time is read through nowMs.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "platform/bluez/bluez_errors.h"
#include "platform/bluez/bluez_objects.h"
#include "platform/os_error.h"

namespace tolvane {

class BluezCalls {
 public:
  virtual ~BluezCalls() = default;
  virtual void RegisterProfile() = 0;
  virtual void UnregisterProfile() = 0;
  virtual void ConnectProfile(const std::string& devicePath) = 0;
  virtual void DisconnectProfile(const std::string& devicePath) = 0;
  // From the adapter at `local` to the device at `remote`, off the main thread.
  virtual void ConnectOwnSocket(const std::string& local, const std::string& remote) = 0;
};

struct LinkAnswer {
  int fd = -1;  // a connected socket, now the caller's; -1: not yet (why says more)
  OsError why;  // kind Pending, with the last failure's line when there was one
};

class BluezConnector {
 public:
  static constexpr std::int64_t kFirstRetryMs = 5000;
  static constexpr std::int64_t kLongestRetryMs = 30000;
  // A link lost sooner than this after it was handed over, having brought nothing, counts
  // as a failed attempt: a scanner that answers and hangs up at once must not be called
  // every tick.
  static constexpr std::int64_t kSteadyLinkMs = 5000;

  BluezConnector(const BluezObjects& objects, BluezCalls& calls,
                 std::function<std::int64_t()> nowMs,
                 std::function<void(const std::string&)> notice);
  ~BluezConnector();
  BluezConnector(const BluezConnector&) = delete;
  BluezConnector& operator=(const BluezConnector&) = delete;

  // The chosen port's device address; empty when the chosen port is none of ours.
  void Choose(const std::string& address);
  const std::string& Chosen() const { return chosen_; }
  LinkAnswer TakeLink(const std::string& address);
  // The channel given out for `address` was closed: ask BlueZ to drop the link. A link that
  // brought no byte and did not stay up kSteadyLinkMs is a failed attempt; any other starts
  // the pacing afresh.
  void LinkClosed(const std::string& address, bool heard);
  // Shuts the open channel's socket down (set by the owner of the channels).
  void SetHangUp(std::function<void(const std::string& address)> hangUp) {
    hangUp_ = std::move(hangUp);
  }

  // Why `address` is not a port now (the adapters, the pairing), as the status says it.
  OsError WhyAbsent(const std::string& address) const;
  // The number of attempts started so far (figures, tests).
  int Attempts() const { return attempts_; }
  std::int64_t RetryDelayMs() const { return delayMs_; }

  // --- BlueZ's answers and calls -------------------------------------------------------
  // Empty errorName: it worked.
  void OnProfileRegistered(const std::string& errorName, const std::string& message);
  void OnConnectProfileDone(const std::string& devicePath, const std::string& errorName,
                            const std::string& message);
  void OnOwnSocketDone(const std::string& remote, int fd, int error);
  // True: the socket is taken. False (a device not paired, or not the chosen one): it was
  // shut down and closed, and BlueZ is to be told org.bluez.Error.Rejected.
  bool OnNewConnection(const std::string& devicePath, int fd);
  void OnRequestDisconnection(const std::string& devicePath);
  void OnProfileReleased();
  void OnBluezAppeared();
  void OnBluezVanished();
  bool BluezRunning() const { return running_; }

 private:
  enum class Profile { None, Registering, Registered, HeldElsewhere, Failed };

  void StartAttempt();
  void Failed(BluezReason reason, const std::string& detail);
  void Succeeded();
  void DropPending();
  void Register();
  // Says once per device when the chosen scanner was paired with a legacy PIN.
  void TellLegacyPairing();

  const BluezObjects& objects_;
  BluezCalls& calls_;
  std::function<std::int64_t()> nowMs_;
  std::function<void(const std::string&)> notice_;
  std::function<void(const std::string&)> hangUp_;

  std::string chosen_;
  Profile profile_ = Profile::None;
  bool running_ = false;
  bool vanished_ = false;  // known to be gone, not merely not answered yet
  bool attemptOutstanding_ = false;
  std::string attemptAddress_;
  std::string attemptPath_;  // the device called through the profile, for its disconnect
  std::int64_t nextAttemptMs_ = 0;
  std::int64_t delayMs_ = 0;
  OsError lastFailure_;
  int pendingFd_ = -1;
  std::string pendingPath_;    // the device whose socket waits; empty for our own socket
  std::string openAddress_;    // the address whose channel is open
  std::string openPath_;       // its device path when BlueZ handed it over
  std::int64_t openedMs_ = 0;  // when it was handed over
  int attempts_ = 0;
  std::set<std::string> refusedTold_;
  std::set<std::string> legacyTold_;  // addresses
  bool heldElsewhereTold_ = false;
};

}  // namespace tolvane
