// The virtual-keyboard output typing whole barcodes into a server that reads them as a
// compositor would: what arrives is the text, so a wrong key code, a modifier not announced
// or a keymap left behind shows as a wrong character.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_vk_compositor.h"
#include "keys/keystroke_emitter.h"
#include "platform/sim/sim_serial.h"
#include "platform/wayland/wayland_vk_keyboard.h"
#include "serial/blue_serial_com.h"
#include "support/barcode_typist.h"

namespace tolvane {
namespace {

using testing::FakeVkCompositor;

// Wayland sockets live in XDG_RUNTIME_DIR; a test run by root from CI may have none.
class RuntimeDir : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* dir = getenv("XDG_RUNTIME_DIR");
    if (dir && *dir && std::filesystem::is_directory(dir)) return;
    char path[] = "/tmp/tolvane-xdg-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    made_ = path;
    setenv("XDG_RUNTIME_DIR", path, 1);
  }
  void TearDown() override {
    if (!made_.empty()) std::filesystem::remove_all(made_);
  }

 private:
  std::string made_;
};
const auto* const kRuntimeDir = ::testing::AddGlobalTestEnvironment(new RuntimeDir);

// The compositor's text once it has read as much as `expected`, or whatever it had when time
// ran out.
std::string TextWhenSettled(FakeVkCompositor& compositor, const std::string& expected) {
  compositor.WaitFor([&] { return compositor.Text().size() >= expected.size(); });
  return compositor.Text();
}

