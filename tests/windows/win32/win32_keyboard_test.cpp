// The Windows keyboard back-end on a fake system: exactly which events reach it, under which
// layout, what a refused SendInput does to the barcode and to the keys held down.
#include "platform/win32/win32_keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_win32_system.h"
#include "keys/keystroke_emitter.h"
#include "platform/sim/sim_timers.h"
#include "platform/win32/win32_error.h"
#include "support/type_one.h"

namespace tolvane {
namespace {

using fake::sys;
using Events = std::vector<std::string>;

class Win32KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }

  // Types one barcode (suffix Return) on `keyboard`; what reached the system since the last
  // call.
  Events Type(const char* text) {
    sys.events.clear();
    sim::VirtualClock clock;
    sim::SimTimers timers(clock);
    ScannerSettings settings;
    settings.feedback = 0;
    gate = testing::TypeOneVirtual(timers, text, settings, keyboard, nullptr);
    return sys.events;
  }

  Win32Keyboard keyboard{fake::Calls()};
  TypingGate gate;
};

TEST_F(Win32KeyboardTest, LayoutIsTheForegroundWindowsElseTheProgramsOwn) {
  EXPECT_EQ(keyboard.GetKeyboardLayout(), reinterpret_cast<Hkl>(fake::kOwnLayout));
  sys.Front(77, {});
  EXPECT_EQ(keyboard.GetKeyboardLayout(), reinterpret_cast<Hkl>(fake::kOtherLayout));
  // A window whose thread cannot be had (gone meanwhile) falls back to the own thread.
  sys.foregroundThread = 0;
  EXPECT_EQ(keyboard.GetKeyboardLayout(), reinterpret_cast<Hkl>(fake::kOwnLayout));
}

TEST_F(Win32KeyboardTest, CapsLockIsSetAsideForTheBarcodeOnly) {
  struct Case {
    const char* name;
    bool capsOn;
    Events events;
  };
  const Events ab = {"key A0 down", "key 41 down", "key 41 up",   "key A0 up",
                     "key 42 down", "key 42 up",   "key 0D down", "key 0D up"};
  Events withCaps = {"key 14 down", "key 14 up"};
  withCaps.insert(withCaps.end(), ab.begin(), ab.end());
  withCaps.insert(withCaps.end(), {"key 14 down", "key 14 up"});
  const Case cases[] = {{"caps off", false, ab}, {"caps on", true, withCaps}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    sys.capsOn = c.capsOn;
    // The pauses around the barcode are the loop's timers: only keys reach the system.
    EXPECT_EQ(Type("Ab"), c.events);
    EXPECT_EQ(sys.capsOn, c.capsOn);
  }
}

TEST_F(Win32KeyboardTest, CharacterWithoutKeyIsTypedAsUnicodeNeverWithAllModifiers) {
  // The byte is read in the system's ANSI code page; é is U+00E9 in every Latin one.
  const char text[] = {'b', static_cast<char>(0xE9), 'b', 0};
  wchar_t unit = 0;
  ASSERT_EQ(::MultiByteToWideChar(CP_ACP, 0, &text[1], 1, &unit, 1), 1);
  const std::string code = fake::Byte(unit >> 8) + fake::Byte(unit);
  EXPECT_EQ(Type(text), (Events{"key 42 down", "key 42 up", "unicode " + code + " down",
                                "unicode " + code + " up", "key 42 down", "key 42 up",
                                "key 0D down", "key 0D up"}));
}

// The data separators go as Unicode events, which arrive as WM_CHAR alone: never Control with
// a key, which a program would take as a shortcut. The other control bytes are not sent.
TEST_F(Win32KeyboardTest, SeparatorsAreUnicodeEventsOtherControlBytesAreLeftOut) {
  EXPECT_TRUE(keyboard.TypesSeparatorsAsCharacters());
  EXPECT_EQ(Type("a\x1D"
                 "b\x16"),
            (Events{"key 41 down", "key 41 up", "unicode 001D down", "unicode 001D up",
                    "key 42 down", "key 42 up", "key 0D down", "key 0D up"}));
  // The fake system's layout has letters only: the envelope's marks go as Unicode too.
  EXPECT_EQ(Type("[)>\x1E\x1C\x1E\x04"),
            (Events{"unicode 005B down", "unicode 005B up", "unicode 0029 down", "unicode 0029 up",
                    "unicode 003E down", "unicode 003E up", "unicode 001E down", "unicode 001E up",
                    "unicode 001C down", "unicode 001C up", "unicode 001E down", "unicode 001E up",
                    "unicode 0004 down", "unicode 0004 up", "key 0D down", "key 0D up"}));
}

