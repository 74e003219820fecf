// The settings file and the nine control models that hold its values: read at start, saved
// whole after every change, and whether the last save worked. The window binds its controls
// to the models; without a window they hold the file's values all the same.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/notice_queue.h"
#include "app/run_setup.h"
#include "app/save_status.h"
#include "common/scanner_settings.h"
#include "platform/message_box.h"
#include "settings/control_models.h"
#include "settings/ini_file.h"
#include "settings/settings_format.h"

namespace tolvane {

class SettingsStore {
 public:
  SettingsStore(const RunSetup& setup, MessageBoxApi& messageBox);

  SettingsControls Controls();
  ComboBoxModel& PortList() { return m_cbComPort; }

  // Fills the controls with their choices and reads the file into them. Returns the lines
  // about values that could not be used.
  std::vector<std::string> Load();
  // Reads the controls into `settings`, the command line's choices over the file's, and saves
  // the file. What the user must hear about the save (a new failure, a recovery) goes to
  // `news`. Returns non-zero when the file was saved.
  int ApplyAndSave(ScannerSettings& settings, std::optional<Notice>* news);

  const std::string& IniPath() const { return m_iniPath; }
  // The failure of the last save; none once a save works again.
  const std::optional<SaveFailure>& LastSaveFailure() const { return m_saveFailure; }

 private:
  PacingOverride m_pacingOption;
  std::optional<ControlKeys> m_controlKeysOption;
  ShapingOverride m_shapingOption;
  CINIFile m_iniFile;
  std::string m_iniPath;
  // The pauses, control keys and shaping the settings file holds: what every save writes,
  // whatever is in force.
  Pacing m_filePacing;
  ControlKeys m_fileControlKeys = ControlKeys::Guard;
  Shaping m_fileShaping;
  CheckBoxModel m_btnFilterLf;
  CheckBoxModel m_btnCutTerm;
  CheckBoxModel m_btnFeedback;
  ComboBoxModel m_cbBarTerm;
  ComboBoxModel m_cbTimes2;
  ComboBoxModel m_cbTimes1;
  ComboBoxModel m_cbTermi2;
  ComboBoxModel m_cbTermi1;
  ComboBoxModel m_cbComPort;
  std::optional<SaveFailure> m_saveFailure;
  // Why the settings file could not be read at start; while set, nothing is saved.
  std::optional<OsError> m_unreadableFile;
};

}  // namespace tolvane