// Serves this thread's GLib default main context, as the program's loop does, until `done` or
// five seconds.
bool LoopUntil(const std::function<bool()>& done) {
  const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

// Presses `count` keys a..z over and over, as one barcode, straight through the output.
std::string PressMany(KeyboardApi& keyboard, int count) {
  std::string sent;
  const Hkl hkl = keyboard.GetKeyboardLayout();
  keyboard.BeginTyping();
  for (int i = 0; i < count; ++i) {
    const unsigned char ch = static_cast<unsigned char>('a' + i % 26);
    const auto vk = static_cast<std::uint8_t>(keyboard.VkKeyScanEx(ch, hkl) & 0xFF);
    keyboard.KeyEvent(vk, false);
    keyboard.KeyEvent(vk, true);
    sent += static_cast<char>(ch);
  }
  keyboard.EndTyping();
  return sent;
}

struct Typist {
  std::vector<std::string> reports;
  std::unique_ptr<KeyboardApi> keyboard;
  std::string error;

  Typist(const FakeVkCompositor& compositor, const std::string& layout,
         std::uint32_t settleMs = 0) {
    WaylandVkOptions options;
    options.display = compositor.SocketName();
    options.settleMs = settleMs;
    options.say = [this](const std::string& line) { reports.push_back(line); };
    keyboard = MakeWaylandVkKeyboard(layout, options, &error);
  }
};

class Barcodes : public ::testing::Test, protected OutputTypist {};

struct TypingCase {
  const char* layout;
  const char* barcode;  // Windows-1252 bytes, as the scanner sends them
  const char* typed;    // UTF-8, as the window shows it
  const char* why;
};

TEST_F(Barcodes, TypeWhatTheLayoutMeans) {
  const TypingCase cases[] = {
      {"us", "Ab1-x@y", "Ab1-x@y\n", "Shift announced to the compositor"},
      {"de", "Ab1-x@y", "Ab1-x@y\n", "y/z swapped, @ on AltGr"},
      {"de", "zy@\xE4\xF6\xFC\xDF\x80", "zy@äöüß€\n", "umlauts, sharp s, euro on AltGr"},
      {"fr", "aqzw1&", "aqzw1&\n", "AZERTY letters, digit on Shift"},
      {"de", "\xE0\xE9", "àé\n", "characters de lacks, through keymaps made for them"},
      {"us",
       "a\xE4"
       "b\xE4\xE4"
       "c",
       "aäbääc\n", "the user's keymap back between them"},
  };
  for (const auto& c : cases) {
    FakeVkCompositor compositor;
    Typist typist(compositor, c.layout);
    ASSERT_TRUE(typist.keyboard) << typist.error;
    Type(*typist.keyboard, c.barcode);
    EXPECT_EQ(TextWhenSettled(compositor, c.typed), c.typed) << c.layout << ": " << c.why;
  }
}

TEST_F(Barcodes, UserKeymapIsBackWhenTheBarcodeEnds) {
  // A real keyboard that shares the device's keymap must type the user's layout right after.
  FakeVkCompositor compositor;
  Typist typist(compositor, "de");
  ASSERT_TRUE(typist.keyboard) << typist.error;
  Type(*typist.keyboard, "x\xE0");
  settings.termi1 = "{NONE}";
  Type(*typist.keyboard, "\xE9");  // the last character is off the layout, no suffix after it
  TextWhenSettled(compositor, "xà\né");
  EXPECT_EQ(compositor.Text(), "xà\né");
  EXPECT_EQ(compositor.TypeWithCurrentKeymap(21), "z") << "KEY_Y on de";
}

TEST(WaylandVk, UnicodeCharacters) {
  FakeVkCompositor compositor;
  Typist typist(compositor, "de");
  ASSERT_TRUE(typist.keyboard) << typist.error;
  KeyboardApi& keyboard = *typist.keyboard;
  const Hkl hkl = keyboard.GetKeyboardLayout();
  // On the layout: the same answer as the Windows-1252 byte; off it: no key.
  EXPECT_EQ(keyboard.VkKeyScanUnicode(U'€', hkl), keyboard.VkKeyScanEx(0x80, hkl));
  EXPECT_EQ(keyboard.VkKeyScanUnicode(U'ä', hkl), keyboard.VkKeyScanEx(0xE4, hkl));
  EXPECT_EQ(keyboard.VkKeyScanUnicode(U'☃', hkl), VKS_NO_KEY);
  keyboard.BeginTyping();
  EXPECT_TRUE(keyboard.TypeUnicodeByOtherMeans(U'☃'));
  EXPECT_TRUE(keyboard.TypeUnicodeByOtherMeans(U'Ж'));
  EXPECT_FALSE(keyboard.TypeUnicodeByOtherMeans(0xD800)) << "a lone surrogate has no keysym";
  keyboard.EndTyping();
  EXPECT_EQ(TextWhenSettled(compositor, "☃Ж"), "☃Ж");
}

TEST(WaylandVk, KeysSentJustBeforeTheEndArrive) {
  // A compositor drops what it had not read from a client that hung up: closing must wait
  // until the last keys were taken.
  FakeVkCompositor compositor;
  std::string expected;
  {
    Typist typist(compositor, "us");
    ASSERT_TRUE(typist.keyboard) << typist.error;
    expected = PressMany(*typist.keyboard, 2000);
  }
  EXPECT_EQ(TextWhenSettled(compositor, expected), expected);
}

TEST(WaylandVk, RefusedStarts) {
  FakeVkCompositor withoutManager(false);
  Typist noManager(withoutManager, "us");
  EXPECT_FALSE(noManager.keyboard);
  EXPECT_NE(noManager.error.find("offers no virtual keyboard"), std::string::npos)
      << noManager.error;

  WaylandVkOptions options;
  options.display = "tolvane-no-such-compositor";
  std::string error;
  EXPECT_FALSE(MakeWaylandVkKeyboard("us", options, &error));
  EXPECT_NE(error.find("'tolvane-no-such-compositor'"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

  EXPECT_FALSE(MakeWaylandVkKeyboard("no-such-layout", options, &error));
  EXPECT_NE(error.find("no-such-layout"), std::string::npos) << error;
}

TEST_F(Barcodes, CompositorGoneMidBarcodeThenBack) {
  FakeVkCompositor compositor;
  Typist typist(compositor, "us");
  ASSERT_TRUE(typist.keyboard) << typist.error;
  KeyboardApi& keyboard = *typist.keyboard;
  const Hkl hkl = keyboard.GetKeyboardLayout();
  auto press = [&](unsigned char ch) {
    const auto vk = static_cast<std::uint8_t>(keyboard.VkKeyScanEx(ch, hkl) & 0xFF);
    keyboard.KeyEvent(vk, false);
    keyboard.KeyEvent(vk, true);
  };

  keyboard.BeginTyping();
  press('1');
  press('2');
  compositor.WaitFor([&] { return compositor.Text() == "12"; });
  compositor.DropClients();
  for (unsigned char ch : std::string("345")) press(ch);
  keyboard.EndTyping();
  // The same socket serves again, as a restarted compositor would: the next barcode goes
  // there whole, and the cut one is not finished.
  Type(keyboard, "678");
  EXPECT_EQ(TextWhenSettled(compositor, "12678\n"), "12678\n");
  ASSERT_EQ(typist.reports.size(), 3u);
  // The kernel keeps the first 15 characters of a program's name: this test's, serving here.
  EXPECT_NE(typist.reports[0].find("typing through the virtual keyboard of wayland_vk_test on"),
            std::string::npos)
      << typist.reports[0];
  EXPECT_NE(typist.reports[1].find("2 characters of the barcode being typed went out"),
            std::string::npos)
      << typist.reports[1];
  EXPECT_NE(typist.reports[2].find("again"), std::string::npos) << typist.reports[2];
}

// A compositor that went away while the session was locked (and came back on the same socket)
// is connected to again when the session can take keys, and the engine hears of it.
TEST_F(Barcodes, ComesBackWhenTheSessionCanTakeKeys) {
  FakeVkCompositor compositor;
  Typist typist(compositor, "us");
  ASSERT_TRUE(typist.keyboard) << typist.error;
  KeyboardApi& keyboard = *typist.keyboard;
  int told = 0;
  keyboard.SetGateListener([&told] { ++told; });
  compositor.DropClients();
  keyboard.OnSessionChanged(SessionBlock::Locked);
  EXPECT_EQ(told, 0) << "nothing is tried while the session is locked";
  // The hang-up reaches us a moment after the compositor dropped us.
  for (int i = 0; i < 200 && told == 0; ++i) {
    keyboard.OnSessionChanged(SessionBlock::None);
    if (told == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(keyboard.TypingAllowed().open);
  ASSERT_FALSE(typist.reports.empty());
  EXPECT_NE(typist.reports.back().find("again"), std::string::npos) << typist.reports.back();
  Type(keyboard, "9");
  EXPECT_EQ(TextWhenSettled(compositor, "9\n"), "9\n");
}

// A new device is not waited for: a barcode that comes while it settles is refused with the
// reason, and the gate's listener hears on the loop when keys may go.
TEST_F(Barcodes, ABarcodeBeforeTheDeviceSettledIsRefusedNotWaitedFor) {
  FakeVkCompositor compositor;
  Typist typist(compositor, "us", 300);
  ASSERT_TRUE(typist.keyboard) << typist.error;
  KeyboardApi& keyboard = *typist.keyboard;
  int told = 0;
  keyboard.SetGateListener([&told] { ++told; });
  const TypingGate early = Type(keyboard, "early");
  EXPECT_FALSE(early.open);
  EXPECT_NE(early.reason.find("not ready for keys yet"), std::string::npos) << early.reason;
  EXPECT_EQ(keyboard.TypingAllowed().reason, early.reason);
  EXPECT_TRUE(LoopUntil([&] { return told > 0; }));
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(keyboard.TypingAllowed().open);
  EXPECT_TRUE(Type(keyboard, "late").open);
  EXPECT_EQ(TextWhenSettled(compositor, "late\n"), "late\n") << "nothing of the refused one";
}

// A compositor that stops reading for a while: the output never waits for it; the keys wait in
// order and go when the loop sees room, and barcodes that follow queue behind them.
TEST_F(Barcodes, ACompositorThatReadsLateGetsEveryKeyInOrder) {
  FakeVkCompositor compositor;
  Typist typist(compositor, "us");
  ASSERT_TRUE(typist.keyboard) << typist.error;
  KeyboardApi& keyboard = *typist.keyboard;
  compositor.PauseReading(true);
  // Enough to fill the socket many times over.
  std::string expected = PressMany(keyboard, 3000);
  EXPECT_TRUE(keyboard.TypingAllowed().open);
  EXPECT_TRUE(Type(keyboard, "Then1").open);
  expected += "Then1\n";
  compositor.PauseReading(false);
  EXPECT_TRUE(LoopUntil([&] { return compositor.Text().size() >= expected.size(); }));
  EXPECT_EQ(compositor.Text(), expected);
  EXPECT_EQ(typist.reports.size(), 1u) << typist.reports.back();
}

// One that takes nothing for 2 s is gone: said once, the gate closed with its listener told,
// and a compositor that reads again is connected to at the next barcode.
TEST_F(Barcodes, ACompositorThatTakesNothingFor2sIsLost) {
  FakeVkCompositor compositor;
  Typist typist(compositor, "us");
  ASSERT_TRUE(typist.keyboard) << typist.error;
  KeyboardApi& keyboard = *typist.keyboard;
  int told = 0;
  keyboard.SetGateListener([&told] { ++told; });
  compositor.PauseReading(true);
  PressMany(keyboard, 3000);
  EXPECT_TRUE(LoopUntil([&] { return told > 0; }));
  EXPECT_FALSE(keyboard.TypingAllowed().open);
  ASSERT_EQ(typist.reports.size(), 2u);
  EXPECT_NE(typist.reports[1].find("it took no input for 2 s"), std::string::npos)
      << typist.reports[1];
  compositor.PauseReading(false);
  EXPECT_TRUE(Type(keyboard, "Back9").open);
  compositor.WaitFor([&] { return compositor.Text().find("Back9\n") != std::string::npos; });
  EXPECT_NE(compositor.Text().find("Back9\n"), std::string::npos);
}

}  // namespace
}  // namespace tolvane
