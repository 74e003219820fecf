// The nine settings controls as the dialog holds them, for tests, benchmarks and fuzzers
// that drive the settings code without a dialog. The lists start empty: call
// FillSettingsControls(view) for the dialog's items and defaults.
#pragma once

#include <string>

#include "platform/message_box.h"
#include "settings/control_models.h"
#include "settings/settings_format.h"

namespace tolvane::testing_support {

struct SettingsControlSet {
  ComboBoxModel port, termi1, termi2, times1, times2, barterm;
  CheckBoxModel cutterm, filterlf, feedback;
  SettingsControls view{port, termi1, termi2, times1, times2, barterm, cutterm, filterlf, feedback};
};

struct QuietMessageBox : MessageBoxApi {
  void AfxMessageBox(const std::string&) override {}
};

}  // namespace tolvane::testing_support
