#include "platform/portal/portal_keyboard.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace tolvane {
namespace {

constexpr char kAsking[] = "allow Tolvane to type: answer the desktop's dialog";
constexpr char kEnded[] = "the desktop ended typing";
constexpr char kLinkLost[] = "the connection to the desktop was lost";
constexpr char kNotYet[] = "the desktop has not let Tolvane type yet";
constexpr char kNoKeyboardYet[] = "the desktop's keyboard is not there yet";
// A compositor that is going away still takes connections for a moment, and a portal request
// then makes the portal start its back-end anew without the compositor: GNOME's comes up
// without remote desktop and refuses every session until it is restarted. The first renewal
// after a loss waits this long.
constexpr std::uint32_t kAfterLossMs = PORTAL_RETRY_FIRST_MS;

// The one timer the keyboard sets: the next renewal.
constexpr unsigned kRenewTimer = 1;

class PortalKeyboard : public KeyboardApi, private TimerSink {
 public:
  PortalKeyboard(PortalSessionStarter start, PortalKeyboardParts parts,
                 const SessionStateApi* sessionState)
      : start_(std::move(start)), parts_(std::move(parts)), sessionState_(sessionState) {
    if (parts_.makeTimers) timers_ = parts_.makeTimers(*this);
  }
  // The keyboard on the session's connection closes before the session, and both before
  // this object, which the session's callbacks point to.
  ~PortalKeyboard() override {
    timers_.reset();
    active_.reset();
    opened_.reset();
    session_.reset();
    if (pendingFd_ >= 0) close(pendingFd_);
  }

  bool FirstStart(std::string* error) {
    bool turnedDown = false;
    session_ = start_(Events(), true, error, &turnedDown);
    if (session_) {
      attempt_ = true;
      return true;
    }
    // GNOME makes no session while the screen is locked: that is a wait, not a failure.
    if (!turnedDown || !Blocked()) return false;
    firstStart_ = false;
    Stop(Phase::Renewing, kNotYet);
    Notify("the desktop lets Tolvane type only once the session is unlocked (" + *error +
           "): typing starts then");
    error->clear();
    return true;
  }

