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

namespace {

using namespace tolvane;

// Passes everything on but the pauses, and notes when the first barcode's keys begin.
class NoPauses : public KeyboardApi {
 public:
  explicit NoPauses(KeyboardApi& inner) : inner_(inner) {}
  Hkl GetKeyboardLayout() override { return inner_.GetKeyboardLayout(); }
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl l) override { return inner_.VkKeyScanEx(ch, l); }
  void KeyEvent(std::uint8_t vk, bool up) override { inner_.KeyEvent(vk, up); }
  bool TypeCharByOtherMeans(unsigned char ch) override { return inner_.TypeCharByOtherMeans(ch); }
  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl l) override {
    return inner_.VkKeyScanUnicode(ch, l);
  }
  bool TypeUnicodeByOtherMeans(char32_t ch) override { return inner_.TypeUnicodeByOtherMeans(ch); }
  void Sleep(std::uint32_t) override {}
  void BeginTyping() override {
    inner_.BeginTyping();
    if (start_.time_since_epoch().count() == 0) start_ = std::chrono::system_clock::now();
  }
  void EndTyping() override { inner_.EndTyping(); }
  std::chrono::system_clock::time_point start_{};

 private:
  KeyboardApi& inner_;
};

}  // namespace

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
  NoPauses typist(*keyboard);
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
  std::cout << std::chrono::duration_cast<std::chrono::nanoseconds>(
                   typist.start_.time_since_epoch())
                   .count()
            << "\n";
  return 0;
}
