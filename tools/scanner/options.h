// Command line of tolvane-scanner.
#pragma once

#include <string>
#include <vector>

namespace tolvane::scanner {

inline constexpr int kNoTerminator = -1;

struct ScannerOptions {
  std::string configDir;  // empty: the folder the program itself would use
  int port = 5;
  int terminator = 13;  // kNoTerminator: send the barcode bare
  unsigned baud = 9600;
  int splitAt = 0;  // 0: no pause inside a barcode
  unsigned gapMs = 0;
  unsigned delayMs = 0;
  bool waitConnect = false;
  unsigned waitConnectSeconds = 0;  // 0: wait as long as it takes
  unsigned lingerMs = 1000;
  bool stay = false;
  bool quiet = false;
  bool escapes = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> barcodes;  // empty: read them from stdin, one per line
};

struct ParsedOptions {
  bool ok = false;
  std::string error;
  ScannerOptions options;
};

// args excludes the program name.
ParsedOptions ParseScannerOptions(const std::vector<std::string>& args);

const char* ScannerHelpText();

}  // namespace tolvane::scanner
