// What becomes of barcodes around the desktop's grant: dropped while the user has not
// answered and after a refusal, typed once allowed, handed to the next output when the
// portal fails at the start, made again with the kept grant after the desktop ended it, and
// never typed twice or late.
#include "platform/portal/portal_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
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
  // A real descriptor, since the keyboard closes one it does not hand on.
  void ConnectToEis(std::function<void(int, const std::string&)> done) override {
    ++connections;
    if (!eisError.empty()) return done(-1, eisError);
    done(open("/dev/null", O_RDONLY | O_CLOEXEC), "");
  }
  PortalState state = PortalState::Preparing;
  int connections = 0;
  std::string eisError;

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

 private:
  sim::RecorderKeyboard& r_;
};

// The keyboard's timers, ticked by the test: no time passes unless it says so.
class FakeTimer : public TimerApi {
 public:
  FakeTimer(TimerSink& sink, std::vector<std::uint32_t>* started)
      : sink_(sink), started_(started) {}
  bool SetTimer(unsigned id, unsigned periodMs) override {
    started_->push_back(periodMs);
    pending_ = id;
    return true;
  }
  bool KillTimer(unsigned id) override {
    if (pending_ != id) return false;
    pending_.reset();
    return true;
  }
  bool Pending() const { return pending_.has_value(); }
  // One tick of the running timer, if any.
  void Fire() {
    if (pending_) sink_.OnTimer(*pending_);
  }

 private:
  TimerSink& sink_;
  std::vector<std::uint32_t>* started_;
  std::optional<unsigned> pending_;
};

class FakeSessionState : public SessionStateApi {
 public:
  SessionBlock Current() const override { return now; }
  void SetListener(std::function<void(SessionBlock)>) override {}
  SessionBlock now = SessionBlock::None;
};

struct Rig {
  Rig() : granted(typist.clock), fallback(typist.clock) {}

  // Null keyboard with startError set.
  void Start(bool withFallback, bool grantOpens = true) {
    PortalKeyboardParts parts;
    parts.openGranted = [this, grantOpens](
                            EisConnect connect, std::function<void(const std::string&)> l,
                            std::function<void(const std::string&)> r, std::string* why) {
      ++opens;
      this->connect = connect;
      lost = std::move(l);
      ready = std::move(r);
      std::string e;
      const int fd = connect(&e);
      if (fd >= 0) close(fd);
      if (!grantOpens) {
        *why = "xkbcommon rejects the keymap the compositor sent";
        return std::unique_ptr<KeyboardApi>();
      }
      // A keyboard that is ready at once says so before it is handed over.
      if (readyAtOnce) ready("");
      return std::unique_ptr<KeyboardApi>(std::make_unique<SharedRecorder>(granted));
    };
    if (withFallback) {
      parts.fallback = [this](std::string* line) {
        *line = "typing through uinput";
        return std::unique_ptr<KeyboardApi>(std::make_unique<SharedRecorder>(fallback));
      };
    }
    parts.say = [this](const std::string& l) { notices.push_back(l); };
    parts.compositorThere = [this](std::string* why) {
      if (!compositorThere) *why = "Connection refused";
      return compositorThere;
    };
    parts.makeTimers = [this](TimerSink& sink) {
      auto t = std::make_unique<FakeTimer>(sink, &delays);
      timer = t.get();
      return std::unique_ptr<TimerApi>(std::move(t));
    };
    keyboard = MakePortalKeyboard(
        [this](PortalSessionEvents events, bool wait, std::string* error, bool* turnedDown) {
          ++starts;
          waits.push_back(wait);
          if (!nextError.empty()) {
            *error = nextError;
            *turnedDown = nextTurnedDown;
            return std::unique_ptr<RemoteDesktopSession>();
          }
          changed = std::move(events.changed);
          portalBack = std::move(events.portalBack);
          sessionClosed = false;
          auto s = std::make_unique<FakeSession>(&sessionClosed);
          session = s.get();
          return std::unique_ptr<RemoteDesktopSession>(std::move(s));
        },
        std::move(parts), &state, &error);
    if (keyboard) keyboard->SetGateListener([this] { ++gateChanges; });
  }

