#include "platform/portal/portal_keyboard.h"

#include <utility>

namespace tolvane {
namespace {

class PortalKeyboard : public KeyboardApi {
 public:
  PortalKeyboard(PortalSessionStarter start, PortalKeyboardParts parts)
      : start_(std::move(start)), parts_(std::move(parts)) {}
  // The keyboard on the session's connection closes before the session, and both before
  // this object, which the session's callbacks point to.
  ~PortalKeyboard() override {
    active_.reset();
    session_.reset();
  }

  bool StartSession(std::string* error) {
    auto session =
        start_([this](PortalState state, const std::string& why) { OnChanged(state, why); }, error);
    if (!session) return false;
    // The session it replaces, if any, closes here: its callbacks end with it.
    session_ = std::move(session);
    connectionTaken_ = false;
    phase_ = Phase::Waiting;
    return true;
  }

  void OnChanged(PortalState state, const std::string& why) {
    switch (state) {
      case PortalState::Starting:
        phase_ = Phase::Waiting;
        Notify("allow Tolvane to type: answer the desktop's dialog");
        break;
      case PortalState::Granted:
        phase_ = Phase::Granted;
        if (session_) OpenGranted();
        break;
      case PortalState::Refused:
      case PortalState::Ended:
        // The user's answer stands until the next start: the grant is not asked for again,
        // and nothing is typed another way.
        phase_ = Phase::Stopped;
        active_.reset();
        stopWhy_ = why;
        Notify((state == PortalState::Refused ? "the desktop did not allow Tolvane to type ("
                                              : "the desktop ended Tolvane's typing (") +
               why + "): barcodes are not typed until Tolvane is started again");
        break;
      case PortalState::Failed:
        HandOver(why);
        break;
    }
  }

  Hkl GetKeyboardLayout() override {
    // A grant whose keyboard could not be opened is tried again with every barcode.
    if (phase_ == Phase::Granted && !active_ && session_) OpenGranted();
    return active_ ? active_->GetKeyboardLayout() : 0;
  }
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl layout) override {
    return typing_ ? active_->VkKeyScanEx(ch, layout) : VKS_NO_KEY;
  }
  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl layout) override {
    return typing_ ? active_->VkKeyScanUnicode(ch, layout) : VKS_NO_KEY;
  }
  void KeyEvent(std::uint8_t vk, bool keyUp) override {
    if (typing_) active_->KeyEvent(vk, keyUp);
  }
  // A dropped barcode's characters count as handled: they are not "skipped" ones.
  bool TypeCharByOtherMeans(unsigned char ch) override {
    return typing_ ? active_->TypeCharByOtherMeans(ch) : true;
  }
  bool TypeUnicodeByOtherMeans(char32_t ch) override {
    return typing_ ? active_->TypeUnicodeByOtherMeans(ch) : true;
  }
  // The pauses space typed barcodes apart; a dropped one needs none.
  void Sleep(std::uint32_t ms) override {
    if (active_) active_->Sleep(ms);
  }
  TypingGate BeginTyping() override {
    typing_ = false;
    if (!active_) return TypingGate::Closed(DropReason());
    TypingGate gate = active_->BeginTyping();
    typing_ = gate.open;
    return gate;
  }
  TypingGate TypingAllowed() override {
    return active_ ? active_->TypingAllowed() : TypingGate::Closed(DropReason());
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

 private:
  enum class Phase { Waiting, Granted, Stopped, Failed, HandedOver };

  // A portal session hands out one EIS connection. When that one is lost while the session
  // still runs (a compositor that restarted on its own), a new session is asked for with the
  // kept grant; it answers through the loop, so the barcode at hand is not typed.
  int Connect(std::string* why) {
    if (!session_ || session_->State() != PortalState::Granted) {
      *why = "the desktop's session for Tolvane is not running";
      return -1;
    }
    if (!connectionTaken_) {
      connectionTaken_ = true;
      return session_->ConnectToEis(why);
    }
    std::string error;
    if (!StartSession(&error)) {
      *why =
          "the connection to the desktop was lost, and a new session cannot be started: " + error;
      return -1;
    }
    *why =
        "the connection to the desktop was lost: a new session with the kept grant is "
        "starting";
    return -1;
  }

  void OpenGranted() {
    std::string why;
    active_ = parts_.openGranted([this](std::string* e) { return Connect(e); }, &why);
    if (!active_) {
      openWhy_ = why;
      Notify("the desktop allowed typing, but its keyboard cannot be used: " + why);
      return;
    }
    Notify("the desktop allowed Tolvane to type");
    GateChanged();
  }

  void HandOver(const std::string& why) {
    // The session stays until the end: this runs inside its own callback.
    active_.reset();
    std::string line;
    if (parts_.fallback) active_ = parts_.fallback(&line);
    phase_ = active_ ? Phase::HandedOver : Phase::Failed;
    stopWhy_ = "the desktop's RemoteDesktop portal failed (" + why + ")";
    Notify(stopWhy_ + (active_        ? ": " + line
                       : line.empty() ? ": nothing else to type with"
                                      : ": " + line));
  }

  std::string DropReason() const {
    switch (phase_) {
      case Phase::Waiting:
        return "allow Tolvane to type: answer the desktop's dialog";
      case Phase::Granted:
        return "the desktop's keyboard cannot be used: " + openWhy_;
      case Phase::Stopped:
      case Phase::Failed:
      case Phase::HandedOver:
        break;
    }
    return stopWhy_;
  }

  void Notify(const std::string& line) {
    if (line == lastNotice_) return;
    lastNotice_ = line;
    if (parts_.notify) parts_.notify(line);
  }
  void GateChanged() {
    if (gateListener_) gateListener_();
  }

  PortalSessionStarter start_;
  PortalKeyboardParts parts_;
  std::unique_ptr<RemoteDesktopSession> session_;
  bool connectionTaken_ = false;
  std::unique_ptr<KeyboardApi> active_;
  Phase phase_ = Phase::Waiting;
  bool typing_ = false;
  std::function<void()> gateListener_;
  std::string stopWhy_;
  std::string openWhy_;
  std::string lastNotice_;
};

}  // namespace

std::unique_ptr<KeyboardApi> MakePortalKeyboard(const PortalSessionStarter& start,
                                                PortalKeyboardParts parts, std::string* error) {
  auto keyboard = std::make_unique<PortalKeyboard>(start, std::move(parts));
  if (!keyboard->StartSession(error)) return nullptr;
  return keyboard;
}

}  // namespace tolvane
