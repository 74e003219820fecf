// The program's only link to the scanner: a synchronous, byte-at-a-time serial channel.
#pragma once

#include <cstdint>
#include <string>

#include "common/ids.h"
#include "platform/serial_api.h"

namespace tolvane {

class CBlueSerialCom {
 public:
  // The channel uses the platform for the port; device names come from `names` (may be
  // null when the presence probe is not used).
  explicit CBlueSerialCom(SerialApi& api, DeviceNameApi* names = nullptr);
  CBlueSerialCom(const CBlueSerialCom&) = delete;
  CBlueSerialCom& operator=(const CBlueSerialCom&) = delete;
  // Releases a port still open, so that a destroyed channel never keeps a device locked.
  ~CBlueSerialCom();

  int Open(std::string portName, std::uint32_t baudRate, std::uint32_t readTimeoutMs);
  bool WriteBytes(const std::uint8_t* bytes, std::uint32_t count);
  FrameResult ReadFrame(std::uint8_t* buffer, std::uint32_t maximum, std::uint8_t terminator,
                        std::uint8_t cutTerminator, std::uint8_t filterLf);
  void Close();
  // Whether a read could find something now (false only when the system says nothing waits).
  bool MayHaveInput() const { return api_.InputWaiting(m_hComm).value_or(true); }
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
};

// The matching rule of the presence probe over a filled device-name list of `length`
// characters. Exposed for tests and for `--list-ports`.
int DeviceListNamesPort(const char* list, std::uint32_t length, int n);

}  // namespace tolvane
