// The settings loader on arbitrary bytes: ReadLine over the text with any line limit, and
// LoadSettings into the controls. Whatever the bytes, what the loader then saves must load
// back to the same controls, pauses and shaping.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "settings/memory_file_api.h"
#include "settings/settings_format.h"
#include "support/settings_control_set.h"

namespace {

using namespace tolvane;

using Quiet = testing_support::QuietMessageBox;
using Dialog = testing_support::SettingsControlSet;

std::string Load(MemoryFileApi& files, const std::string& bytes, ScannerSettings& settings,
                 PacingFromFile& file) {
  files.files["tolvane.ini"] = bytes;
  Quiet quiet;
  CINIFile ini(files, quiet);
  // Filled once; each run only resets the defaults, as a fresh dialog would have them.
  static Dialog dialog;
  FillSettingsControls(dialog.view);
  LoadSettings(ini, "tolvane.ini", dialog.view, &file);
  return ApplySettingsControls(dialog.view, settings, file.values, file.controlKeys, file.shaping);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // ReadLine with a line limit taken from the first byte: the buffer's last byte must stay
  // untouched and the reader must end.
  if (size > 0) {
    const int max = 1 + data[0] % 64;
    std::string text = bytes.substr(1);
    MemoryFileApi files;
    Quiet quiet;
    CINIFile ini(files, quiet);
    std::vector<char> line(static_cast<std::size_t>(max) + 1, '\0');
    std::size_t calls = 0;
    while (ini.ReadLine(text.c_str(), line.data(), max)) {
      if (line[static_cast<std::size_t>(max)] != '\0' || ++calls > text.size()) __builtin_trap();
    }
    if (ini.m_nReadPos != static_cast<std::int32_t>(std::strlen(text.c_str()))) __builtin_trap();
  }

  MemoryFileApi files;
  ScannerSettings first, second;
  PacingFromFile firstFile, secondFile;
  const std::string saved = Load(files, bytes, first, firstFile);
  if (Load(files, saved, second, secondFile) != saved) __builtin_trap();
  if (!(firstFile.shaping == secondFile.shaping)) __builtin_trap();
  if (first.comName != second.comName || first.barterm != second.barterm) __builtin_trap();
  return 0;
}
