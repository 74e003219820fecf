// What becomes of barcodes around the desktop's grant: dropped while the user has not
// answered and after a refusal, typed once allowed, handed to the next output when the
// portal fails, and never typed twice or late.
#include "platform/portal/portal_keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/recorder_keyboard.h"
#include "support/barcode_typist.h"

namespace tolvane {
namespace {

class FakeSession : public RemoteDesktopSession {
 public:
  explicit FakeSession(bool* closed) : closed_(closed) {}
  ~FakeSession() override { *closed_ = true; }
  PortalState State() const override { return state; }
  int ConnectToEis(std::string* /*error*/) override { return ++connections; }
  PortalState state = PortalState::Starting;
  int connections = 0;

 private:
  bool* closed_;
};

// A recorder the wrapper may own, while the test keeps reading it.
class SharedRecorder : public KeyboardApi {
 public:
  explicit SharedRecorder(sim::RecorderKeyboard& r) : r_(r) {}
  Hkl GetKeyboardLayout() override { return r_.GetKeyboardLayout(); }
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl l) override { return r_.VkKeyScanEx(ch, l); }
  void KeyEvent(std::uint8_t vk, bool up) override { r_.KeyEvent(vk, up); }
  bool TypeCharByOtherMeans(unsigned char ch) override { return r_.TypeCharByOtherMeans(ch); }
  void Sleep(std::uint32_t ms) override { r_.Sleep(ms); }

 private:
  sim::RecorderKeyboard& r_;
};

struct Rig {
  Rig() : granted(typist.clock), fallback(typist.clock) {}

  void Start(bool withFallback, bool grantOpens = true) {
    PortalKeyboardParts parts;
    parts.openGranted = [this, grantOpens](EisConnect connect, std::string* why) {
      ++opens;
      this->connect = connect;
      if (!grantOpens) {
        *why = "xkbcommon rejects the keymap the compositor sent";
        return std::unique_ptr<KeyboardApi>();
      }
      return std::unique_ptr<KeyboardApi>(std::make_unique<SharedRecorder>(granted));
    };
    if (withFallback) {
      parts.fallback = [this](std::string* line) {
        *line = "typing through uinput";
        return std::unique_ptr<KeyboardApi>(std::make_unique<SharedRecorder>(fallback));
      };
    }
    parts.notify = [this](const std::string& l) { notices.push_back(l); };
    std::string error;
    keyboard = MakePortalKeyboard(
        [this](std::function<void(PortalState, const std::string&)> c, std::string*) {
          changed = std::move(c);
          ++starts;
          sessionClosed = false;
          auto s = std::make_unique<FakeSession>(&sessionClosed);
          session = s.get();
          changed(PortalState::Starting, "");
          return std::unique_ptr<RemoteDesktopSession>(std::move(s));
        },
        std::move(parts), &error);
    ASSERT_TRUE(keyboard) << error;
  }

  void Say(PortalState state, const std::string& why = "") {
    session->state = state;
    changed(state, why);
  }
  // Each barcode the gate refused, with the reason.
  void Scan(const std::string& barcode) {
    const TypingGate gate = typist.Type(*keyboard, barcode);
    if (!gate.open) drops.push_back(gate.reason);
  }
  bool Noticed(const std::string& part) const {
    for (const auto& n : notices)
      if (n.find(part) != std::string::npos) return true;
    return false;
  }

