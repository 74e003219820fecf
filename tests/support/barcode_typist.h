// A barcode typed through the one typing path over a simulated port, in real time: what the
// tests of each keyboard output need. Suffix {ENTER} once; the feedback byte goes to the port.
#pragma once

#include <string>

#include "common/scanner_settings.h"
#include "platform/sim/sim_serial.h"
#include "serial/blue_serial_com.h"
#include "support/type_one.h"

namespace tolvane {

struct OutputTypist {
  OutputTypist() : line(clock), com(line) {
    line.Appear("COM5");
    com.Open("COM5", 9600, 100);
    settings.termi1 = "{ENTER}";
    settings.times1 = 1;
    settings.termi2 = "{NONE}";
  }

  // The gate's answer: closed when the barcode was dropped.
  TypingGate Type(KeyboardApi& keyboard, const std::string& barcode) {
    return testing::TypeOneReal(barcode.c_str(), settings, keyboard, &com);
  }

  sim::VirtualClock clock;
  sim::SimSerial line;
  CBlueSerialCom com;
  ScannerSettings settings;
};

}  // namespace tolvane
