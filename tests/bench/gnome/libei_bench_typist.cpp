// Types the lines of standard input as one barcode (joined by CR, then Enter) through the libei
// keyboard on an EIS connection already granted (the descriptor FD, inherited), on the wedge's
// typing path: what is measured is the keys. Prints the wall-clock
// times (ns since the epoch) at which the first key went out, after the keyboard's own wait for
// a fresh seat, and at which the last had been sent.
// LAYOUT "desktop" asks the desktop's active input source, as the wedge does.
// Usage: libei_bench_typist LAYOUT FD < lines
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "platform/desktop_layout.h"
#include "platform/libei/libei_keyboard.h"
#include "support/barcode_typist.h"
#include "support/first_key_clock.h"
#include "support/ready_libei_keyboard.h"

using namespace tolvane;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: libei_bench_typist LAYOUT FD < lines\n";
    return 2;
  }
  const std::string layout = argv[1];
  int fd = std::atoi(argv[2]);
  // The one connection the portal granted: a lost one is not asked for again.
  EisConnector connector = [&fd](std::string* error) {
    const int once = fd;
    fd = -1;
    if (once < 0) *error = "the granted EIS connection is gone";
    return once;
  };
  LibeiOptions options;
  std::shared_ptr<DesktopLayoutSource> desktop;
  if (layout == "desktop") desktop = MakeDesktopLayoutSource();
  options.activeLayout = [layout, desktop] {
    if (!desktop) return layout;
    const XkbNames names = desktop->Current().names;
    return names.variant.empty() ? names.layout : names.layout + ":" + names.variant;
  };
  options.say = [](const std::string& line) { std::cerr << "libei: " << line << "\n"; };
  std::string error;
  auto keyboard = MakeReadyLibeiKeyboard(connector, options, &error);
  if (!keyboard) {
    std::cerr << "libei_bench_typist: " << error << "\n";
    return 1;
  }
  FirstKeyClock typist(*keyboard);
  // Enter after each; the feedback byte goes to a simulated port, and is off.
  OutputTypist barcodes;
  barcodes.settings.feedback = 0;
  std::string text;
  // One barcode, the lines joined by CR (typed as Enter): one pause before, then only keys.
  std::string all;
  while (std::getline(std::cin, text)) all += (all.empty() ? "" : "\r") + text;
  barcodes.Type(typist, all);
  const auto end = std::chrono::system_clock::now();
  const auto ns = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  std::cout << ns(typist.start) << " " << ns(end) << std::endl;
  // The wedge keeps its connection: closing it at once would cut keys still on their way.
  for (int i = 0; i < 300; ++i) {
    keyboard->GetKeyboardLayout();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