  BarcodeTypist typist;
  sim::RecorderKeyboard granted;
  sim::RecorderKeyboard fallback;
  std::unique_ptr<KeyboardApi> keyboard;
  std::function<void(PortalState, const std::string&)> changed;
  FakeSession* session = nullptr;
  bool sessionClosed = false;
  int starts = 0;
  int opens = 0;
  EisConnect connect;
  std::vector<std::string> notices;
  std::vector<std::string> drops;
  int gateChanges = 0;
};

TEST(PortalKeyboard, DropsWhileTheDesktopAsksAndTypesOnceAllowed) {
  Rig rig;
  rig.Start(true);
  EXPECT_TRUE(rig.Noticed("allow Tolvane to type: answer the desktop's dialog"));
  rig.keyboard->SetGateListener([&rig] { ++rig.gateChanges; });
  rig.Scan("EARLY1");
  rig.Scan("EARLY2");
  ASSERT_EQ(rig.drops.size(), 2u);
  EXPECT_EQ(rig.drops[1], "allow Tolvane to type: answer the desktop's dialog");
  EXPECT_TRUE(rig.typist.line.Writes().empty()) << "no feedback for a dropped barcode";

  rig.Say(PortalState::Granted);
  EXPECT_TRUE(rig.Noticed("the desktop allowed Tolvane to type"));
  // The engine learns that the reason for dropping has ended.
  EXPECT_EQ(rig.gateChanges, 1);
  EXPECT_TRUE(rig.keyboard->TypingAllowed().open);
  rig.Scan("Ab1");
  // Only the barcode after the answer, and nothing through the fallback.
  EXPECT_EQ(rig.granted.TypedText(), "Ab1\r");
  EXPECT_TRUE(rig.fallback.Events().empty());
}

TEST(PortalKeyboard, ARefusalOrAnEndedSessionStopsTypingEverywhere) {
  for (PortalState end : {PortalState::Refused, PortalState::Ended}) {
    Rig rig;
    rig.Start(true);
    rig.Say(PortalState::Granted);
    rig.Scan("BEFORE");
    rig.Say(end, "the user cancelled");
    rig.Scan("AFTER");
    EXPECT_EQ(rig.granted.TypedText(), "BEFORE\r");
    // The user said no: not typed another way either.
    EXPECT_TRUE(rig.fallback.Events().empty());
    EXPECT_TRUE(rig.Noticed("until Tolvane is started again"));
    ASSERT_EQ(rig.drops.size(), 1u);
    EXPECT_NE(rig.drops.back().find("the user cancelled"), std::string::npos);
    // Asked once: the same session is never granted again behind the user's back.
    EXPECT_EQ(rig.opens, 1);
  }
}

TEST(PortalKeyboard, AFailedPortalHandsOverToTheNextOutputOnce) {
  Rig rig;
  rig.Start(true);
  rig.Scan("LOST");
  rig.Say(PortalState::Failed, "org.freedesktop.DBus.Error.Failed: no backend");
  rig.Scan("Xy");
  rig.Scan("Z");
  EXPECT_EQ(rig.fallback.TypedText(), "Xy\rZ\r");
  EXPECT_TRUE(rig.granted.Events().empty());
  EXPECT_TRUE(rig.Noticed("no backend"));
  EXPECT_TRUE(rig.Noticed("typing through uinput"));

  Rig alone;  // --output=libei: nothing to hand over to
  alone.Start(false);
  alone.Say(PortalState::Failed, "timed out");
  alone.Scan("NOWHERE");
  EXPECT_TRUE(alone.Noticed("nothing else to type with"));
  ASSERT_EQ(alone.drops.size(), 1u);
  EXPECT_NE(alone.drops.back().find("timed out"), std::string::npos);
}

TEST(PortalKeyboard, AGrantWhoseKeyboardFailsTypesNothingAndTriesAgainPerBarcode) {
  Rig rig;
  rig.Start(true, false);
  rig.Say(PortalState::Granted);
  rig.Scan("ONE");
  rig.Scan("TWO");
  EXPECT_TRUE(rig.fallback.Events().empty());
  EXPECT_TRUE(rig.Noticed("xkbcommon rejects"));
  EXPECT_EQ(rig.opens, 3);
  ASSERT_EQ(rig.drops.size(), 2u);
  EXPECT_NE(rig.drops.back().find("xkbcommon rejects"), std::string::npos);
}

// A session hands out one EIS connection: losing it renews the session with the kept grant,
// and the new session's keyboard types once the desktop answers.
TEST(PortalKeyboard, ALostConnectionRenewsTheSession) {
  Rig rig;
  rig.Start(true);
  rig.Say(PortalState::Granted);
  std::string why;
  EXPECT_EQ(rig.connect(&why), 1);
  EXPECT_EQ(rig.connect(&why), -1);  // lost: the barcode at hand is not typed
  EXPECT_NE(why.find("new session with the kept grant"), std::string::npos) << why;
  EXPECT_EQ(rig.starts, 2);
  rig.Say(PortalState::Granted);
  EXPECT_EQ(rig.opens, 2);
  EXPECT_EQ(rig.connect(&why), 1);  // the new session's own connection
  rig.Scan("NEW");
  EXPECT_EQ(rig.granted.TypedText(), "NEW\r");
}

TEST(PortalKeyboard, ClosesItsSessionWhenDestroyed) {
  Rig rig;
  rig.Start(true);
  rig.keyboard.reset();
  EXPECT_TRUE(rig.sessionClosed);
}

}  // namespace
}  // namespace tolvane
