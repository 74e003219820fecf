/*
 * Wires the path from port to keyboard and routes timers and events between its parts. The
 * supervisor gathers a barcode and calls HandOver, which passes it through the duplicate window to
 * the typist; the typist tells the supervisor when its keys are done or it has room again. The
 * supervisor, HandOver and the typist share one drop reporter, so a new reason from one ends the
 * run of another.
 */
#include "supervisor/engine.h"

#include <string>
#include <utility>

namespace tolvane {

// The callbacks capture this and name members built later, as the writer's does with m_supervisor,
// so none may run until those members exist.
Engine::Engine(SerialApi& serial, DeviceNameApi* names, KeyboardApi& keyboard, TimerApi& timers,
               Hooks hooks, SessionStateApi* session)
    : m_keyboard(keyboard),
      m_hooks(std::move(hooks)),
      m_session(session),
      m_drops([this](const std::string& line) { Say(line); }),
      m_serial(serial, names),
      m_writer(m_serial, timers, [this](OsError why) { m_supervisor.WriteFailed(std::move(why)); }),
      m_typist(
          keyboard, timers, m_settings, m_drops, [this](const std::string& line) { Say(line); },
          session,
          BarcodeTypist::Hooks{
              [this] { return m_writer.Send(FEEDBACK_BYTE); },
              [this] { return m_link; },
              [this](const char* text) {
                if (m_hooks.barcodeTyped) m_hooks.barcodeTyped(text);
              },
              [this] { m_supervisor.KeysDone(); },
              [this] { m_supervisor.Room(); },
          }),
      m_duplicates(timers),
      m_supervisor(
          m_serial, m_writer, timers, m_settings,
          ConnectionSupervisor::Hooks{
              [this] { return m_hooks.selectedPort ? m_hooks.selectedPort() : m_selected; },
              [this](const char* text) { HandOver(text); },
              [this] {
                if (m_hooks.hide) m_hooks.hide();
              },
              [this](const ConnectionStatus& status) {
                if (m_hooks.statusChanged) m_hooks.statusChanged(status);
              },
              [this] { return !m_typist.Full(); },
              [this] { return m_typist.Typing(); },
              [this] { ++m_link; },
              [this](const std::string& reason) { m_drops.Dropped(reason); },
              [this] {
                if (m_hooks.gatheringExpired) m_hooks.gatheringExpired();
              },
          }),
      m_timers(timers) {
  if (m_session) {
    m_session->SetListener([this](SessionBlock now) {
      // The keyboard learns of the change first, since CheckTypingAgain below asks it whether
      // typing is allowed.
      m_keyboard.OnSessionChanged(now);
      // A lock between two slices of a barcode: not one key more into the lock screen.
      if (now != SessionBlock::None) m_typist.Blocked(SessionBlockReason(now));
      CheckTypingAgain();
    });
  }
  m_keyboard.SetGateListener([this] {
    if (m_typist.Typing()) {
      if (const TypingGate gate = m_keyboard.TypingAllowed(); !gate.open)
        m_typist.Blocked(gate.reason);
    }
    CheckTypingAgain();
  });
}

// Both listeners capture this while the session and keyboard are only borrowed, so a listener left
// set could call into a destroyed engine.
Engine::~Engine() {
  if (m_session) m_session->SetListener(nullptr);
  m_keyboard.SetGateListener(nullptr);
}

void Engine::Say(const std::string& line) {
  if (m_hooks.typingNotice) m_hooks.typingNotice(line);
}

void Engine::OnTimer(unsigned id) {
  switch (id) {
    case TIMER_TYPING:
      m_typist.OnTimer(id);
      break;
    case TIMER_DUPLICATE:
      m_duplicates.OnTimer(id);
      break;
    case TIMER_WRITE:
    case TIMER_WRITE_DEADLINE:
      m_writer.OnTimer(id);
      break;
    default:
      // Every other id lands here, the port watch and auto-hide timers from Start included.
      m_supervisor.OnTimer(id);
      break;
  }
}

void Engine::Stop() {
  m_typist.Stop();
}

void Engine::HandOver(const char* text) {
  const std::uint32_t window = m_settings.shaping.duplicateMs;
  // With duplicateMs 500, a repeat after 300 ms is dropped, while one after 600 ms is typed and
  // opens a new window.
  if (!m_duplicates.Admit(text, window)) {
    // Neither typed nor answered with the feedback byte: the scanner's repeat was not asked for.
    m_drops.Dropped(DuplicateWindow::Reason(window));
    return;
  }
  m_typist.TypeBarcode(text);
}

void Engine::CheckTypingAgain() {
  if (!m_drops.Dropping()) return;
  if (m_session && m_session->Current() != SessionBlock::None) {
    // Still blocked, maybe for another reason: the next barcode says which.
    return;
  }
  // Session and output must both be clear before the count is said, as a change in one may leave
  // the other blocking.
  if (m_keyboard.TypingAllowed().open) m_drops.Ended();
}

void Engine::SelectPort(int index) {
  m_selected = index;
  m_settings.comName = "COM" + std::to_string(index);
}

bool Engine::Start() {
  // Both timers are asked for before the results are combined, so a refused port watch does not
  // skip the auto-hide timer.
  const bool watch = m_timers.SetTimer(TIMER_PORT_WATCH, PORT_WATCH_PERIOD_MS);
  const bool hide = m_timers.SetTimer(TIMER_AUTO_HIDE, AUTO_HIDE_DELAY_MS);
  return watch && hide;
}

}  // namespace tolvane
