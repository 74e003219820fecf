/*
 * Groups successive drops into runs with one reason in force at a time: drops for a, a, then b say
 * the first line for a, then "2 barcodes were not typed (a)", then the first line for b.
 */
#include "supervisor/drop_reporter.h"

#include <utility>

namespace tolvane {

DropReporter::DropReporter(Say say) : say_(std::move(say)) {}

std::string DropReporter::FirstLine(const std::string& reason) {
  return "barcodes are not typed: " + reason;
}

std::string DropReporter::EndLine(const std::string& reason, int count, bool resumed) {
  return std::string(resumed ? "typing again; " : "") + std::to_string(count) +
         (count == 1 ? " barcode was" : " barcodes were") + " not typed (" + reason + ")";
}

void DropReporter::Dropped(const std::string& reason) {
  if (reason != reason_) {
    Close(false);
    reason_ = reason;
    if (say_) say_(FirstLine(reason_));
  }
  ++count_;
}

void DropReporter::Ended() {
  Close(true);
}

void DropReporter::Close(bool resumed) {
  if (reason_.empty()) return;
  const std::string line = EndLine(reason_, count_, resumed);
  // Cleared before say_ runs, so a listener that asks Dropping() already sees the run as over.
  reason_.clear();
  count_ = 0;
  if (say_) say_(line);
}

}  // namespace tolvane
