#include "app/settings_store.h"

namespace tolvane {

SettingsStore::SettingsStore(const RunSetup& setup, MessageBoxApi& messageBox)
    : m_pacingOption(setup.pacing),
      m_controlKeysOption(setup.controlKeys),
      m_shapingOption(setup.shaping),
      m_iniFile(setup.files, messageBox),
      m_iniPath(setup.iniPath) {}

SettingsControls SettingsStore::Controls() {
  return SettingsControls{m_cbComPort, m_cbTermi1,   m_cbTermi2,    m_cbTimes1,   m_cbTimes2,
                          m_cbBarTerm, m_btnCutTerm, m_btnFilterLf, m_btnFeedback};
}

std::vector<std::string> SettingsStore::Load() {
  SettingsControls controls = Controls();
  FillSettingsControls(controls);
  PacingFromFile pacing;
  // A file that is there but could not be read whole is never saved over in this run
  // (m_iniFile refuses it); the status says so instead of a plain failed save.
  if (LoadSettings(m_iniFile, m_iniPath, controls, &pacing) == LoadOutcome::kUnreadable)
    m_unreadableFile = m_iniFile.ReadError();
  m_filePacing = pacing.values;
  m_fileControlKeys = pacing.controlKeys;
  m_fileShaping = pacing.shaping;
  return pacing.problems;
}

int SettingsStore::ApplyAndSave(ScannerSettings& settings, std::optional<Notice>* news) {
  const std::string text =
      ApplySettingsControls(Controls(), settings, m_filePacing, m_fileControlKeys, m_fileShaping);
  settings.pacing = m_pacingOption.Over(m_filePacing);
  settings.controlKeys = m_controlKeysOption.value_or(m_fileControlKeys);
  settings.shaping = m_shapingOption.Over(m_fileShaping);
  const int saved = SaveSettingsText(m_iniFile, m_iniPath, text);
  if (saved != 0) {
    if (m_saveFailure) {
      m_saveFailure.reset();
      *news = Notice{NoticeKind::SaveRecovered, SaveRecoveredLine(m_iniPath)};
    }
    return saved;
  }
  SaveFailure failure = m_unreadableFile ? SaveFailure{m_iniPath, *m_unreadableFile, true}
                                         : SaveFailure{m_iniPath, m_iniFile.LastError()};
  // Every change retries the save; the same failure again is no news.
  if (m_saveFailure && m_saveFailure->SameAs(failure)) return saved;
  m_saveFailure = failure;
  *news = Notice{NoticeKind::SaveFailed, SaveFailureLine(failure)};
  return saved;
}

}  // namespace tolvane
