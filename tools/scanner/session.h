// The simulator's run: sends the barcodes on their schedule and shows what comes back, until
// the input ends, a signal arrives or the wedge never connects.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "echo_log.h"
#include "options.h"

namespace tolvane::scanner {

inline constexpr int kExitDone = 0;
inline constexpr int kExitIoError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoConnection = 3;

class ScannerSession {
 public:
  // barcodes: already decoded; used instead of stdin when options.barcodes is not empty.
  ScannerSession(const ScannerOptions& options, int masterFd, int signalFd,
                 std::deque<std::string> barcodes);

  int Run();
  std::string Summary() const { return m_echo.Summary(m_barcodesSent, m_bytesSent); }

 private:
  void Say(const std::string& line) const;
  void ProbeSlave();
  bool ReadFromWedge();
  void ReadInput();
  void QueueLine(std::string line);
  bool SendDueBytes(std::int64_t now, bool& blocked);

  const ScannerOptions& m_options;
  int m_master;
  int m_signalFd;
  int m_inputFd;
  std::deque<std::string> m_pending;
  std::string m_partialLine;
  bool m_inputDone;
  bool m_maySend;
  bool m_slaveOpen = false;

  // The barcode on the line now.
  bool m_sending = false;
  std::string m_text;
  std::size_t m_next = 0;
  std::int64_t m_baseNs = 0;
  std::int64_t m_lineFreeNs = 0;
  std::deque<std::pair<std::uint8_t, std::int64_t>> m_bytes;

  EchoLog m_echo;
  std::uint64_t m_barcodesSent = 0;
  std::uint64_t m_bytesSent = 0;
};

}  // namespace tolvane::scanner
