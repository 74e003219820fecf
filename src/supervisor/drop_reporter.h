#include "common/say.h"
// Counts the barcodes that were not typed, by reason. The user hears of the first drop of each
// reason at once and of the count when that reason ends, not of every barcode.
#pragma once

#include <functional>
#include <string>

namespace tolvane {

class DropReporter {
 public:
  explicit DropReporter(Say say);

  // A barcode was not typed, for `reason`.
  void Dropped(const std::string& reason);
  // Barcodes can be typed again: the reason in force, if any, has ended.
  void Ended();

  bool Dropping() const { return !reason_.empty(); }
  const std::string& Reason() const { return reason_; }
  int Count() const { return count_; }

  // The lines said at the first drop of a reason and at its end.
  static std::string FirstLine(const std::string& reason);
  // resumed: typing works again (else another reason took over).
  static std::string EndLine(const std::string& reason, int count, bool resumed);

 private:
  void Close(bool resumed);

  Say say_;
  std::string reason_;
  int count_ = 0;
};

}  // namespace tolvane
