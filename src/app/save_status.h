// What the user is told when the settings cannot be saved: which file and the system's reason.
// The settings in force stay in force; only the next start would lose them.
#pragma once

#include <cstddef>
#include <string>

#include "platform/os_error.h"

namespace tolvane {

struct SaveFailure {
  std::string path;  // empty when there is no folder for the settings at all
  OsError reason;
  // The file is there but could not be read whole at start: nothing is saved over it for the
  // rest of the run, and `reason` says why it could not be read.
  bool unreadable = false;

  // A retry that fails the same way is no news.
  bool SameAs(const SaveFailure& other) const {
    return path == other.path && unreadable == other.unreadable &&
           reason.kind == other.reason.kind && reason.code == other.reason.code &&
           reason.text == other.reason.text;
  }
};

// One line for standard error: "settings not saved to PATH: REASON (...)", or for a file that
// could not be read, "settings not read from PATH: REASON; ...".
std::string SaveFailureLine(const SaveFailure& failure);
// The line once saving works again.
std::string SaveRecoveredLine(const std::string& path);
// The notification: a title and a text with the file, the reason and what it means.
std::string SaveFailureTitle(const SaveFailure& failure);
std::string SaveFailureText(const SaveFailure& failure);
// The tray tip with the failure in it: "Tolvane", the failure, then the rest of `tip` (a tip
// from StatusTip, or empty), cut at a character boundary to maxBytes.
std::string TipWithSaveFailure(const std::string& tip, const SaveFailure& failure,
                               std::size_t maxBytes);

}  // namespace tolvane
