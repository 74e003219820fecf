#include "supervisor/engine.h"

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
              }}) {
  if (m_session) {
    m_session->SetListener([this](SessionBlock now) {
      m_keyboard.OnSessionChanged(now);
      CheckTypingAgain();
    });
  }
  m_keyboard.SetGateListener([this] { CheckTypingAgain(); });
}

Engine::~Engine() {
  if (m_session) m_session->SetListener(nullptr);
  m_keyboard.SetGateListener(nullptr);
}

void Engine::TypeOrDrop(const char* text) {
  if (m_hooks.barcodeTyped) m_hooks.barcodeTyped(text);
  const TypingGate gate =
      TypeBarcode(text, m_settings, m_keyboard, m_serial, m_hkl, m_utf8, m_session);
  if (gate.open) {
    m_drops.Ended();
  } else {
    m_drops.Dropped(gate.reason);
  }
}

void Engine::CheckTypingAgain() {
  if (!m_drops.Dropping()) return;
  if (m_session && m_session->Current() != SessionBlock::None) {
    // Still blocked, maybe for another reason: the next barcode says which.
    return;
  }
  if (m_keyboard.TypingAllowed().open) m_drops.Ended();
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
