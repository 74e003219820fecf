/*
 * Opens a serial port, sets its line and time-outs, and moves data over it one byte at a time
 * through SerialApi. Open sets m_hComm, which later reads and writes check; with no handle they
 * fail without calling the platform. ReadFrame collects single reads into the caller's buffer and
 * carries one surplus byte over to its next call, unless Close drops it.
 */
#include "serial/blue_serial_com.h"

#include <utility>

namespace tolvane {
namespace {
constexpr std::uint32_t MAXDWORD = 0xFFFFFFFFu;
}  // namespace

CBlueSerialCom::CBlueSerialCom(SerialApi& api, DeviceNameApi* names) : api_(api), names_(names) {}

CBlueSerialCom::~CBlueSerialCom() {
  if (m_bOpen) Close();
}

int CBlueSerialCom::Open(std::string portName, std::uint32_t baudRate,
                         std::uint32_t readTimeoutMs) {
  if (!OpenPort(std::move(portName))) return 0;
  // MAXDWORD with no total: a read returns at once with what the driver holds.
  const bool onLoop = readTimeoutMs == 0;
  // m_bOpen is set only once both setups succeed; a port that opens but refuses its settings is
  // closed again below. The waiting form passes the time-out as the per-byte multiplier: each read
  // asks for one byte, so 50 gives 1 x 50 + 0 = 50 ms.
  if (SetupLine(baudRate, 8, 0, NOPARITY, ONESTOPBIT) &&
      (onLoop ? SetupTimeouts(MAXDWORD, 0, 0, 0, WRITE_WAIT_MS)
              : SetupTimeouts(0, readTimeoutMs, 0, 0, 0))) {
    m_bOpen = 1;
    return 1;
  }
  ClosePort();
  return 0;
}

int CBlueSerialCom::OpenPort(std::string portName) {
  m_hComm = api_.CreateFile("//./" + portName);
  return m_hComm == INVALID_PORT_HANDLE ? 0 : 1;
}

int CBlueSerialCom::SetupLine(std::uint32_t baudRate, std::uint8_t dataBits,
                              std::uint32_t parityCheck, std::uint8_t parity,
                              std::uint8_t stopBits) {
  // The current settings are read first so that fields not assigned here keep the driver's values.
  m_bLastResult = api_.GetCommState(m_hComm, m_dcb);
  if (!m_bLastResult) return 0;
  m_dcb.BaudRate = baudRate;
  m_dcb.ByteSize = dataBits;
  m_dcb.Parity = parity;
  m_dcb.StopBits = stopBits;
  m_dcb.fBinary = true;
  m_dcb.fParity = (parityCheck & 1u) != 0;
  m_dcb.fOutxCtsFlow = false;
  m_dcb.fOutxDsrFlow = false;
  m_dcb.fDtrControl = DTR_CONTROL_ENABLE;
  m_dcb.fDsrSensitivity = false;
  m_dcb.fOutX = false;
  m_dcb.fInX = false;
  m_dcb.fNull = false;
  m_dcb.fRtsControl = RTS_CONTROL_DISABLE;
  m_dcb.fAbortOnError = true;
  m_bLastResult = api_.SetCommState(m_hComm, m_dcb);
  return m_bLastResult ? 1 : 0;
}

int CBlueSerialCom::SetupTimeouts(std::uint32_t readInterval, std::uint32_t readMultiplier,
                                  std::uint32_t readConstant, std::uint32_t writeMultiplier,
                                  std::uint32_t writeConstant) {
  m_bLastResult = api_.GetCommTimeouts(m_hComm, m_timeouts);
  if (!m_bLastResult) return 0;
  m_timeouts.ReadIntervalTimeout = readInterval;
  m_timeouts.ReadTotalTimeoutMultiplier = readMultiplier;
  m_timeouts.ReadTotalTimeoutConstant = readConstant;
  m_timeouts.WriteTotalTimeoutMultiplier = writeMultiplier;
  m_timeouts.WriteTotalTimeoutConstant = writeConstant;
  m_bLastResult = api_.SetCommTimeouts(m_hComm, m_timeouts);
  return m_bLastResult ? 1 : 0;
}

bool CBlueSerialCom::WriteBytes(const std::uint8_t* bytes, std::uint32_t count) {
  // Stops at the first byte not written; those before it have already gone out.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!WriteByte(bytes[i])) return false;
    api_.Sleep(WRITE_PAUSE_MS);
  }
  return true;
}

