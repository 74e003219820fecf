// Types each line of standard input as a barcode (then Enter) through the virtual keyboard,
// the way the wedge does, but without the pauses around each barcode: what is measured is
// the keys. Prints the wall-clock time (ns since the epoch) at which the first key went out.
// Usage: vk_bench_typist LAYOUT < lines
#include <chrono>
#include <iostream>
#include <string>

#include "platform/wayland/wayland_vk_keyboard.h"
#include "support/barcode_typist.h"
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
  // Enter after each; the feedback byte goes to a simulated port, and is off.
  BarcodeTypist barcodes;
  barcodes.settings.feedback = 0;
  std::string text;
  while (std::getline(std::cin, text)) barcodes.Type(typist, text);
  std::cout << std::chrono::duration_cast<std::chrono::nanoseconds>(typist.start.time_since_epoch())
                   .count()
            << "\n";
  return 0;
}
