// What the wedge sends back to the scanner, shown to a person one byte a line, and counted.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::scanner {

inline constexpr std::uint8_t kKeepAliveByte = 't';
inline constexpr std::uint8_t kFeedbackByte = 'F';

class EchoLog {
 public:
  // The line that shows one received byte: "< t", "< F", "< \x00".
  std::string Record(std::uint8_t byte);

  std::uint64_t keepAlives() const { return m_keepAlives; }
  std::uint64_t feedbacks() const { return m_feedbacks; }
  std::uint64_t others() const { return m_others; }

  std::string Summary(std::uint64_t barcodesSent, std::uint64_t bytesSent) const;

 private:
  std::uint64_t m_keepAlives = 0;
  std::uint64_t m_feedbacks = 0;
  std::uint64_t m_others = 0;
};

}  // namespace tolvane::scanner
