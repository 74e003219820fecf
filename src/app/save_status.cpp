/*
 * Turns a SaveFailure into the wording for standard error, the notification and the tray tip. The
 * failure texts choose between two cases: a settings file that could not be read at start and is
 * left alone, and a save that failed. The functions keep no state and build each text from their
 * arguments.
 */
#include "app/save_status.h"

#include "supervisor/connection_status.h"

namespace tolvane {

namespace {

constexpr const char* kTipHead = "Tolvane";

std::string Reason(const SaveFailure& failure) {
  return failure.reason.text.empty() ? std::string("unknown reason") : failure.reason.text;
}

// Empty without a path, so that the line reads "settings not saved: ..." with no dangling "to".
std::string Where(const SaveFailure& failure) {
  return failure.path.empty() ? std::string() : " to " + failure.path;
}

}  // namespace

std::string SaveFailureLine(const SaveFailure& failure) {
  if (failure.unreadable) {
    return ValidUtf8("settings not read from " + failure.path + ": " + Reason(failure) +
                     "; the defaults apply and the file is left as it is: changes are not saved "
                     "until it is mended or removed");
  }
  return ValidUtf8("settings not saved" + Where(failure) + ": " + Reason(failure) +
                   "; the settings in force hold until Tolvane ends");
}

std::string SaveRecoveredLine(const std::string& path) {
  return ValidUtf8("settings saved again to " + path);
}

std::string SaveFailureTitle(const SaveFailure& failure) {
  return failure.unreadable ? "Settings file cannot be read" : "Settings cannot be saved";
}

std::string SaveFailureText(const SaveFailure& failure) {
  if (failure.unreadable) {
    return ValidUtf8(failure.path + ": " + Reason(failure) +
                     ". Tolvane runs on the defaults and leaves the file as it is; changes are "
                     "not saved until the file is mended or removed.");
  }
  const std::string file = failure.path.empty() ? std::string("No settings file") : failure.path;
  return ValidUtf8(file + ": " + Reason(failure) +
                   ". The settings in force hold until Tolvane ends; the next start would lose "
                   "the changes.");
}

std::string TipWithSaveFailure(const std::string& tip, const SaveFailure& failure,
                               std::size_t maxBytes) {
  // The failure goes first: of everything in the tip it is what a cut must not lose.
  std::string out =
      std::string(kTipHead) +
      (failure.unreadable ? "\nsettings file unreadable, not saved: " : "\nsettings not saved: ") +
      Reason(failure);
  const std::string head = std::string(kTipHead) + "\n";
  // The tip's own "Tolvane" line is dropped, as the text already starts with one. A tip that is
  // empty or begins otherwise adds nothing.
  if (tip.compare(0, head.size(), head) == 0) out += "\n" + tip.substr(head.size());
  // Done before the size check, so that maxBytes applies to the text as returned.
  out = ValidUtf8(out);
  if (out.size() <= maxBytes) return out;
  // out[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut moves back,
  // so a split character goes whole: with maxBytes 10 and a two-byte character at bytes 9 and 10,
  // the cut ends at 9.
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  return out.substr(0, cut);
}

}  // namespace tolvane
