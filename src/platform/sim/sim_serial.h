// A scripted serial world in virtual time: ports that appear and vanish, bytes that arrive
// at given times, writes recorded with their times, and any call made to fail on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_api.h"
#include "platform/sim/sim_timers.h"
#include "platform/sim/virtual_clock.h"

namespace tolvane::sim {

enum class SerialOp {
  CreateFile,
  GetCommState,
  SetCommState,
  GetCommTimeouts,
  SetCommTimeouts,
  ReadFile,
  WriteFile,
  CloseHandle,
  QueryDosDevice,
};

struct WrittenByte {
  std::uint64_t timeUs;
  std::string port;
  std::uint8_t byte;
};

class SimSerial : public SerialApi, public DeviceNameApi, public SimEventSource {
 public:
  explicit SimSerial(VirtualClock& clock) : clock_(clock) {}

  // --- scripting -------------------------------------------------------------------------
  // The port is listed (and can be opened) from `fromUs` on, until a later Vanish.
  void Appear(const std::string& port, std::uint64_t fromUs = 0);
  // The port disappears at `atUs`: it is no longer listed, and handles open on it fail.
  void Vanish(const std::string& port, std::uint64_t atUs);
  // Bytes reach the port's input at `atUs`, one after the other `gapUs` apart. Bytes that
  // arrive while the port is not open are lost, as on a real line.
  void Arrive(const std::string& port, std::uint64_t atUs, const std::string& bytes,
              std::uint64_t gapUs = 0);
  // The far end stops reading (or reads again): writes find no room in the driver's queue.
  void SetStalled(const std::string& port, bool stalled);
  // Ports cannot be watched: reads are made on the receive tick only (as on a back-end that
  // cannot tell when bytes wait).
  void SetWatchable(bool watchable) { watchable_ = watchable; }
  // Another program holds the port: opens fail with the reason Busy.
  void SetHeldByOther(const std::string& port, bool held);
  // Opens of a listed port fail with `error` (kind None: they succeed again).
  void SetOpenError(const std::string& port, OsError error);
  // The device name reported for a port (default: "/dev/sim/COM<n>"), and the fix the
  // platform gives for a refused open.
  void SetDevice(const std::string& port, std::string device);
  void SetOpenErrorFix(std::string fix) { fix_ = std::move(fix); }
  // How many times the fix was asked for.
  int FixRequests() const { return fixRequests_; }
  // Why the port is missing while it is not listed (kind None: not known).
  void SetAbsentReason(const std::string& port, OsError why);
  // The ports chosen so far, in order ("" for none), as the supervisor told them.
  const std::vector<std::string>& Choices() const { return choices_; }
  // Extra names in the device list that are not ports of ours (junk, AUX, LPT1...).
  void AddListedName(const std::string& name) { extraNames_.push_back(name); }
  // After `after` more successful calls of `op`, the next `times` calls fail (all later ones
  // when times < 0).
  void FailNext(SerialOp op, int times = 1, int after = 0) { failures_[op] = {after, times}; }

  // --- observation -----------------------------------------------------------------------
  const std::vector<WrittenByte>& Writes() const { return writes_; }
  int OpenHandleCount() const { return static_cast<int>(handles_.size()); }
  int CallCount(SerialOp op) const;
  const Dcb& LastDcb() const { return lastDcb_; }
  const CommTimeouts& LastTimeouts() const { return lastTimeouts_; }
  std::string LastOpenedPath() const { return lastOpenedPath_; }
  // Bytes that arrived on an open port and have not been read yet.
  std::size_t PendingInput(const std::string& port) const;
  bool IsListed(const std::string& port) const;

  // --- SerialApi -------------------------------------------------------------------------
  PortHandle CreateFile(const std::string& devicePath) override;
  bool GetCommState(PortHandle port, Dcb& dcb) override;
  bool SetCommState(PortHandle port, const Dcb& dcb) override;
  bool GetCommTimeouts(PortHandle port, CommTimeouts& timeouts) override;
  bool SetCommTimeouts(PortHandle port, const CommTimeouts& timeouts) override;
  bool ReadFile(PortHandle port, std::uint8_t& byte, std::uint32_t& bytesRead) override;
  bool WatchInput(PortHandle port, std::function<void()> ready) override;
  bool WriteFile(PortHandle port, std::uint8_t byte, std::uint32_t& bytesWritten) override;
  bool CloseHandle(PortHandle port) override;
  // Virtual time: WriteBytes' spacing moves the scenario's clock and waits for nothing.
  void Sleep(std::uint32_t ms) override { clock_.AdvanceMs(ms); }
  OsError LastOsError() const override { return lastError_; }
  std::string DeviceName(const std::string& devicePath) override;
  std::string OpenErrorFix(const std::string& device, const OsError& error) override;
  void ChoosePort(const std::string& devicePath) override { choices_.push_back(devicePath); }
  OsError WhyAbsent(const std::string& devicePath) override;

  // --- DeviceNameApi ---------------------------------------------------------------------
  std::uint32_t QueryDosDevice(char* buffer, std::uint32_t capacity) override;

  // --- SimEventSource: a watched port with a byte, or gone -------------------------------
  std::uint64_t NextEventUs() const override;
  void DispatchEvent() override;

 private:
  struct Port {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> presence;  // [from, until)
    std::deque<std::pair<std::uint64_t, std::uint8_t>> input;       // arrival time, byte
    bool heldByOther = false;
    bool stalled = false;
    bool open = false;
    OsError openError;
    OsError absentReason;
    std::string device;
  };
  struct Handle {
    std::string port;
    std::uint64_t openedUs;
    Dcb dcb;
    CommTimeouts timeouts;
    std::function<void()> ready;  // the watch
    bool hangUpTold = false;
  };
  // When the watched handle next has something to report; UINT64_MAX for never.
  std::uint64_t NextEventFor(const Handle& handle) const;
  bool watchable_ = true;

  bool Fails(SerialOp op);
  // Records why a call fails; returns false for the caller to return.
  bool Fail(OsErrorKind kind, long code, const char* text);
  bool PresentAt(const Port& port, std::uint64_t us) const;
  // First moment in [fromUs, toUs] at which the port is absent, or UINT64_MAX.
  std::uint64_t VanishesBetween(const Port& port, std::uint64_t fromUs, std::uint64_t toUs) const;
  Handle* Find(PortHandle port);
  bool Alive(const Handle& handle) const;

  VirtualClock& clock_;
  std::map<std::string, Port> ports_;
  std::map<PortHandle, Handle> handles_;
  std::vector<std::string> extraNames_;
  struct Failure {
    int after;
    int times;
  };
  std::map<SerialOp, Failure> failures_;
  std::map<SerialOp, int> calls_;
  std::vector<WrittenByte> writes_;
  Dcb driverDcb_{};
  Dcb lastDcb_{};
  CommTimeouts lastTimeouts_{};
  std::string lastOpenedPath_;
  PortHandle nextHandle_ = 100;
  OsError lastError_;
  std::string fix_;
  int fixRequests_ = 0;
  std::vector<std::string> choices_;
};

}  // namespace tolvane::sim
