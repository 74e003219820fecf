// Types each line of standard input as a barcode (then Enter) through the virtual keyboard,
// the way the wedge does, but without the pauses around each barcode: what is measured is
// the keys. Prints the wall-clock time (ns since the epoch) at which the first key went out.
// Usage: vk_bench_typist LAYOUT < lines
#include <chrono>
#include <iostream>
#include <string>

#include "keys/keystroke_emitter.h"
#include "platform/sim/sim_serial.h"
#include "platform/wayland/wayland_vk_keyboard.h"
#include "serial/blue_serial_com.h"
#include "support/no_pauses_keyboard.h"

using namespace tolvane;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vk_bench_typist LAYOUT < lines\n";
    return 2;
  }
  std::string error;
  auto keyboard = MakeWaylandVkKeyboard(argv[1], WaylandVkOptions{}, &error);
  if (!keyboard) {
    std::cerr << "vk_bench_typist: " << error << "\n";
    return 1;
  }
  NoPausesKeyboard typist(*keyboard);
  sim::VirtualClock clock;
  sim::SimSerial line(clock);
  CBlueSerialCom com(line);
  ScannerSettings settings;
  settings.feedback = 0;
  settings.termi1 = "{ENTER}";
  settings.times1 = 1;
  settings.termi2 = "{NONE}";
  Hkl hkl = 0;
  std::string text;
  while (std::getline(std::cin, text)) TypeBarcode(text.c_str(), settings, typist, com, hkl);
  std::cout << std::chrono::duration_cast<std::chrono::nanoseconds>(typist.start.time_since_epoch())
                   .count()
            << "\n";
  return 0;
}
