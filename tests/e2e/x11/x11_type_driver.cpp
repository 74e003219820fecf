// Types barcodes through the X11 keyboard back-end on the program's one typing path (pauses,
// gate and slices on a loop): each argument (then each stdin line with --stdin, typed as it
// arrives) is one barcode, followed by the suffix keys.
//   --termi2=NAME     second suffix key (the first is {ENTER})
//   --one-barcode     the stdin lines are one barcode, joined by CR (throughput runs: one
//                     pair of pauses, then nothing but keys)
//   --mark            print "MARK <monotonic ns>" when each barcode's keys start (after the
//                     pause before it)
//   --control-keys=all  type every control byte as its chord, as before the guard
//   --utf8            send the barcodes as the UTF-8 the shell gives, as a 2D scanner does
//                     (by default they are turned into Windows-1252 first)
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "platform/x11/x11_keyboard.h"
#include "platform/xkb/xkb_layout.h"
#include "support/type_one.h"

namespace {

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Forwards to the real back-end; marks the start of each barcode's keys.
class Probe : public tolvane::KeyboardApi {
 public:
  Probe(tolvane::KeyboardApi& real, bool mark) : real_(real), mark_(mark) {}
  tolvane::Hkl GetKeyboardLayout() override { return real_.GetKeyboardLayout(); }
  std::uint16_t VkKeyScanEx(unsigned char ch, tolvane::Hkl hkl) override {
    return real_.VkKeyScanEx(ch, hkl);
  }
  void KeyEvent(std::uint8_t vk, bool up) override { real_.KeyEvent(vk, up); }
  bool TypeCharByOtherMeans(unsigned char ch) override { return real_.TypeCharByOtherMeans(ch); }
  std::uint16_t VkKeyScanUnicode(char32_t ch, tolvane::Hkl hkl) override {
    return real_.VkKeyScanUnicode(ch, hkl);
  }
  bool TypeUnicodeByOtherMeans(char32_t ch) override { return real_.TypeUnicodeByOtherMeans(ch); }
  tolvane::TypingGate BeginTyping() override {
    if (mark_) {
      std::printf("MARK %lld\n", NowNs());
      std::fflush(stdout);
    }
    return real_.BeginTyping();
  }
  void EndTyping() override { real_.EndTyping(); }
  void DeliverQueued() override { real_.DeliverQueued(); }
  void ReleasePressed() override { real_.ReleasePressed(); }

 private:
  tolvane::KeyboardApi& real_;
  bool mark_;
};

// The program types single-byte Windows-1252 text; the shell hands us UTF-8.
std::string Utf8ToCp1252(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + k < in.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    }
    i += static_cast<std::size_t>(len);
    for (int b = 1; b < 256; ++b) {
      if (tolvane::XkbLayout::Cp1252ToUnicode(static_cast<unsigned char>(b)) == cp) {
        out.push_back(static_cast<char>(b));
        break;
      }
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  tolvane::ScannerSettings settings;
  settings.feedback = 0;
  settings.termi1 = "{ENTER}";
  settings.times1 = 1;
  settings.termi2 = "{NONE}";
  bool joined = false, mark = false, fromStdin = false, utf8 = false;
  std::vector<std::string> barcodes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--termi2=", 0) == 0) {
      settings.termi2 = arg.substr(9);
    } else if (arg == "--control-keys=all") {
      settings.controlKeys = tolvane::ControlKeys::All;
    } else if (arg == "--one-barcode") {
      joined = true;
    } else if (arg == "--mark") {
      mark = true;
    } else if (arg == "--stdin") {
      fromStdin = true;
    } else if (arg == "--utf8") {
      utf8 = true;
    } else {
      barcodes.push_back(arg);
    }
  }
  std::string error;
  auto keyboard = tolvane::MakeX11Keyboard(&error);
  if (!keyboard) {
    std::fprintf(stderr, "x11_type_driver: %s\n", error.c_str());
    return 2;
  }
  Probe probe(*keyboard, mark);
  const auto type = [&](const std::string& text) {
    const std::string barcode = utf8 ? text : Utf8ToCp1252(text);
    tolvane::testing::TypeOneReal(barcode.c_str(), settings, probe, nullptr);
  };
  for (const auto& arg : barcodes) type(arg);
  if (joined) {
    std::string all;
    for (std::string line; std::getline(std::cin, line);) all += (all.empty() ? "" : "\r") + line;
    type(all);
    return 0;
  }
  // Lines are typed as they come, so one back-end lives through changes made meanwhile.
  for (std::string line; fromStdin && std::getline(std::cin, line);) type(line);
  return 0;
}
