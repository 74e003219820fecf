/*
 * Sorts each received byte into one of three counters and renders it as a printable line. The
 * total in Summary is the sum of those counters, so it cannot disagree with its parts.
 */
#include "echo_log.h"

#include <string_view>

#include "text.h"

namespace tolvane::scanner {

std::string EchoLog::Record(std::uint8_t byte) {
  if (byte == kKeepAliveByte) {
    ++m_keepAlives;
  } else if (byte == kFeedbackByte) {
    ++m_feedbacks;
  } else {
    ++m_others;
  }
  const char c = static_cast<char>(byte);
  // The explicit length of 1 keeps a zero byte visible instead of letting it end the text.
  return "< " + ShowBytes(std::string_view(&c, 1));
}

std::string EchoLog::Summary(std::uint64_t barcodesSent, std::uint64_t bytesSent) const {
  const std::uint64_t received = m_keepAlives + m_feedbacks + m_others;
  return "= sent " + std::to_string(barcodesSent) + " barcodes (" + std::to_string(bytesSent) +
         " bytes); received " + std::to_string(received) +
         " bytes: " + std::to_string(m_keepAlives) + " keep-alive, " + std::to_string(m_feedbacks) +
         " feedback, " + std::to_string(m_others) + " other";
}

}  // namespace tolvane::scanner