  Hkl GetKeyboardLayout() override { return Typing() ? active_->GetKeyboardLayout() : 0; }
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl layout) override {
    return typing_ ? active_->VkKeyScanEx(ch, layout) : VKS_NO_KEY;
  }
  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl layout) override {
    return typing_ ? active_->VkKeyScanUnicode(ch, layout) : VKS_NO_KEY;
  }
  void KeyEvent(std::uint8_t vk, bool keyUp) override {
    if (typing_) active_->KeyEvent(vk, keyUp);
  }
  bool TypesSeparatorsAsCharacters() const override {
    return active_ && active_->TypesSeparatorsAsCharacters();
  }
  // A dropped barcode's characters count as handled: they are not "skipped" ones.
  bool TypeCharByOtherMeans(unsigned char ch) override {
    return typing_ ? active_->TypeCharByOtherMeans(ch) : true;
  }
  bool TypeUnicodeByOtherMeans(char32_t ch) override {
    return typing_ ? active_->TypeUnicodeByOtherMeans(ch) : true;
  }
  // The pauses space typed barcodes apart; a dropped one needs none.
  TypingGate BeginTyping() override {
    typing_ = false;
    if (!Typing()) return TypingGate::Closed(closedWhy_);
    TypingGate gate = active_->BeginTyping();
    // The keyboard may have found its connection gone, and the renewal begun.
    typing_ = gate.open && Typing();
    return gate;
  }
  TypingGate TypingAllowed() override {
    return Typing() ? active_->TypingAllowed() : TypingGate::Closed(closedWhy_);
  }
  void SetGateListener(std::function<void()> changed) override {
    gateListener_ = std::move(changed);
  }
  void DeliverQueued() override {
    if (typing_) active_->DeliverQueued();
  }
  void ReleasePressed() override {
    if (active_) active_->ReleasePressed();
  }
  void EndTyping() override {
    if (!typing_) return;
    active_->EndTyping();
    typing_ = false;
  }

  // The session can take keys again: a session the desktop ended (or refused to make while
  // locked) is made again now, rather than at the next tick of the retry timer.
  void OnSessionChanged(SessionBlock now) override {
    if (phase_ == Phase::HandedOver && active_) active_->OnSessionChanged(now);
    if (now == SessionBlock::None) Attempt();
  }

 private:
  enum class Phase {
    Waiting,     // the first session is being made, or the user is asked
    Granted,     // typing through active_ (once it is open)
    Renewing,    // the desktop ended the session or the link: a new one is made when it can be
    Refused,     // the user's answer stands until the next start
    Failed,      // the portal failed at the first start and nothing took over
    HandedOver,  // the portal failed at the first start: active_ is the next output
  };

  bool Typing() const {
    return active_ && (phase_ == Phase::Granted || phase_ == Phase::HandedOver);
  }
  bool Blocked() const { return sessionState_ && sessionState_->Current() != SessionBlock::None; }

  PortalSessionEvents Events() {
    PortalSessionEvents events;
    events.changed = [this](PortalState state, const std::string& why) { OnChanged(state, why); };
    // From within the old session's own signal: the attempt that replaces it runs from the loop.
    events.portalBack = [this] { Later(0); };
    return events;
  }

  void OnChanged(PortalState state, const std::string& why) {
    // The user's answer, or the output that took over, stands until the next start.
    if (phase_ == Phase::Refused || phase_ == Phase::Failed || phase_ == Phase::HandedOver) return;
    switch (state) {
      case PortalState::Preparing:
        break;
      case PortalState::Starting:
        // The desktop asks the user, at the first start or again at a renewal.
        if (phase_ == Phase::Waiting || phase_ == Phase::Renewing) {
          closedWhy_ = kAsking;
          Notify(kAsking);
          GateChanged();
        }
        break;
      case PortalState::Granted:
        // Still one attempt under way until its keyboard types. No dialog stands in the way
        // any more (a kept grant shows none).
        if (phase_ == Phase::Waiting) closedWhy_ = kNoKeyboardYet;
        retryMs_ = PORTAL_RETRY_FIRST_MS;
        session_->ConnectToEis([this](int fd, const std::string& error) { OnEis(fd, error); });
        break;
      case PortalState::Refused:
        attempt_ = false;
        // The user's answer stands until the next start: the grant is not asked for again,
        // and nothing is typed another way.
        Stop(Phase::Refused, "the desktop did not allow Tolvane to type (" + why + ")");
        Notify(closedWhy_ + ": barcodes are not typed until Tolvane is started again");
        break;
      case PortalState::Ended:
        attempt_ = false;
        Stop(Phase::Renewing, kEnded);
        Notify("the desktop ended Tolvane's typing (" + why +
               "): it starts again with the kept grant when the desktop allows it");
        // A locked session would only be refused: the unlock brings the attempt.
        if (!Blocked()) Later(kAfterLossMs);
        break;
      case PortalState::Failed:
        attempt_ = false;
        if (firstStart_ && !Blocked()) {
          HandOver(why);
        } else {
          RenewalFailed(why);
        }
        break;
      case PortalState::SetupFailed:
        attempt_ = false;
        RenewalFailed(why);
        break;
    }
  }

  // Nothing is typed through this session's keyboard any more.
  void Stop(Phase phase, const std::string& why) {
    if (phase != Phase::Renewing) StopLater();
    phase_ = phase;
    closedWhy_ = why;
    typing_ = false;
    active_.reset();
    ForgetOpened();
    GateChanged();
  }

  // The keyboard is made at once; it types once it says it is ready, from the loop.
  void OnEis(int fd, const std::string& error) {
    if (fd < 0) {
      attempt_ = false;
      return OpenFailed(error);
    }
    pendingFd_ = fd;
    std::string why;
    const unsigned opening = ++opening_;
    earlyAnswer_.reset();
    auto keyboard = parts_.openGranted(
        [this](std::string* e) { return Connect(e); },
        [this](const std::string& w) { LinkLost(w); },
        [this, opening](const std::string& failure) { OnReady(opening, failure); }, &why);
    if (pendingFd_ >= 0) close(pendingFd_);
    pendingFd_ = -1;
    if (!keyboard) {
      attempt_ = false;
      ++opening_;
      return OpenFailed(why);
    }
    opened_ = std::move(keyboard);
    if (earlyAnswer_) {
      const std::string failure = *earlyAnswer_;
      earlyAnswer_.reset();
      OnReady(opening, failure);
    }
  }

  // The first answer of the keyboard being opened; later ones (a keyboard the compositor
  // replaced) and those of a keyboard given up are not for us.
  void OnReady(unsigned opening, const std::string& failure) {
    if (opening != opening_) return;
    if (!opened_) {
      earlyAnswer_ = failure;
      return;
    }
    ++opening_;
    attempt_ = false;
    std::unique_ptr<KeyboardApi> keyboard = std::move(opened_);
    if (!failure.empty()) return OpenFailed(failure);
    active_ = std::move(keyboard);
    phase_ = Phase::Granted;
    firstStart_ = false;
    Notify("the desktop allowed Tolvane to type");
    GateChanged();
  }

  void ForgetOpened() {
    ++opening_;
    opened_.reset();
  }

  // The granted session's one connection is used up: the next try is a new session.
  void OpenFailed(const std::string& why) {
    firstStart_ = false;
    Stop(Phase::Renewing, "the desktop's keyboard cannot be used: " + why);
    Notify("the desktop allowed typing, but its keyboard cannot be used: " + why);
    Later(retryMs_);
    Backoff();
  }

  // The session's connection, once; asked again, the connection was lost.
  int Connect(std::string* why) {
    if (pendingFd_ >= 0) {
      const int fd = pendingFd_;
      pendingFd_ = -1;
      return fd;
    }
    LinkLost("the keyboard asked for a new connection");
    *why = "the connection to the desktop was lost: a new session with the kept grant is starting";
    return -1;
  }

  // From inside the keyboard's own call or callback: it is replaced from the loop.
  void LinkLost(const std::string& why) {
    if (phase_ != Phase::Granted) return;
    phase_ = Phase::Renewing;
    // GNOME's lock removes the seat just before it closes the session: one reason for both.
    closedWhy_ = kEnded;
    typing_ = false;
    Notify(std::string(kLinkLost) + " (" + why +
           "): a new session with the kept grant is starting");
    GateChanged();
    Later(kAfterLossMs);
  }

  void Later(std::uint32_t ms) {
    if (timers_) timers_->SetTimer(kRenewTimer, ms);
  }
  void StopLater() {
    if (timers_) timers_->KillTimer(kRenewTimer);
  }
  // One tick per Later.
  void OnTimer(unsigned /*id*/) override {
    StopLater();
    Attempt();
  }

  void Backoff() { retryMs_ = std::min(retryMs_ * 2, PORTAL_RETRY_MOST_MS); }

  // One new session at a time, and only while one is needed.
  void Attempt() {
    if (phase_ != Phase::Renewing || attempt_) return;
    StopLater();
    firstStart_ = false;
    active_.reset();
    ForgetOpened();
    std::string error;
    // The old session is closed only now: closing it while the compositor is away reaches the
    // portal's back-end too, and starts it anew without its compositor.
    if (parts_.compositorThere && !parts_.compositorThere(&error)) {
      return RenewalFailed("the compositor is not back (" + error + ")");
    }
    session_.reset();
    bool turnedDown = false;
    session_ = start_(Events(), false, &error, &turnedDown);
    if (!session_) return RenewalFailed(error);
    attempt_ = true;
  }

  // While the session is blocked the desktop is expected to refuse: the unlock brings the next
  // try. Otherwise the timer does, later each time.
  void RenewalFailed(const std::string& why) {
    if (phase_ != Phase::Renewing) Stop(Phase::Renewing, kNotYet);
    if (Blocked()) {
      Notify("the desktop lets Tolvane type only once the session is unlocked (" + why +
             "): typing starts then");
      return;
    }
    Notify("typing through the desktop cannot start again yet (" + why +
           "): it is tried again later");
    Later(retryMs_);
    Backoff();
  }

  void HandOver(const std::string& why) {
    // The session stays until the end: this runs inside its own callback.
    active_.reset();
    ForgetOpened();
    std::string line;
    if (parts_.fallback) active_ = parts_.fallback(&line);
    phase_ = active_ ? Phase::HandedOver : Phase::Failed;
    closedWhy_ = "the desktop's RemoteDesktop portal failed (" + why + ")";
    Notify(closedWhy_ + (active_        ? ": " + line
                         : line.empty() ? ": nothing else to type with"
                                        : ": " + line));
    GateChanged();
  }

  void Notify(const std::string& line) {
    if (line == lastNotice_) return;
    lastNotice_ = line;
    if (parts_.say) parts_.say(line);
  }
  void GateChanged() {
    if (gateListener_) gateListener_();
  }

  PortalSessionStarter start_;
  PortalKeyboardParts parts_;
  const SessionStateApi* sessionState_;
  std::unique_ptr<TimerApi> timers_;
  std::unique_ptr<RemoteDesktopSession> session_;
  std::unique_ptr<KeyboardApi> active_;
  // The granted session's keyboard until it says it types; opening_ tells its answer from
  // those of keyboards given up, and earlyAnswer_ keeps one given before it was handed over.
  std::unique_ptr<KeyboardApi> opened_;
  unsigned opening_ = 0;
  std::optional<std::string> earlyAnswer_;
  Phase phase_ = Phase::Waiting;
  bool firstStart_ = true;  // a Start that fails now hands over; later, it is tried again
  bool attempt_ = false;    // a session is being made: no second one meanwhile
  std::uint32_t retryMs_ = PORTAL_RETRY_FIRST_MS;
  int pendingFd_ = -1;  // the granted session's connection, until the keyboard takes it
  bool typing_ = false;
  std::function<void()> gateListener_;
  std::string closedWhy_ = kAsking;
  std::string lastNotice_;
};

}  // namespace

std::unique_ptr<KeyboardApi> MakePortalKeyboard(const PortalSessionStarter& start,
                                                PortalKeyboardParts parts,
                                                const SessionStateApi* session,
                                                std::string* error) {
  auto keyboard = std::make_unique<PortalKeyboard>(start, std::move(parts), session);
  if (!keyboard->FirstStart(error)) return nullptr;
  return keyboard;
}

}  // namespace tolvane
