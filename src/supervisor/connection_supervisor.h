// The timer work of the main dialog: connect when the selected port exists, keep the link
// alive, read frames when the port has bytes (or at the receive tick where the platform cannot
// say), gather a barcode across reads and hand it to the typist. Nothing here waits: reads
// take what the driver holds, writes go through the SerialWriter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/ids.h"
#include "common/scanner_settings.h"
#include "platform/timer_api.h"
#include "serial/blue_serial_com.h"
#include "serial/serial_writer.h"
#include "supervisor/connection_status.h"

namespace tolvane {

// Longest barcode the supervisor gathers and types whole. Two-dimensional codes reach a few
// thousand characters (QR: 7,089 digits at most), so this holds every real symbol. A line
// that goes on past it without a terminator is not sending barcodes the way the settings
// say (wrong terminator, wrong speed, noise): the whole overlong run is dropped up to and
// including its terminator, never typed in pieces, and memory stays bounded.
inline constexpr std::size_t MAX_BARCODE_CHARS = 8192;
// One ReadFrame call stores at most this many data bytes (plus terminator and NUL).
inline constexpr std::uint32_t FRAME_MAX_DATA = 254;
inline constexpr std::size_t FRAME_BUF_SIZE = 256;

class ConnectionSupervisor {
 public:
  struct Hooks {
    // The port list's selected index (-1 when nothing is selected).
    std::function<int()> selectedPort;
    // Takes one completed barcode (NUL-terminated) to be typed.
    std::function<void(const char* text)> typeBarcode;
    // The auto-hide tick's work.
    std::function<void()> hide;
    // Told once of each change of the connection status, and of the first one.
    std::function<void(const ConnectionStatus&)> statusChanged;
    // False while the typist holds as many barcodes as it takes: the port is then not read,
    // and what the scanner sends waits in the driver.
    std::function<bool()> mayRead = {};
    // True while a barcode's keys are under way: a link lost on a write closes after them.
    std::function<bool()> typing = {};
    // Told when the link closed (a barcode being typed from it is cut).
    std::function<void()> disconnected = {};
    // Told of bytes that waited for their terminator too long and were dropped, with why.
    std::function<void(const std::string& reason)> partialDropped = {};
    // Told whenever the silence ends what was gathered or skipped (tests account for it).
    std::function<void()> gatheringExpired = {};
  };

  ConnectionSupervisor(CBlueSerialCom& serial, SerialWriter& writer, TimerApi& timers,
                       const ScannerSettings& settings, Hooks hooks);
  ConnectionSupervisor(const ConnectionSupervisor&) = delete;
  ConnectionSupervisor& operator=(const ConnectionSupervisor&) = delete;

  void OnTimer(unsigned id);
  // The writer lost the link (a write failed, or the far end took nothing before the
  // deadline): closed now, or after the keys of the barcode being typed.
  void WriteFailed(OsError why);
  // The keys of a barcode are done: a link lost meanwhile closes now.
  void KeysDone();
  // The typist has room again: reading goes on.
  void Room();

  // The text gathered so far (for tests and diagnostics).
  const char* GatheredText() const;
  std::size_t GatheredLength() const { return m_barcodeLen; }
  // True when nothing is gathered, nothing is being skipped and both buffers are all zero.
  bool BuffersClear() const;
  // True while the rest of an overlong run is being dropped up to its terminator.
  bool SkippingOverlong() const { return m_skipping; }
  // The status last reported.
  const ConnectionStatus& Status() const { return m_status; }

 private:
  void OnPortWatch();
  void OnReceive();
  void OnPartialExpired();
  // Asks the platform to call OnReceive when the port has bytes; false where it cannot.
  void Watch(bool on);
  void Disconnect();
  void LoseLink(OsError why);
  // Reports `next` unless the user would see no difference. Names the device and asks for
  // the fix only then, since both may cost more than a tick should.
  void Report(ConnectionStatus next);
  // The status of a tick that found port n absent with nothing open.
  ConnectionStatus Absent(int n) const;
  static std::string PortPath(int n);
  // Appends the text of m_frameBuf to the gathered barcode. False when the barcode has grown
  // past MAX_BARCODE_CHARS (it is then dropped).
  bool AppendFrame();
  void ClearFrame();
  void ClearBarcode();

  CBlueSerialCom& m_serial;
  SerialWriter& m_writer;
  TimerApi& m_timers;
  const ScannerSettings& m_settings;
  Hooks m_hooks;

  std::uint8_t m_frameBuf[FRAME_BUF_SIZE] = {};
  char m_barcodeBuf[MAX_BARCODE_CHARS + 1] = {};
  std::size_t m_barcodeLen = 0;
  bool m_skipping = false;
  bool m_watching = false;
  bool m_paused = false;  // the typist is full: the port is not read
  bool m_partialTimer = false;
  std::uint8_t m_lastByte = 0;  // the last byte read, filtered or not
  bool m_lossPending = false;
  OsError m_loss;  // why, while the link waits for a barcode's keys before it closes

  ConnectionStatus m_status;
  bool m_statusReported = false;
  int m_openPort = 0;  // the port the channel was opened on
  // The choice last told to the platform.
  int m_chosenPort = 0;
  bool m_choiceTold = false;
};

}  // namespace tolvane
