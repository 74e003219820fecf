#include "supervisor/connection_status.h"

namespace tolvane {
namespace {

std::string PortName(const ConnectionStatus& s) {
  std::string name = "COM" + std::to_string(s.port);
  if (!s.device.empty()) name += " (" + s.device + ")";
  return name;
}

std::string WhatHappens(const ConnectionStatus& s) {
  const std::string why = s.reason.text.empty() ? std::string() : ": " + s.reason.text;
  switch (s.state) {
    case LinkState::NoPort:
      return "no port selected";
    case LinkState::Waiting:
      return "waiting for COM" + std::to_string(s.port);
    case LinkState::Refused:
      return PortName(s) + " cannot be opened" + why;
    case LinkState::Connected:
      return "connected to " + PortName(s);
    case LinkState::Lost:
      return "lost the link to " + PortName(s) + why;
  }
  return {};
}

// Length of the UTF-8 sequence starting at text[i], or 0 when none starts there.
std::size_t SequenceLength(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t n = 0;
  unsigned min = 0;
  unsigned value = 0;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, min = 0x80, value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, min = 0x800, value = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, min = 0x10000, value = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if (value < min || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  return n;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = SequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

std::string StatusLine(const ConnectionStatus& status) {
  std::string line = WhatHappens(status);
  if (status.state == LinkState::Refused && !status.fix.empty()) line += ". " + status.fix + ".";
  return ValidUtf8(line);
}

std::string StatusTip(const ConnectionStatus& status, std::size_t maxBytes) {
  const std::string tip = ValidUtf8("Tolvane\n" + WhatHappens(status));
  if (tip.size() <= maxBytes) return tip;
  // Cut before a continuation byte never splits a character.
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(tip[cut]) & 0xC0) == 0x80) --cut;
  return tip.substr(0, cut);
}

bool IsFixable(const ConnectionStatus& status) {
  return status.state == LinkState::Refused && (status.reason.kind == OsErrorKind::AccessDenied ||
                                                status.reason.kind == OsErrorKind::Busy);
}

}  // namespace tolvane
