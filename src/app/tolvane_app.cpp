/*
 * Joins the settings store, the engine and the notice queue, and runs the dialog on top of them.
 * LoadSettings fills the store's controls and applies them to the engine's settings; the engine
 * gets its timer ticks through OnTimer. It calls back through hooks to ask for the port, to hide
 * the window and to report, and its reports become notices.
 */
#include "app/tolvane_app.h"

#include <cstdlib>

#include "app/tolvane_dlg.h"

namespace tolvane {

CTolvaneApp::CTolvaneApp(const RunSetup& setup, TimerApi& timers, MessageBoxApi& messageBox)
    : m_setup(setup),
      m_timers(timers),
      m_messageBox(messageBox),
      m_store(setup, messageBox),
      m_engine(
          setup.serial, setup.deviceNames, setup.keyboard, timers,
          [this] {
            // The hooks capture `this` during construction, so they may run only once the members
            // they use exist.
            Engine::Hooks hooks;
            hooks.selectedPort = [this] { return PortInForce(); };
            hooks.hide = [this] {
              if (m_autoHide) m_autoHide();
            };
            hooks.statusChanged = [this](const ConnectionStatus& s) {
              // The notice carries a pointer to the status, good only as long as `s` itself.
              m_notices.Post(Notice{NoticeKind::Connection, StatusLine(s), &s});
            };
            hooks.typingNotice = [this](const std::string& l) {
              m_notices.Post(Notice{NoticeKind::Typing, l});
            };
            return hooks;
          }(),
          setup.session) {
  m_engine.SetUtf8Mode(setup.utf8);
  m_engine.SetClock(setup.clock);
}

CTolvaneApp::~CTolvaneApp() = default;

bool CTolvaneApp::InitInstance(ModalDialogHost& host) {
  CTolvaneDlg dialog(host, *this);
  m_nDialogResult = host.DoModal(dialog);
  return false;
}

void CTolvaneApp::LoadSettings() {
  // Said as the lines about typing are: on the status line and as a notification.
  for (const std::string& problem : m_store.Load())
    m_notices.Post(Notice{NoticeKind::BadSetting, problem});
  // Puts the loaded values in force and also writes the file back at once.
  ApplyAndSave();
}

int CTolvaneApp::ApplyAndSave() {
  std::optional<Notice> news;
  const int saved = m_store.ApplyAndSave(m_engine.Settings(), &news);
  if (news) m_notices.Post(*news);
  return saved;
}

bool CTolvaneApp::Start() {
  if (m_engine.Start()) return true;
  m_messageBox.AfxMessageBox("Cannot start the timers that watch the port.");
  return false;
}

int CTolvaneApp::PortInForce() {
  // The list index is the port number: entry 3 is COM3.
  const int sel = m_store.PortList().GetCurSel();
  if (sel >= 0) return sel;
  // No selection (text typed into the list's edit field): the port last selected stays in
  // force, and comName still names it.
  return std::atoi(m_engine.Settings().comName.c_str() + 3);
}

void CTolvaneApp::OnTimer(unsigned id) {
  m_engine.OnTimer(id);
  if (id == TIMER_PORT_WATCH) UpdatePortLabels();
}

void CTolvaneApp::Stop() {
  m_engine.Stop();
}

void CTolvaneApp::KillTimers() {
  for (unsigned id : {TIMER_PORT_WATCH, TIMER_RECEIVE, TIMER_AUTO_HIDE, TIMER_TYPING})
    m_timers.KillTimer(id);
}

void CTolvaneApp::ClosePort() {
  if (m_engine.Connected()) m_engine.Serial().Close();
}

void CTolvaneApp::UpdatePortLabels() {
  if (m_setup.deviceNames == nullptr) return;
  std::map<int, std::string> labels = m_setup.deviceNames->PortLabels();
  // With no names now but some shown before, the work goes on, to take the old ones down.
  if (labels.empty() && m_portLabels.empty()) return;
  ComboBoxModel& ports = m_store.PortList();
  // A port that lost its name (device unpaired) shows plain COM<n> again.
  for (const auto& [n, text] : m_portLabels) {
    // If ports 3 and 5 had names and only 5 still has, entry 3 becomes "COM3" again.
    if (!labels.contains(n)) ports.SetItemText(n, "COM" + std::to_string(n));
  }
  for (const auto& [n, text] : labels) ports.SetItemText(n, text);
  // Kept for the next tick's comparison; moved last, as both loops need the old and new maps.
  m_portLabels = std::move(labels);
}

}  // namespace tolvane
