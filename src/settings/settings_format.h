// The settings file's text and how it maps onto the dialog's controls. The file records the
// controls' states; ScannerSettings is always derived from the controls.
//
// The dialog's start-up: FillSettingsControls, BuildSettingsPath, LoadSettings, then one
// ApplySettingsControls + SaveSettingsText. Every later user change: ApplySettingsControls +
// SaveSettingsText.
#pragma once

#include <string>
#include <vector>

#include "common/control_keys.h"
#include "common/pacing.h"
#include "common/scanner_settings.h"
#include "common/shaping.h"
#include "settings/control_models.h"
#include "settings/ini_file.h"

namespace tolvane {

// The nine controls the settings file records, owned by the dialog.
struct SettingsControls {
  ComboBoxModel& port;      // IDC_COM_PORT: "none", COM1 .. COM255
  ComboBoxModel& termi1;    // IDC_TERMI1: the key names
  ComboBoxModel& termi2;    // IDC_TERMI2: the key names
  ComboBoxModel& times1;    // IDC_TIMES1: "1" .. "20"
  ComboBoxModel& times2;    // IDC_TIMES2: "1" .. "20"
  ComboBoxModel& barterm;   // IDC_BARTERM: "0" .. "255"
  CheckBoxModel& cutterm;   // IDC_CUTTERM
  CheckBoxModel& filterlf;  // IDC_FILTERLF
  CheckBoxModel& feedback;  // IDC_FEEDBACK
};

// Start-up defaults, which are also the fallbacks of LoadSettings.
inline constexpr int kDefaultPortIndex = 0;      // "none"
inline constexpr int kDefaultTermi1Index = 7;    // "{ENTER}"
inline constexpr int kDefaultTermi2Index = 0;    // "{NONE}"
inline constexpr int kDefaultTimesIndex = 0;     // "1"
inline constexpr int kDefaultBartermIndex = 13;  // "13"

// Adds every list's items (to lists that are empty) and sets the defaults: port "none",
// {ENTER} and {NONE}, both counts 1, terminator 13, all three boxes checked.
void FillSettingsControls(SettingsControls& controls);

// The file text, 18 CR LF lines: each header followed by its value as given; then
// [KEYDELAY] and [SUFFIXDELAY], each only when its pause is not 0, [CONTROLKEYS] only when
// every control byte is typed, then the shaping: [STRIPAIM] when on, [DUPLICATE] when not 0,
// one [REPLACE] per rule, [TEMPLATE] when set; so that a file without them stays the 18 lines
// every version reads.
std::string FormatSettingsText(const std::string& port, const std::string& termi1,
                               const std::string& termi2, const std::string& times1,
                               const std::string& times2, const std::string& barterm, int cutterm,
                               int filterlf, int feedback, const Pacing& pacing = {},
                               ControlKeys controlKeys = ControlKeys::Guard,
                               const Shaping& shaping = {});

// What a settings file holds beyond the window's controls: the pauses, [CONTROLKEYS] and the
// shaping; and a line for each value that cannot be read (a pause then is 0, the control keys
// guarded, a shaping value unset).
struct PacingFromFile {
  Pacing values;
  ControlKeys controlKeys = ControlKeys::Guard;
  Shaping shaping;
  std::vector<std::string> problems;
};

enum class LoadOutcome {
  kRead,        // the file was read (whatever it held: junk is replaced by the next save)
  kNotOpened,   // missing, or not ours to open: the next save says why, if it fails
  kUnreadable,  // there, opened, but not read whole: file.ReadError() says why
};

// Reads the file at `iniPath` into the controls (which must be filled and at their
// defaults) and, when given, the pauses into `pacing`. Silent when the file is missing or
// cannot be opened; ReadAll's message box when it cannot be read. Only what the file names
// changes; nothing raises a change notification.
LoadOutcome LoadSettings(CINIFile& file, const std::string& iniPath, SettingsControls& controls,
                         PacingFromFile* pacing = nullptr);

// Reads the controls into `settings` and returns the file text for them, with the file's
// pauses `filePacing`, [CONTROLKEYS] `fileControlKeys` and shaping `fileShaping` (never the ones
// in force, which the command line may have set). A list with no selected item (the user typed into
// its edit field) leaves its setting as it was in `settings` and writes that value to the file.
std::string ApplySettingsControls(const SettingsControls& controls, ScannerSettings& settings,
                                  const Pacing& filePacing = {},
                                  ControlKeys fileControlKeys = ControlKeys::Guard,
                                  const Shaping& fileShaping = {});

// Writes `text` as the new settings file: 1 when the file now holds it, 0 when anything
// failed (silently; the old file is then untouched, the failed save is abandoned by the next
// CreateAlways).
int SaveSettingsText(CINIFile& file, const std::string& iniPath, const std::string& text);

}  // namespace tolvane
