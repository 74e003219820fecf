// A barcode typed through the emitter over a simulated port: what the tests of each keyboard
// output need around TypeBarcode. Suffix {ENTER} once; the feedback byte goes to the port.
#pragma once

#include <string>

#include "common/scanner_settings.h"
#include "keys/keystroke_emitter.h"
#include "platform/sim/sim_serial.h"
#include "serial/blue_serial_com.h"

namespace tolvane {

struct BarcodeTypist {
  BarcodeTypist() : line(clock), com(line) {
    line.Appear("COM5");
    com.Open("COM5", 9600, 100);
    settings.termi1 = "{ENTER}";
    settings.times1 = 1;
    settings.termi2 = "{NONE}";
  }

  // The gate's answer: closed when the barcode was dropped.
  TypingGate Type(KeyboardApi& keyboard, const std::string& barcode) {
    Hkl hkl = 0;
    return TypeBarcode(barcode.c_str(), settings, keyboard, com, hkl);
  }

  sim::VirtualClock clock;
  sim::SimSerial line;
  CBlueSerialCom com;
  ScannerSettings settings;
};

}  // namespace tolvane
