// Types the lines of standard input as one barcode (joined by CR, then Enter) through the
// virtual keyboard on the wedge's typing path; what is measured is the keys. Prints the
// wall-clock time (ns since the epoch) at which the first key went out.
// Usage: vk_bench_typist LAYOUT < lines
#include <glib.h>

#include <chrono>
#include <iostream>
#include <string>

#include "platform/wayland/wayland_vk_keyboard.h"
#include "support/barcode_typist.h"
#include "support/first_key_clock.h"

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
  // A new device takes no keys for a moment; the end of that is told on GLib's main context.
  while (!keyboard->TypingAllowed().open) g_main_context_iteration(nullptr, TRUE);
  FirstKeyClock typist(*keyboard);
  // Enter after each; the feedback byte goes to a simulated port, and is off.
  OutputTypist barcodes;
  barcodes.settings.feedback = 0;
  std::string text;
  // One barcode, the lines joined by CR (typed as Enter): one pause before, then only keys.
  std::string all;
  while (std::getline(std::cin, text)) all += (all.empty() ? "" : "\r") + text;
  // The program's loop serves GLib's main context between its ticks, where the output hears
  // that a compositor slow to read has room again: so does this one.
  testing::RealTimers timers;
  testing::TypeOneOn(
      timers,
      [&](BarcodeTypist& t) {
        while (!t.Idle()) {
          timers.Run(t, testing::RealTimers::Clock::now() + std::chrono::milliseconds(1),
                     [&] { return t.Idle(); });
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
        }
      },
      all.c_str(), barcodes.settings, typist, &barcodes.com);
  std::cout << std::chrono::duration_cast<std::chrono::nanoseconds>(typist.start.time_since_epoch())
                   .count()
            << "\n";
  return 0;
}
