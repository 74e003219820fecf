#include "supervisor/engine.h"

#include <cstdint>
#include <string>
#include <utility>

namespace tolvane {

Engine::Engine(SerialApi& serial, DeviceNameApi* names, KeyboardApi& keyboard, TimerApi& timers,
               Hooks hooks, SessionStateApi* session)
    : m_keyboard(keyboard),
      m_timers(timers),
      m_hooks(std::move(hooks)),
      m_session(session),
      m_drops([this](const std::string& line) {
        if (m_hooks.typingNotice) m_hooks.typingNotice(line);
      }),
      m_serial(serial, names),
      m_supervisor(
          m_serial, timers, m_settings,
          ConnectionSupervisor::Hooks{
              [this] { return m_hooks.selectedPort ? m_hooks.selectedPort() : m_selected; },
              [this](const char* text) { TypeOrDrop(text); },
              [this] {
                if (m_hooks.hide) m_hooks.hide();
              },
              [this](const ConnectionStatus& status) {
                if (m_hooks.statusChanged) m_hooks.statusChanged(status);
              },
              [this] { return m_typing.has_value(); }}) {
  if (m_session) {
    m_session->SetListener([this](SessionBlock now) {
      m_keyboard.OnSessionChanged(now);
      // A lock between two keys of a paced barcode: not one key more into the lock screen.
      if (m_typing && now != SessionBlock::None) {
        Cut(SessionBlockReason(now));
        TypeWaiting();  // dropped: the session takes no keys
      }
      CheckTypingAgain();
    });
  }
  m_keyboard.SetGateListener([this] {
    if (m_typing) {
      if (const TypingGate gate = m_keyboard.TypingAllowed(); !gate.open) {
        Cut(gate.reason);
        TypeWaiting();  // dropped: the output takes no keys (nothing while a step runs)
      }
    }
    CheckTypingAgain();
  });
}

Engine::~Engine() {
  if (m_session) m_session->SetListener(nullptr);
  m_keyboard.SetGateListener(nullptr);
  // The owner calls Stop; should it not, no key stays down behind the program.
  if (m_typing) m_keyboard.ReleasePressed();
}

void Engine::OnTimer(unsigned id) {
  if (id != TIMER_TYPING) {
    m_supervisor.OnTimer(id);
    return;
  }
  // A stray tick with nothing being typed does nothing.
  if (!m_typing) return;
  // A one-shot: each pause sets its own length.
  m_timers.KillTimer(TIMER_TYPING);
  if (const std::string why = CutReason(); !why.empty()) {
    Cut(why);
    TypeWaiting();
    return;
  }
  TypeSteps();
  if (!m_typing) TypeWaiting();
}

void Engine::TypeOrDrop(const char* text) {
  if (m_typing) {
    if (m_waiting.size() < MAX_WAITING_BARCODES) {
      m_waiting.emplace_back(text);
    } else {
      m_drops.Dropped(kWaitingFullReason);
    }
    return;
  }
  TypeOne(text);
  TypeWaiting();
}

void Engine::TypeWaiting() {
  while (!m_typing && !m_waiting.empty()) {
    const std::string next = std::move(m_waiting.front());
    m_waiting.pop_front();
    // After a cut for a lock or a lost output, the rest are dropped at once rather than each
    // after its own pause before typing.
    if (const std::string why = BlockedReason(); !why.empty()) {
      m_drops.Dropped(why);
      continue;
    }
    TypeOne(next);
  }
}

void Engine::TypeOne(const std::string& text) {
  if (m_hooks.barcodeTyped) m_hooks.barcodeTyped(text.c_str());
  if (m_settings.pacing.None()) {
    // No pause: typed whole within this tick, as fast as the output takes keys.
    const TypingGate gate =
        TypeBarcode(text.c_str(), m_settings, m_keyboard, m_serial, m_hkl, m_utf8, m_session);
    if (gate.open) {
      m_drops.Ended();
      // TypeBarcode's keys are its own; the guard is a pure function of the barcode, the
      // settings and the output, so asking again gives what was left out.
      SayLeftOut(BarcodeKeys(text.c_str(), m_settings, m_hkl, m_utf8,
                             m_keyboard.TypesSeparatorsAsCharacters())
                     .LeftOut());
    } else {
      m_drops.Dropped(gate.reason);
    }
    return;
  }
  m_hkl = m_keyboard.GetKeyboardLayout();
  BarcodeKeys keys(text.c_str(), m_settings, m_hkl, m_utf8,
                   m_keyboard.TypesSeparatorsAsCharacters());
  const TypingGate gate = OpenBarcode(m_settings, m_keyboard, m_serial, m_session);
  if (!gate.open) {
    m_drops.Dropped(gate.reason);
    return;
  }
  m_drops.Ended();
  SayLeftOut(keys.LeftOut());
  m_typing.emplace(std::move(keys));
  TypeSteps();
}

void Engine::TypeSteps() {
  while (!m_typing->Done()) {
    // An output may tell of its own loss from inside a key event: the cut waits for the step.
    m_inStep = true;
    const std::uint32_t pause = m_typing->Step(m_keyboard);
    m_inStep = false;
    if (!m_pendingCut.empty()) {
      Cut(std::exchange(m_pendingCut, {}));
      return;
    }
    if (pause != 0) {
      m_keyboard.DeliverQueued();
      if (m_timers.SetTimer(TIMER_TYPING, pause)) return;
      // Without the timer the pause is slept here rather than the rest of the barcode lost.
      m_keyboard.Sleep(pause);
    }
  }
  m_typing.reset();
  // A barcode the output had to cut keeps its feedback byte but counts as not typed.
  const TypingGate delivered = m_keyboard.KeysDelivered();
  CloseBarcode(m_keyboard);
  if (!delivered.open) m_drops.Dropped(delivered.reason);
}

std::string Engine::BlockedReason() {
  if (m_session && m_session->Current() != SessionBlock::None)
    return SessionBlockReason(m_session->Current());
  if (const TypingGate gate = m_keyboard.TypingAllowed(); !gate.open) return gate.reason;
  return {};
}

std::string Engine::CutReason() {
  if (std::string why = BlockedReason(); !why.empty()) return why;
  if (!m_serial.m_bOpen) return kPortLostReason;
  return {};
}

void Engine::Cut(const std::string& reason) {
  if (!m_typing) return;
  if (m_inStep) {
    if (m_pendingCut.empty()) m_pendingCut = reason;
    return;
  }
  m_timers.KillTimer(TIMER_TYPING);
  m_keyboard.ReleasePressed();
  m_keyboard.EndTyping();
  const std::size_t done = m_typing->CharactersDone();
  const std::size_t all = m_typing->Characters();
  m_typing.reset();
  if (m_hooks.typingNotice) {
    m_hooks.typingNotice("a barcode was cut after " + std::to_string(done) + " of " +
                         std::to_string(all) + " characters (" + reason + ")");
  }
  // Counted with the barcodes dropped for the same reason; a stop counts nothing more.
  if (reason != kStoppingReason) m_drops.Dropped(reason);
}

void Engine::Stop() {
  Cut(kStoppingReason);
  if (m_waiting.empty()) return;
  if (m_hooks.typingNotice) {
    const std::size_t n = m_waiting.size();
    m_hooks.typingNotice((n == 1
                              ? std::string("a barcode that was waiting was not typed")
                              : std::to_string(n) + " barcodes that were waiting were not typed") +
                         " (" + kStoppingReason + ")");
  }
  m_waiting.clear();
}

void Engine::CheckTypingAgain() {
  if (!m_drops.Dropping()) return;
  if (m_session && m_session->Current() != SessionBlock::None) {
    // Still blocked, maybe for another reason: the next barcode says which.
    return;
  }
  if (m_keyboard.TypingAllowed().open) m_drops.Ended();
}

void Engine::SayLeftOut(const std::vector<char32_t>& leftOut) {
  if (const auto line = m_leftOut.Line(leftOut); line && m_hooks.typingNotice)
    m_hooks.typingNotice(*line);
}

void Engine::SelectPort(int index) {
  m_selected = index;
  m_settings.comName = "COM" + std::to_string(index);
}

bool Engine::Start() {
  const bool watch = m_timers.SetTimer(TIMER_PORT_WATCH, PORT_WATCH_PERIOD_MS);
  const bool hide = m_timers.SetTimer(TIMER_AUTO_HIDE, AUTO_HIDE_DELAY_MS);
  return watch && hide;
}

}  // namespace tolvane
