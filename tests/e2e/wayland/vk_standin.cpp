// Stands in for the user's own keyboard in the compositor tests: a second virtual keyboard
// with the user's layout that types its argument, then Enter. Usage: vk_standin LAYOUT TEXT
#include <glib.h>

#include <iostream>
#include <string>

#include "platform/wayland/wayland_vk_keyboard.h"
#include "support/barcode_typist.h"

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
  // A new device takes no keys for a moment; the end of that is told on GLib's main context.
  while (!keyboard->TypingAllowed().open) g_main_context_iteration(nullptr, TRUE);
  // Enter after each; the feedback byte goes to a simulated port, and is off.
  OutputTypist barcodes;
  barcodes.settings.feedback = 0;
  barcodes.Type(*keyboard, argv[2]);
  return 0;
}