  void Say(PortalState s, const std::string& why = "") {
    session->state = s;
    changed(s, why);
  }
  void SessionIs(SessionBlock now) {
    state.now = now;
    keyboard->OnSessionChanged(now);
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

  OutputTypist typist;
  sim::RecorderKeyboard granted;
  sim::RecorderKeyboard fallback;
  FakeSessionState state;
  std::unique_ptr<KeyboardApi> keyboard;
  std::string error;
  std::string nextError;  // the next start fails with this
  bool nextTurnedDown = false;
  bool compositorThere = true;
  bool readyAtOnce = true;  // else the test answers through `ready`
  std::function<void(const std::string&)> ready;
  std::function<void(PortalState, const std::string&)> changed;
  std::function<void()> portalBack;
  std::function<void(const std::string&)> lost;
  FakeSession* session = nullptr;
  FakeTimer* timer = nullptr;
  std::vector<std::uint32_t> delays;
  std::vector<bool> waits;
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
  ASSERT_TRUE(rig.keyboard) << rig.error;
  EXPECT_EQ(rig.waits, std::vector<bool>{true}) << "the first start waits for the set-up";
  rig.Say(PortalState::Starting);
  EXPECT_TRUE(rig.Noticed("allow Tolvane to type: answer the desktop's dialog"));
  rig.Scan("EARLY1");
  rig.Scan("EARLY2");
  ASSERT_EQ(rig.drops.size(), 2u);
  EXPECT_EQ(rig.drops[1], "allow Tolvane to type: answer the desktop's dialog");
  EXPECT_TRUE(rig.typist.line.Writes().empty()) << "no feedback for a dropped barcode";

  const int before = rig.gateChanges;
  rig.Say(PortalState::Granted);
  EXPECT_TRUE(rig.Noticed("the desktop allowed Tolvane to type"));
  // The engine learns that the reason for dropping has ended.
  EXPECT_GT(rig.gateChanges, before);
  EXPECT_TRUE(rig.keyboard->TypingAllowed().open);
  rig.Scan("Ab1");
  // Only the barcode after the answer, and nothing through the fallback.
  EXPECT_EQ(rig.granted.TypedText(), "Ab1\r");
  EXPECT_TRUE(rig.fallback.Events().empty());
  EXPECT_EQ(rig.session->connections, 1);
}

TEST(PortalKeyboard, ARefusalStopsTypingEverywhereUntilTheNextStart) {
  Rig rig;
  rig.Start(true);
  rig.Say(PortalState::Granted);
  rig.Scan("BEFORE");
  rig.Say(PortalState::Refused, "the user cancelled");
  rig.Scan("AFTER");
  rig.SessionIs(SessionBlock::Locked);
  rig.SessionIs(SessionBlock::None);
  rig.portalBack();
  rig.timer->Fire();
  EXPECT_EQ(rig.granted.TypedText(), "BEFORE\r");
  // The user said no: not typed another way either, and not asked again.
  EXPECT_TRUE(rig.fallback.Events().empty());
  EXPECT_TRUE(rig.Noticed("until Tolvane is started again"));
  ASSERT_EQ(rig.drops.size(), 1u);
  EXPECT_EQ(rig.drops.back(), "the desktop did not allow Tolvane to type (the user cancelled)");
  EXPECT_EQ(rig.starts, 1);
}

// GNOME closes the portal session whenever its shield comes up (lock, blank, suspend). The
// session is made again with the kept grant when the session can take keys; until then
// barcodes are dropped with one reason, and the engine hears when typing works again.
TEST(PortalKeyboard, AnEndedSessionIsMadeAgainWhenTheSessionCanTakeKeys) {
  Rig rig;
  rig.Start(true);
  rig.Say(PortalState::Granted);
  rig.Scan("BEFORE");
  rig.state.now = SessionBlock::Locked;
  const int before = rig.gateChanges;
  rig.Say(PortalState::Ended, "the session was ended from the desktop");
  EXPECT_GT(rig.gateChanges, before);
  EXPECT_FALSE(rig.Noticed("started again"));
  EXPECT_TRUE(
      rig.Noticed("the desktop ended Tolvane's typing (the session was ended from the "
                  "desktop): it starts again with the kept grant when the desktop "
                  "allows it"));
  EXPECT_EQ(rig.keyboard->TypingAllowed().reason, "the desktop ended typing");
  // Locked: the desktop would refuse, so nothing is tried until the unlock.
  EXPECT_FALSE(rig.timer->Pending());
  rig.SessionIs(SessionBlock::Asleep);
  EXPECT_EQ(rig.starts, 1);

  rig.SessionIs(SessionBlock::None);
  EXPECT_EQ(rig.starts, 2);
  EXPECT_EQ(rig.waits.back(), false) << "a renewal runs in the background";
  rig.Scan("WHILE-RENEWING");
  ASSERT_EQ(rig.drops.size(), 1u);
  EXPECT_EQ(rig.drops.back(), "the desktop ended typing");
  const int beforeGrant = rig.gateChanges;
  rig.Say(PortalState::Granted);
  EXPECT_GT(rig.gateChanges, beforeGrant);
  EXPECT_TRUE(rig.keyboard->TypingAllowed().open);
  rig.Scan("AFTER");
  EXPECT_EQ(rig.granted.TypedText(), "BEFORE\rAFTER\r");
  EXPECT_EQ(rig.opens, 2);
  EXPECT_TRUE(rig.fallback.Events().empty());

  // Ended while the session takes keys (a restarted portal): tried from the loop, once a
  // compositor on its way out has had time to go.
  rig.Say(PortalState::Ended, "the desktop's portal went away");
  EXPECT_EQ(rig.starts, 2);
  ASSERT_TRUE(rig.timer->Pending());
  EXPECT_EQ(rig.delays.back(), PORTAL_RETRY_FIRST_MS);
  rig.timer->Fire();
  EXPECT_EQ(rig.starts, 3);
}

// A renewal that shows the dialog again is said as at the first start.
TEST(PortalKeyboard, ARenewalThatAsksTheUserAgainSaysSo) {
  Rig rig;
  rig.Start(true);
  rig.Say(PortalState::Granted);
  rig.Say(PortalState::Ended, "the session was ended from the desktop");
  rig.timer->Fire();
  rig.notices.clear();
  rig.Say(PortalState::Starting, "the desktop is asking the user");
  EXPECT_EQ(rig.notices, std::vector<std::string>{"allow Tolvane to type: answer the desktop's "
                                                  "dialog"});
  EXPECT_EQ(rig.keyboard->TypingAllowed().reason,
            "allow Tolvane to type: answer the desktop's dialog");
}

// A failed renewal is tried again on a timer that doubles up to a minute, and at every unlock;
// never two at once.
TEST(PortalKeyboard, FailedRenewalsAreRetriedWithPacingAndOneAtATime) {
  Rig rig;
  rig.Start(true);
  rig.Say(PortalState::Granted);
  rig.Say(PortalState::Ended, "the desktop's portal went away");
  rig.timer->Fire();
  ASSERT_EQ(rig.starts, 2);
  // Outstanding: neither the unlock nor the portal's return starts a second one.
  rig.SessionIs(SessionBlock::None);
  rig.portalBack();
  rig.timer->Fire();
  EXPECT_EQ(rig.starts, 2);

  rig.delays.clear();
  for (int i = 0; i < 7; ++i) {
    rig.Say(PortalState::SetupFailed, "the desktop has no portal on the session bus: gone");
    ASSERT_TRUE(rig.timer->Pending());
    rig.timer->Fire();
  }
  EXPECT_EQ(rig.delays, (std::vector<std::uint32_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000}));
  EXPECT_EQ(rig.starts, 9);
  // Said once, however many tries.
  int said = 0;
  for (const auto& n : rig.notices) said += n.find("cannot start again yet") != std::string::npos;
  EXPECT_EQ(said, 1);

