// Stands in for the user's own keyboard in the compositor tests: a second virtual keyboard
// with the user's layout that types its argument, then Enter. Usage: vk_standin LAYOUT TEXT
#include <iostream>
#include <string>

#include "keys/keystroke_emitter.h"
#include "platform/sim/sim_serial.h"
#include "platform/wayland/wayland_vk_keyboard.h"
#include "serial/blue_serial_com.h"

int main(int argc, char** argv) {
  using namespace tolvane;
  if (argc != 3) {
    std::cerr << "usage: vk_standin LAYOUT TEXT\n";
    return 2;
  }
  std::string error;
  auto keyboard = MakeWaylandVkKeyboard(argv[1], WaylandVkOptions{}, &error);
  if (!keyboard) {
    std::cerr << "vk_standin: " << error << "\n";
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
  TypeBarcode(argv[2], settings, *keyboard, com, hkl);
  return 0;
}
