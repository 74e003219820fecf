#include "supervisor/engine.h"

#include <string>
#include <utility>

namespace tolvane {

Engine::Engine(SerialApi& serial, DeviceNameApi* names, KeyboardApi& keyboard, TimerApi& timers,
               Hooks hooks)
    : m_keyboard(keyboard),
      m_timers(timers),
      m_hooks(std::move(hooks)),
      m_serial(serial, names),
      m_supervisor(
          m_serial, timers, m_settings,
          ConnectionSupervisor::Hooks{
              [this] { return m_hooks.selectedPort ? m_hooks.selectedPort() : m_selected; },
              [this](const char* text) {
                if (m_hooks.barcodeTyped) m_hooks.barcodeTyped(text);
                TypeBarcode(text, m_settings, m_keyboard, m_serial, m_hkl, m_utf8);
              },
              [this] {
                if (m_hooks.hide) m_hooks.hide();
              },
              [this](const ConnectionStatus& status) {
                if (m_hooks.statusChanged) m_hooks.statusChanged(status);
              }}) {}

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