TEST_F(Win32KeyboardTest, Utf8BarcodeGoesThroughTheWideLookupElseAsUnicodeUnits) {
  sys.Front(77, {});
  // "Üü東😀": two characters of the de layout's keys, one no key makes, and one past U+FFFF
  // that goes as its surrogate pair.
  EXPECT_EQ(
      Type("\xC3\x9C\xC3\xBC\xE6\x9D\xB1\xF0\x9F\x98\x80"),
      (Events{"key A0 down", "key BA down", "key BA up", "key A0 up", "key BA down", "key BA up",
              "unicode 6771 down", "unicode 6771 up", "unicode D83D down", "unicode D83D up",
              "unicode DE00 down", "unicode DE00 up", "key 0D down", "key 0D up"}));
}

// SendInput inserting fewer events than given: the barcode stops there, every key it holds
// comes up, and the barcode counts as not typed with the reason. A release the system refuses
// as well is made before the next barcode.
TEST_F(Win32KeyboardTest, RefusedKeysCutTheBarcodeAndReleaseWhatIsHeld) {
  const std::string accessDenied =
      "Windows refused Tolvane's keys (SendInput: " + Win32ErrorText(ERROR_ACCESS_DENIED) + ")";
  const std::string noReason =
      "Windows refused Tolvane's keys without a reason (a window that runs as administrator "
      "takes no keys from programs that do not; Tolvane types there only when IT starts "
      "Tolvane as administrator on purpose)";
  struct Case {
    const char* name;
    const char* text;
    bool capsOn;
    int budget;  // events inserted before the refusal
    DWORD error;
    Events events;
    std::string reason;  // why the barcode counts as not typed
  };
  const Case cases[] = {
      {"shift held when the letter is refused",
       "xAb",
       false,
       3,
       ERROR_ACCESS_DENIED,
       {"key 58 down", "key 58 up", "key A0 down", "key A0 up"},
       accessDenied},
      {"no error: a window of a higher level took the focus",
       "xAb",
       false,
       3,
       0,
       {"key 58 down", "key 58 up", "key A0 down", "key A0 up"},
       noReason},
      {"the letter refused after its press: it comes up too",
       "xAb",
       false,
       4,
       0,
       {"key 58 down", "key 58 up", "key A0 down", "key 41 down", "key 41 up", "key A0 up"},
       noReason},
      {"the second half of a surrogate pair",
       "\xF0\x9F\x98\x80",
       false,
       1,
       0,
       {"unicode D83D down", "unicode D83D up"},
       noReason},
      {"the suffix key",
       "x",
       false,
       2,
       ERROR_ACCESS_DENIED,
       {"key 58 down", "key 58 up"},
       accessDenied},
      {"caps lock set aside, then a refusal: it is given back",
       "xAb",
       true,
       4,
       ERROR_ACCESS_DENIED,
       {"key 14 down", "key 14 up", "key 58 down", "key 58 up", "key 14 down", "key 14 up"},
       accessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    keyboard.ReleasePressed();
    sys.capsOn = c.capsOn;
    sys.insertBudget = c.budget;
    sys.refusalError = c.error;
    sys.refusalPasses = true;  // what follows the cut is the release
    Type(c.text);
    EXPECT_EQ(sys.events, c.events);
    EXPECT_EQ(gate.open, c.reason.empty());
    EXPECT_EQ(gate.reason, c.reason);
    EXPECT_EQ(sys.capsOn, c.capsOn);
  }
}

TEST_F(Win32KeyboardTest, AReleaseRefusedTooIsMadeBeforeTheNextBarcode) {
  // Shift goes down, the letter and everything after it are refused.
  sys.insertBudget = 1;
  EXPECT_EQ(Type("A"), (Events{"key A0 down"}));
  EXPECT_FALSE(gate.open);
  sys.insertBudget = -1;
  EXPECT_EQ(Type("b"),
            (Events{"key A0 up", "key 42 down", "key 42 up", "key 0D down", "key 0D up"}));
  EXPECT_TRUE(gate.open);
}

TEST_F(Win32KeyboardTest, CapsLockRefusedDropsTheBarcodeBeforeItsFirstKey) {
  sys.capsOn = true;
  sys.insertBudget = 0;
  sys.refusalError = ERROR_ACCESS_DENIED;
  EXPECT_EQ(Type("Ab"), Events{});
  EXPECT_FALSE(gate.open);
  EXPECT_NE(gate.reason.find("SendInput"), std::string::npos) << gate.reason;
  EXPECT_TRUE(sys.capsOn);
}

}  // namespace
}  // namespace tolvane