  // A start that cannot even begin is paced the same way.
  rig.nextError = "no session bus to reach the desktop's portal: gone";
  rig.Say(PortalState::SetupFailed, "gone");
  rig.timer->Fire();
  EXPECT_EQ(rig.starts, 10);
  EXPECT_TRUE(rig.timer->Pending());
  rig.nextError.clear();

  // An unlock tries at once, replacing the timer's turn; a grant resets the pacing.
  rig.SessionIs(SessionBlock::None);
  EXPECT_EQ(rig.starts, 11);
  EXPECT_FALSE(rig.timer->Pending());
  rig.Say(PortalState::Granted);
  rig.Say(PortalState::Ended, "again");
  rig.timer->Fire();
  rig.delays.clear();
  rig.Say(PortalState::SetupFailed, "gone");
  EXPECT_EQ(rig.delays, std::vector<std::uint32_t>{2000});
}

// GNOME makes no session while the screen is locked ("Session creation inhibited"). Refused
// then, it is a wait for the unlock, for --output=libei and auto alike; refused while unlocked,
// a failure as before.
TEST(PortalKeyboard, ARefusalWhileLockedWaitsForTheUnlock) {
  struct Case {
    const char* name;
    SessionBlock at;
    bool turnedDown;
    bool keeps;
  };
  for (const Case& c : {Case{"locked", SessionBlock::Locked, true, true},
                        Case{"unlocked", SessionBlock::None, true, false},
                        Case{"locked, portal missing", SessionBlock::Locked, false, false}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.state.now = c.at;
    rig.nextError = "the desktop's portal turned down CreateSession (response 2)";
    rig.nextTurnedDown = c.turnedDown;
    rig.Start(false);
    ASSERT_EQ(static_cast<bool>(rig.keyboard), c.keeps) << rig.error;
    if (!c.keeps) {
      EXPECT_EQ(rig.error, "the desktop's portal turned down CreateSession (response 2)");
      continue;
    }
    EXPECT_TRUE(rig.error.empty());
    EXPECT_TRUE(rig.Noticed("only once the session is unlocked"));
    rig.nextError.clear();
    rig.SessionIs(SessionBlock::None);
    EXPECT_EQ(rig.starts, 2);
    rig.Say(PortalState::Granted);
    rig.Scan("UNLOCKED");
    EXPECT_EQ(rig.granted.TypedText(), "UNLOCKED\r");
  }

  // Start answered with an error: locked, a wait (auto keeps libei); unlocked, the hand-over.
  for (const bool locked : {true, false}) {
    Rig rig;
    rig.Start(true);
    rig.state.now = locked ? SessionBlock::Locked : SessionBlock::None;
    rig.Say(PortalState::Failed, "the desktop's portal ended the request with an error");
    rig.Scan("X");
    EXPECT_EQ(rig.fallback.TypedText(), locked ? "" : "X\r");
    if (locked) {
      rig.SessionIs(SessionBlock::None);
      EXPECT_EQ(rig.starts, 2);
    }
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
  rig.SessionIs(SessionBlock::None);
  EXPECT_EQ(rig.starts, 1);

  Rig alone;  // --output=libei: nothing to hand over to
  alone.Start(false);
  alone.Say(PortalState::Failed, "timed out");
  alone.Scan("NOWHERE");
  EXPECT_TRUE(alone.Noticed("nothing else to type with"));
  ASSERT_EQ(alone.drops.size(), 1u);
  EXPECT_NE(alone.drops.back().find("timed out"), std::string::npos);
}

// The granted session's one connection is used up by a keyboard that cannot be opened: a new
// session is tried on the timer.
TEST(PortalKeyboard, AGrantWhoseKeyboardFailsIsTriedAgainWithANewSession) {
  for (const bool eisFails : {false, true}) {
    SCOPED_TRACE(eisFails ? "ConnectToEIS fails" : "the keymap is rejected");
    Rig rig;
    rig.Start(true, eisFails);
    if (eisFails) rig.session->eisError = "the desktop's portal failed ConnectToEIS: it broke";
    rig.Say(PortalState::Granted);
    rig.Scan("ONE");
    EXPECT_TRUE(rig.fallback.Events().empty());
    EXPECT_TRUE(rig.Noticed(eisFails ? "it broke" : "xkbcommon rejects"));
    ASSERT_EQ(rig.drops.size(), 1u);
    EXPECT_NE(rig.drops.back().find("the desktop's keyboard cannot be used: "), std::string::npos);
    EXPECT_EQ(rig.delays, std::vector<std::uint32_t>{2000});
    rig.timer->Fire();
    EXPECT_EQ(rig.starts, 2);
  }
}

// The granted session's keyboard is ready only once the compositor has offered and resumed its
// device, which the loop learns later: until then barcodes are dropped, and "allowed" is said
// only when a barcode would be typed. A keyboard that never becomes ready uses the session up.
TEST(PortalKeyboard, TheGrantTypesOnlyOnceItsKeyboardIsReady) {
  for (const bool becomesReady : {true, false}) {
    SCOPED_TRACE(becomesReady ? "ready" : "no keyboard offered");
    Rig rig;
    rig.readyAtOnce = false;
    rig.Start(true);
    rig.Say(PortalState::Granted);
    ASSERT_EQ(rig.opens, 1);
    rig.Scan("EARLY");
    ASSERT_EQ(rig.drops.size(), 1u);
    EXPECT_EQ(rig.drops[0], "the desktop's keyboard is not there yet");
    EXPECT_FALSE(rig.Noticed("allowed"));
    rig.keyboard->OnSessionChanged(SessionBlock::None);
    EXPECT_EQ(rig.starts, 1) << "no second session while the keyboard is being opened";
    const int before = rig.gateChanges;
    rig.ready(becomesReady ? "" : "the compositor offered no keyboard within 5 s");
    // Only the first answer counts.
    rig.ready("");
    rig.Scan("LATER");
    if (becomesReady) {
      EXPECT_TRUE(rig.Noticed("the desktop allowed Tolvane to type"));
      EXPECT_GT(rig.gateChanges, before);
      EXPECT_EQ(rig.granted.TypedText(), "LATER\r");
      EXPECT_TRUE(rig.delays.empty());
    } else {
      EXPECT_TRUE(rig.Noticed("its keyboard cannot be used: the compositor offered no keyboard"));
      EXPECT_EQ(rig.granted.TypedText(), "");
      ASSERT_EQ(rig.drops.size(), 2u);
      EXPECT_EQ(rig.delays, std::vector<std::uint32_t>{2000});
      rig.timer->Fire();
      EXPECT_EQ(rig.starts, 2);
    }
    EXPECT_TRUE(rig.fallback.Events().empty());
  }
}

// A session hands out one EIS connection: when it is lost (the compositor restarted), the
// session is renewed with the kept grant from the loop, and the new session's keyboard types.
TEST(PortalKeyboard, ALostConnectionRenewsTheSession) {
  for (const bool toldByKeyboard : {true, false}) {
    SCOPED_TRACE(toldByKeyboard ? "told by the keyboard" : "found at the next barcode");
    Rig rig;
    rig.Start(true);
    rig.Say(PortalState::Granted);
    const int before = rig.gateChanges;
    std::string why;
    if (toldByKeyboard) {
      rig.lost("the compositor removed the seat");
    } else {
      EXPECT_EQ(rig.connect(&why), -1);  // asked again: lost
      EXPECT_NE(why.find("new session with the kept grant"), std::string::npos) << why;
    }
    EXPECT_GT(rig.gateChanges, before);
    EXPECT_EQ(rig.starts, 1) << "not from within the keyboard's own call";
    rig.Scan("DROPPED");
    ASSERT_EQ(rig.drops.size(), 1u);
    EXPECT_EQ(rig.drops[0], "the desktop ended typing");
    rig.timer->Fire();
    EXPECT_EQ(rig.starts, 2);
    EXPECT_TRUE(rig.sessionClosed == false);
    rig.Say(PortalState::Granted);
    EXPECT_EQ(rig.opens, 2);
    rig.Scan("NEW");
    EXPECT_EQ(rig.granted.TypedText(), "NEW\r");
  }
}

// A portal back-end that a request starts while its compositor restarts comes up without
// remote desktop (GNOME's): the portal is asked (or told anything) only once the compositor
// listens again.
TEST(PortalKeyboard, ARenewalWaitsForTheCompositor) {
  Rig rig;
  rig.Start(true);
  rig.Say(PortalState::Granted);
  rig.lost("the compositor removed the seat");
  rig.compositorThere = false;
  rig.timer->Fire();
  rig.timer->Fire();
  EXPECT_EQ(rig.starts, 1);
  // Not even the old session is closed meanwhile: that too would reach the portal.
  EXPECT_FALSE(rig.sessionClosed);
  EXPECT_TRUE(rig.Noticed("the compositor is not back (Connection refused)"));
  EXPECT_EQ(rig.delays, (std::vector<std::uint32_t>{2000, 2000, 4000}));
  rig.compositorThere = true;
  rig.timer->Fire();
  EXPECT_EQ(rig.starts, 2);
  rig.Say(PortalState::Granted);
  EXPECT_TRUE(rig.keyboard->TypingAllowed().open);
}

TEST(PortalKeyboard, ClosesItsSessionWhenDestroyed) {
  Rig rig;
  rig.Start(true);
  rig.keyboard.reset();
  EXPECT_TRUE(rig.sessionClosed);
}

}  // namespace
}  // namespace tolvane