int CBlueSerialCom::WriteByte(std::uint8_t byte) {
  return WriteNow(byte) == WriteOutcome::Written ? 1 : 0;
}

WriteOutcome CBlueSerialCom::WriteNow(std::uint8_t byte) {
  m_dwWritten = 0;
  // A channel that is not open reaches no port: fail like a write error.
  if (m_hComm == INVALID_PORT_HANDLE) return WriteOutcome::Failed;
  if (!api_.WriteFile(m_hComm, byte, m_dwWritten)) return WriteOutcome::Failed;
  // A write time-out that ran out: the byte was not sent, and the port is still there.
  return m_dwWritten == 1 ? WriteOutcome::Written : WriteOutcome::NotTaken;
}

int CBlueSerialCom::ReadByte(std::uint8_t* byte) {
  *byte = 0;
  if (m_hComm == INVALID_PORT_HANDLE) return 0;
  std::uint8_t got = 0;
  std::uint32_t count = 0;
  // Only a failed read sets readFailed_. A read that brought no byte also returns 0 but leaves the
  // flag alone, so ReadFrame's caller can tell a broken port from silence.
  if (!api_.ReadFile(m_hComm, got, count)) {
    readFailed_ = true;
    return 0;
  }
  if (count != 1) return 0;
  ++bytesTaken_;
  lastTaken_ = got;
  *byte = got;
  return 1;
}

int CBlueSerialCom::TakeHeldByte(std::uint8_t* byte) {
  // A held byte was counted in bytesTaken_ by the frame that read it, so it is not counted again.
  if (!hasHeldByte_) return ReadByte(byte);
  hasHeldByte_ = false;
  *byte = heldByte_;
  return 1;
}

FrameResult CBlueSerialCom::ReadFrame(std::uint8_t* buffer, std::uint32_t maximum,
                                      std::uint8_t terminator, std::uint8_t cutTerminator,
                                      std::uint8_t filterLf) {
  std::uint8_t count = 0;
  bool endedOnTerminator = false;
  readFailed_ = false;
  bytesTaken_ = 0;
  std::uint8_t byte = 0;
  while (TakeHeldByte(&byte)) {
    // The terminator is tested before the limit and the filter: with maximum 3, three bytes and
    // then the terminator make a complete frame, and a line feed can itself be the terminator.
    if (byte == terminator) {
      endedOnTerminator = true;
      break;
    }
    if (count >= maximum) {
      hasHeldByte_ = true;
      heldByte_ = byte;
      break;
    }
    if (filterLf && byte == 0x0A) continue;
    buffer[count++] = byte;
  }
  // The kept terminator and the closing zero come on top of maximum: with maximum 20 the buffer
  // needs 22 bytes. When nothing was stored the buffer stays untouched, even if a lone cut
  // terminator returns FRAME_COMPLETE.
  if (endedOnTerminator && !cutTerminator) buffer[count++] = terminator;
  if (count > 0) buffer[count] = 0;
  if (endedOnTerminator) return FRAME_COMPLETE;
  return count == 0 ? FRAME_NOTHING : FRAME_PARTIAL;
}

bool CBlueSerialCom::WatchInput(std::function<void()> ready) {
  if (m_hComm == INVALID_PORT_HANDLE) return false;
  return api_.WatchInput(m_hComm, std::move(ready));
}

void CBlueSerialCom::Close() {
  ClosePort();
  m_bOpen = 0;
  // A byte held back from the last frame belongs to the link that is now gone.
  hasHeldByte_ = false;
}

bool CBlueSerialCom::ClosePort() {
  if (m_hComm == INVALID_PORT_HANDLE) return false;
  bool closed = api_.CloseHandle(m_hComm);
  // The handle is forgotten even when closing fails, so a second close returns false without
  // reaching the platform.
  m_hComm = INVALID_PORT_HANDLE;
  return closed;
}

}  // namespace tolvane
