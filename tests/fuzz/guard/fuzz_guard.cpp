// Arbitrary barcodes and settings through the shaping, the guard and the emitter on the
// recorder, on an output that types the data separators as characters and on one that cannot.
// Unless [CONTROLKEYS] is 1, the only Control chords are GS's (where it has no character) and a
// kept line feed's Control+Return, and no other control character is typed by other means. The
// user's rules and template come from plain pieces with key names and random finds: a named key
// is pressed only when the user named it, whatever the barcode holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "keys/barcode_guard.h"
#include "keys/keystroke_emitter.h"
#include "platform/sim/recorder_keyboard.h"

namespace {

using namespace tolvane;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "guard broken: %s\n", what);
    std::abort();
  }
}

bool IsControl(char32_t c, bool unicode) {
  return c < 0x20 || c == 0x7F || (unicode && c >= 0x80 && c <= 0x9F);
}

void CheckKeys(const sim::RecorderKeyboard& keyboard, bool separatorsAsCharacters) {
  bool control = false;
  for (const sim::KeyRecord& e : keyboard.Events()) {
    if (e.code == VK_LCONTROL && (e.kind == sim::KeyRecord::Down || e.kind == sim::KeyRecord::Up)) {
      control = e.kind == sim::KeyRecord::Down;
      continue;
    }
    if (e.kind == sim::KeyRecord::Down && control) {
      const bool lineFeed = e.code == 0x0D;
      const bool groupSeparator = e.code == 0xDD && !separatorsAsCharacters;
      Require(lineFeed || groupSeparator, "a Control chord other than GS's or a line feed's");
    }
    if (e.kind == sim::KeyRecord::Char && e.code < 0x20) {
      Require(separatorsAsCharacters && IsDataSeparator(e.code),
              "a control byte other than a separator typed as a character");
    }
    if (e.kind == sim::KeyRecord::Char) Require(e.code != 0x7F, "DEL typed as a character");
    if (e.kind == sim::KeyRecord::Unicode) {
      Require(!IsControl(e.code, true), "a control character of a UTF-8 barcode typed");
    }
  }
}

// Rules and templates a user could write; their own bytes are printable, so any chord comes
// from the barcode.
constexpr const char* kRules[] = {
    "\\x1D => {TAB}", "\\x1D => |",       "^]C1 =>",    "A => {F2}", "{ => x",
    "\\x0C => L",     "\\x04 => {ENTER}", "]Q3 x => y", "$ => z",    "0$ => {F5}",
};
constexpr const char* kTemplates[] = {
    "", "{DATA}", "{F2}ID-{DATA}", "{AIM}{DATA}{TAB}", "{DATE}{DATA}{TIME}", "x{DATA}{DATA}",
};

// A rule whose find is random bytes, written as escapes.
std::string RandomRule(FuzzedDataProvider& in) {
  std::string rule;
  const std::string find = in.ConsumeRandomLengthString(4);
  for (unsigned char c : find) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    rule += hex;
  }
  return rule + " => " + (in.ConsumeBool() ? "{TAB}" : "-");
}

bool NamesKey(const Shaping& shaping, const char* name) {
  if (shaping.templateText.find(name) != std::string::npos) return true;
  for (const std::string& rule : shaping.replace) {
    if (rule.find(name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  ScannerSettings settings;
  settings.termi1 = "{NONE}";
  settings.barterm = in.ConsumeIntegral<std::uint8_t>();
  settings.cutterm = in.ConsumeBool();
  settings.controlKeys = in.ConsumeBool() ? ControlKeys::All : ControlKeys::Guard;
  const Utf8Mode utf8 = in.ConsumeBool() ? Utf8Mode::Off : Utf8Mode::Auto;
  const bool separatorsAsCharacters = in.ConsumeBool();
  settings.shaping.stripAim = in.ConsumeBool();
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    settings.shaping.replace.push_back(in.ConsumeBool() ? RandomRule(in)
                                                        : in.PickValueInArray(kRules));
  }
  settings.shaping.templateText = in.PickValueInArray(kTemplates);
  std::string text = in.ConsumeRemainingBytesAsString();
  // What reaches the emitter is a C string of at most a frame.
  text = text.substr(0, std::min(text.find('\0'), std::size_t{254}));

  sim::VirtualClock clock;
  sim::RecorderKeyboard keyboard{clock};
  keyboard.SetCanTypeOtherwise(true);
  keyboard.SetTypesSeparatorsAsCharacters(separatorsAsCharacters);
  BarcodeKeys keys(text.c_str(), settings, keyboard.GetKeyboardLayout(), utf8,
                   separatorsAsCharacters, LocalTime{2026, 12, 18, 9, 5, 7});
  // The shaped text decides the decoding: C1 characters count as control characters.
  const bool unicode = true;
  const std::vector<char32_t>& leftOut = keys.LeftOut();
  Require(std::is_sorted(leftOut.begin(), leftOut.end()), "left-out set out of order");
  Require(std::adjacent_find(leftOut.begin(), leftOut.end()) == leftOut.end(),
          "left-out set with a repeat");
  for (char32_t c : leftOut) Require(IsControl(c, unicode), "a character left out that is none");
  while (!keys.Done()) keys.Step(keyboard);
  Require(!keyboard.AnyKeyDown(), "a key left down");
  for (const sim::KeyRecord& e : keyboard.Events()) {
    if (e.kind != sim::KeyRecord::Down) continue;
    if (e.code == 0x71) Require(NamesKey(settings.shaping, "{F2}"), "F2 that no one named");
    if (e.code == 0x74) Require(NamesKey(settings.shaping, "{F5}"), "F5 that no one named");
  }
  if (settings.controlKeys == ControlKeys::Guard) {
    CheckKeys(keyboard, separatorsAsCharacters);
  } else {
    Require(leftOut.empty(), "something left out with [CONTROLKEYS] 1");
  }
  if (!leftOut.empty()) Require(!LeftOutLine(leftOut).empty(), "no line for what was left out");
  return 0;
}
