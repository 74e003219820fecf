// The program's only link to the scanner: a byte-at-a-time serial channel. Opened with a read
// time-out of 0 it never waits: a read takes what the driver holds, a write that finds no room
// says so (the caller tries again later).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/ids.h"
#include "platform/serial_api.h"

namespace tolvane {

enum class WriteOutcome {
  Written,
  NotTaken,  // the driver's queue had no room within the write time-out: try again later
  Failed,    // the port is gone or refused the byte; LastOsError says why
};

class CBlueSerialCom {
 public:
  // The channel uses the platform for the port; device names come from `names` (may be
  // null when the presence probe is not used).
  explicit CBlueSerialCom(SerialApi& api, DeviceNameApi* names = nullptr);
  CBlueSerialCom(const CBlueSerialCom&) = delete;
  CBlueSerialCom& operator=(const CBlueSerialCom&) = delete;
  // Releases a port still open, so that a destroyed channel never keeps a device locked.
  ~CBlueSerialCom();

  // readTimeoutMs 0: reads return at once and writes wait WRITE_WAIT_MS at most (the loop's
  // channel); otherwise reads wait that long for each byte and writes without limit.
  int Open(std::string portName, std::uint32_t baudRate, std::uint32_t readTimeoutMs);
  // Writes each byte and pauses WRITE_PAUSE_MS after it, in this call (tests and tools; the
  // program writes through SerialWriter, which pauses on the loop).
  bool WriteBytes(const std::uint8_t* bytes, std::uint32_t count);
  // One byte, now, with no pause after it.
  WriteOutcome WriteNow(std::uint8_t byte);
  FrameResult ReadFrame(std::uint8_t* buffer, std::uint32_t maximum, std::uint8_t terminator,
                        std::uint8_t cutTerminator, std::uint8_t filterLf);
  // Whether the last ReadFrame ended on a failed read (the port went away or broke) rather
  // than on a terminator, a full frame or nothing more to read.
  bool ReadFailed() const { return readFailed_; }
  // How many bytes the last ReadFrame took from the driver (line feeds it filtered out
  // included), and the last of them.
  std::uint32_t BytesTaken() const { return bytesTaken_; }
  std::uint8_t LastByteTaken() const { return lastTaken_; }
  // Has `ready` called on the loop whenever the open port has bytes or has gone, until the
  // port closes or `ready` is null. False where the platform cannot tell: then the receive
  // tick is all there is.
  bool WatchInput(std::function<void()> ready);
  void Close();
  int IsComPortPresent(int n);
  // The platform underneath, for the reason of a failed call and the device's name.
  SerialApi& Api() const { return api_; }

  // Capacity the probe offers the device-name listing; a longer list fails.
  static constexpr std::uint32_t DEVICE_LIST_CAPACITY = 65535;

  PortHandle m_hComm = INVALID_PORT_HANDLE;
  Dcb m_dcb{};
  CommTimeouts m_timeouts{};
  bool m_bLastResult = false;
  std::uint32_t m_dwWritten = 0;
  int m_bOpen = 0;

 private:
  int OpenPort(std::string portName);
  int SetupLine(std::uint32_t baudRate, std::uint8_t dataBits, std::uint32_t parityCheck,
                std::uint8_t parity, std::uint8_t stopBits);
  int SetupTimeouts(std::uint32_t readInterval, std::uint32_t readMultiplier,
                    std::uint32_t readConstant, std::uint32_t writeMultiplier,
                    std::uint32_t writeConstant);
  int WriteByte(std::uint8_t byte);
  int ReadByte(std::uint8_t* byte);
  bool ClosePort();
  // A byte that arrived when a frame had already reached its maximum: handed out first by
  // the next ReadFrame, so that no scanned character is lost.
  int TakeHeldByte(std::uint8_t* byte);

  SerialApi& api_;
  DeviceNameApi* names_;
  bool hasHeldByte_ = false;
  std::uint8_t heldByte_ = 0;
  bool readFailed_ = false;
  std::uint32_t bytesTaken_ = 0;
  std::uint8_t lastTaken_ = 0;
};

// The matching rule of the presence probe over a filled device-name list of `length`
// characters. Exposed for tests and for `--list-ports`.
int DeviceListNamesPort(const char* list, std::uint32_t length, int n);

}  // namespace tolvane
