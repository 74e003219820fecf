/*
 * Turns a ConnectionStatus into the wording a host shows, keeping no state of its own. WhatHappens
 * picks the phrase by link state; StatusLine and StatusTip both build on it and pass the joined
 * text through ValidUtf8. IsFixable and NotificationTitle work from the status fields alone.
 */
#include "supervisor/connection_status.h"

#include "keys/utf8_decoder.h"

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
      return "waiting for COM" + std::to_string(s.port) + why;
    case LinkState::Connecting:
      // The reason text alone separates a first attempt from a retry after a failure.
      if (s.reason.text.empty()) return "connecting to " + PortName(s);
      return PortName(s) + " is not connected yet" + why;
    case LinkState::Refused:
      return PortName(s) + " cannot be opened" + why;
    case LinkState::Connected:
      return "connected to " + PortName(s);
    case LinkState::Lost:
      return "lost the link to " + PortName(s) + why;
  }
  return {};
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = DecodeUtf8At(text, i, &cp);
    // Stepping one byte keeps the loop moving and resumes decoding at the very next byte. One bad
    // byte grows to three, so the result can outgrow the reserve.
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
  if (!status.fix.empty() && status.state != LinkState::Connected) line += ". " + status.fix + ".";
  return ValidUtf8(line);
}

std::string StatusTip(const ConnectionStatus& status, std::size_t maxBytes) {
  // Repaired before measuring, since replacements lengthen the text and the cut below relies on
  // well-formed sequences.
  const std::string tip = ValidUtf8("Tolvane\n" + WhatHappens(status));
  if (tip.size() <= maxBytes) return tip;
  // Cut before a continuation byte never splits a character.
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(tip[cut]) & 0xC0) == 0x80) --cut;
  // With maxBytes 127 and a two-byte character at offsets 126 and 127, cut steps back to 126 and
  // the whole character goes.
  return tip.substr(0, cut);
}

bool IsFixable(const ConnectionStatus& status) {
  switch (status.state) {
    case LinkState::Refused:
      return status.reason.kind == OsErrorKind::AccessDenied ||
             status.reason.kind == OsErrorKind::Busy;
    case LinkState::Waiting:
    case LinkState::Connecting:
      // A back-end names the reason only when the user can do something about it.
      return !status.reason.text.empty() && !status.fix.empty();
    // NoPort, Connected and Lost end here, even when a lost link carries a reason.
    default:
      return false;
  }
}

std::string NotificationTitle(const ConnectionStatus& status) {
  const std::string port = "COM" + std::to_string(status.port);
  return status.state == LinkState::Refused ? port + " cannot be opened"
                                            : port + " is not connected";
}

}  // namespace tolvane
