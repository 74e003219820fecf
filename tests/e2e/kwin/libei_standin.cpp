// Types through the libei keyboard on an EIS connection handed to it by descriptor, each text
// as one barcode ended by Enter: the KDE rig's stand-in for the program while its portal
// wiring is not there, and a check of the rig apart from the program.
// Usage: libei_standin FD LAYOUT TEXT...
#include <cstdlib>
#include <iostream>
#include <string>

#include "keys/keystroke_emitter.h"
#include "platform/libei/libei_keyboard.h"
#include "platform/sim/sim_serial.h"
#include "serial/blue_serial_com.h"

int main(int argc, char** argv) {
  using namespace tolvane;
  if (argc < 4) {
    std::cerr << "usage: libei_standin FD LAYOUT TEXT...\n";
    return 2;
  }
  int fd = std::atoi(argv[1]);
  const std::string layout = argv[2];
  // The one descriptor serves the first connection; a second one is a fault of the rig.
  EisConnector connector = [&fd](std::string* error) {
    const int given = fd;
    fd = -1;
    if (given < 0) *error = "the stand-in has one EIS connection only";
    return given;
  };
  LibeiOptions options;
  options.activeLayout = [layout] { return layout; };
  options.report = [](const std::string& line) { std::cerr << "libei_standin: " << line << "\n"; };
  std::string error;
  auto keyboard = MakeLibeiKeyboard(connector, options, &error);
  if (!keyboard) {
    std::cerr << "libei_standin: " << error << "\n";
    return 1;
  }
  // The emitter wants a serial channel for its feedback byte; feedback is off here.
  sim::VirtualClock clock;
  sim::SimSerial line(clock);
  CBlueSerialCom com(line);
  ScannerSettings settings;
  settings.feedback = 0;
  settings.termi1 = "{ENTER}";
  settings.times1 = 1;
  settings.termi2 = "{NONE}";
  Hkl hkl = 0;
  for (int i = 3; i < argc; ++i) TypeBarcode(argv[i], settings, *keyboard, com, hkl);
  return 0;
}
